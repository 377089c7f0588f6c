#pragma once

#include "file_record.h"
#include "record_meta_types.h"

#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QTreeWidgetItem>

// Item data roles on column 0 of tree rows.
inline constexpr int ROLE_RECORD = Qt::UserRole;     // the record of a file row
inline constexpr int ROLE_FOLDER = Qt::UserRole + 1; // the folder path of a folder row

inline constexpr int FILE_ROW_TYPE = QTreeWidgetItem::UserType + 1;
inline constexpr int DUPLICATE_ROW_TYPE = QTreeWidgetItem::UserType + 2;

// The record of a file row of either tree, or none.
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

// A file row of the folder tree. Its texts are computed from the record when the view asks
// for them, so a row costs little more than a pointer and always shows the record's
// current action.
class FileRow : public QTreeWidgetItem {
public:
    explicit FileRow(file_organizer_engine::RecordPtr record);

    QVariant data(int column, int role) const override;
    const file_organizer_engine::RecordPtr& record() const { return m_record; }
    // Repaints the row after its record changed.
    void refresh() { emitDataChanged(); }
    bool gone() const { return m_gone.gone(); }
    void set_gone(const QString& outcome) { m_gone.set_gone(*this, outcome); }

private:
    file_organizer_engine::RecordPtr m_record;
    GoneState m_gone;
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

// The folder tree. Folder rows show their path across the whole row: painted here, since
// first-column spans make every row insertion walk all spans and a large scan freezes.
class RecordTree : public QTreeWidget {
    Q_OBJECT

public:
    explicit RecordTree(QWidget* parent = nullptr);

    // Whether file rows show their copy counts (after the duplicate pass).
    bool duplicates_shown() const { return m_duplicates_shown; }
    void set_duplicates_shown(bool shown);

    // Expands every folder row, with one layout of the view for all of them.
    void expand_folders();

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    // The widths of the columns sized to their contents (see FolderRowDelegate).
    int sizeHintForColumn(int column) const override;

private:
    FolderRowDelegate* m_delegate;
    bool m_duplicates_shown = false;
};
