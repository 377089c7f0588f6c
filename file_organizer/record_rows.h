#pragma once

#include "file_record.h"
#include "record_meta_types.h"
#include "record_model.h"

#include <QStyledItemDelegate>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <functional>

// Item data roles on column 0 of tree rows.
inline constexpr int ROLE_RECORD = Qt::UserRole;     // the record of a file row
inline constexpr int ROLE_FOLDER = Qt::UserRole + 1; // the folder path of a folder row

inline constexpr int DUPLICATE_ROW_TYPE = QTreeWidgetItem::UserType + 2;

// The record of a file row of the duplicates tree, or none.
file_organizer_engine::RecordPtr record_of(const QTreeWidgetItem* item);

// A modification time as a local date or date and time ("yyyy-MM-dd"); empty when local
// time cannot express it.
QString local_time_text(double modified, const QString& format);

// What a row of a file that a plan took away shows: greyed, the outcome in the Action
// column, and no longer selectable.
class GoneState {
public:
    bool gone() const { return !m_outcome.isEmpty(); }
    // The row's data for `role` while gone; none when the row's own data stands.
    QVariant data(const QTreeWidgetItem& row, int column, int role) const;
    // Marks `row` gone with the outcome's text ("RECYCLED", "ARCHIVED", "DELETED").
    void set_gone(QTreeWidgetItem& row, const QString& outcome);

private:
    QString m_outcome;
};

// A file row of the duplicates tree: name, action, size, date and full path.
class DuplicateRow : public QTreeWidgetItem {
public:
    explicit DuplicateRow(file_organizer_engine::RecordPtr record);

    QVariant data(int column, int role) const override;
    const file_organizer_engine::RecordPtr& record() const { return m_record; }
    void refresh() { emitDataChanged(); }
    bool gone() const { return m_gone.gone(); }
    void set_gone(const QString& outcome) { m_gone.set_gone(*this, outcome); }

private:
    file_organizer_engine::RecordPtr m_record;
    GoneState m_gone;
};

class FolderRowDelegate;

// The folder tree's view over a RecordModel. Its rows are flat, so it paints folder rows
// across the row with an expand indicator, and expands and collapses them itself: a click on
// the indicator, a double-click on the row, or Left and Right.
class RecordTree : public QTreeView {
    Q_OBJECT

public:
    explicit RecordTree(QWidget* parent = nullptr);

    RecordModel* record_model() const;
    void set_record_model(RecordModel* model);

    // Whether file rows show their copy counts (after the duplicate pass).
    bool duplicates_shown() const;
    void set_duplicates_shown(bool shown);

    // Every folder row expanded, with one layout of the view for all of them.
    void expand_folders();
    // Lets `change` reset the model, then selects again the rows still shown that were
    // selected, and makes the current row current again.
    void relayout(const std::function<void()>& change);
    // The same for a change that moves files within their folders, and says where.
    void relayout_moving(const std::function<RecordModel::PlaceMoves()>& change);
    // Expands or collapses the folder of the folder row `row`.
    void toggle_folder(int row);
    // Every row in one range: the tree's own walks its million rows one by one.
    void selectAll() override;
    // The header gets a selection of its own that stays empty: asking whether a column is
    // fully selected walks every row, and the header asks that at each paint.
    void setSelectionModel(QItemSelectionModel* selection) override;

protected:
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    // The widths of the columns sized to their contents (see FolderRowDelegate).
    int sizeHintForColumn(int column) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Whether `position` lies on the expand indicator of a folder row.
    bool on_indicator(const QModelIndex& index, const QPoint& position) const;

    FolderRowDelegate* m_delegate;
    // relayout() is selecting again the rows that were selected.
    bool m_reselecting = false;
};
