#include "record_rows.h"

#include "action_colors.h"
#include "formatting.h"
#include "qt_text.h"

#include <QDateTime>
#include <QPainter>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

engine::RecordPtr record_of(const QTreeWidgetItem* item) {
    if (item == nullptr) {
        return nullptr;
    }
    if (item->type() == FILE_ROW_TYPE) {
        return static_cast<const FileRow*>(item)->record();
    }
    if (item->type() == DUPLICATE_ROW_TYPE) {
        return static_cast<const DuplicateRow*>(item)->record();
    }
    return item->data(0, ROLE_RECORD).value<engine::RecordPtr>();
}

QString local_time_text(double modified, const QString& format) {
    // Years 1 to 9999 stand for "what local time can express".
    constexpr double first = -62135596800.0; // 0001-01-01
    constexpr double last = 253402300799.0;  // 9999-12-31
    if (!std::isfinite(modified) || modified < first || modified > last) {
        return QString();
    }
    const auto seconds = static_cast<qint64>(std::floor(modified));
    const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
    return time.isValid() ? time.toString(format) : QString();
}

namespace {

QString type_text(const engine::FileRecord& record) {
    return to_qstring(record.extension()).mid(1).toUpper();
}

} // namespace

QVariant GoneState::data(const QTreeWidgetItem& row, int column, int role) const {
    if (!gone()) {
        return QVariant();
    }
    if (role == Qt::DisplayRole && column == 1) {
        return m_outcome;
    }
    if (role == Qt::ForegroundRole) {
        return QBrush(QColor(0x5c, 0x63, 0x69));
    }
    if (role == Qt::FontRole && column == 0) {
        QFont font = row.treeWidget() != nullptr ? row.treeWidget()->font() : QFont();
        font.setStrikeOut(true);
        return font;
    }
    return QVariant();
}

void GoneState::set_gone(QTreeWidgetItem& row, const QString& outcome) {
    m_outcome = outcome;
    row.setSelected(false);
    row.setFlags(row.flags() & ~Qt::ItemIsSelectable);
}

FileRow::FileRow(engine::RecordPtr record)
    : QTreeWidgetItem(FILE_ROW_TYPE)
    , m_record(std::move(record)) {}

QVariant FileRow::data(int column, int role) const {
    if (QVariant gone = m_gone.data(*this, column, role); gone.isValid()) {
        return gone;
    }
    if (role == Qt::DisplayRole) {
        switch (column) {
        case 0:
            return to_qstring(m_record->name());
        case 1:
            return to_qstring(engine::action_label(m_record->action()));
        case 2:
            return type_text(*m_record);
        case 3:
            return to_qstring(engine::format_bytes(m_record->size()));
        case 4:
            return local_time_text(m_record->modified(), u"yyyy-MM-dd"_s);
        case 5: {
            const auto* tree = static_cast<const RecordTree*>(treeWidget());
            const std::int64_t count = m_record->duplicate_count();
            if (tree != nullptr && tree->duplicates_shown() && count != 0) {
                return QString::number(count);
            }
            return QString();
        }
        default:
            return QVariant();
        }
    }
    if (role == Qt::ForegroundRole && column == 1) {
        return QBrush(action_color(m_record->action()));
    }
    if (role == ROLE_RECORD && column == 0) {
        return QVariant::fromValue(m_record);
    }
    return QTreeWidgetItem::data(column, role);
}

DuplicateRow::DuplicateRow(engine::RecordPtr record)
    : QTreeWidgetItem(DUPLICATE_ROW_TYPE)
    , m_record(std::move(record)) {}

QVariant DuplicateRow::data(int column, int role) const {
    if (QVariant gone = m_gone.data(*this, column, role); gone.isValid()) {
        return gone;
    }
    if (role == Qt::DisplayRole) {
        switch (column) {
        case 0:
            return to_qstring(m_record->name());
        case 1:
            return to_qstring(engine::action_label(m_record->action()));
        case 2:
            return to_qstring(engine::format_bytes(m_record->size()));
        case 3:
            return local_time_text(m_record->modified(), u"yyyy-MM-dd"_s);
        case 4:
            return to_qstring(m_record->path());
        default:
            return QVariant();
        }
    }
    if (role == Qt::ForegroundRole && column == 1) {
        return QBrush(action_color(m_record->action()));
    }
    if (role == ROLE_RECORD && column == 0) {
        return QVariant::fromValue(m_record);
    }
    return QTreeWidgetItem::data(column, role);
}

namespace {

bool is_folder_row(const QModelIndex& index) {
    return !index.parent().isValid() && index.siblingAtColumn(0).data(ROLE_FOLDER).isValid();
}

} // namespace

// Leaves the first cell of a folder row empty: the tree paints its path across the row.
class FolderRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Set while the tree sizes a column to its contents.
    bool sizing_columns = false;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Sizing a column asks each of up to 1,000 rows after every layout, and during a scan
        // these are the folder rows. Their cells beside the path are empty, no wider than
        // the style makes an empty cell (nothing), so they are answered without the style.
        if (sizing_columns && index.column() > 0 && is_folder_row(index)) {
            return QSize(0, 0);
        }
        return QStyledItemDelegate::sizeHint(option, index);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() == 0 && is_folder_row(index)) {
            option->text.clear();
        }
    }
};

RecordTree::RecordTree(QWidget* parent)
    : QTreeWidget(parent)
    , m_delegate(new FolderRowDelegate(this)) {
    setItemDelegate(m_delegate);
}

void RecordTree::expand_folders() {
    // Expanding row by row (as expandToDepth does) lays each folder's rows out into the
    // middle of the view's row list: quadratic time over thousands of folders. With
    // a layout of the whole view pending, an expansion is only noted, and that layout then
    // places every row once.
    scheduleDelayedItemsLayout();
    for (int i = 0; i < topLevelItemCount(); ++i) {
        expand(model()->index(i, 0));
    }
}

int RecordTree::sizeHintForColumn(int column) const {
    m_delegate->sizing_columns = true;
    const int hint = QTreeWidget::sizeHintForColumn(column);
    m_delegate->sizing_columns = false;
    return hint;
}

void RecordTree::set_duplicates_shown(bool shown) {
    m_duplicates_shown = shown;
    viewport()->update();
}

void RecordTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    QTreeWidget::drawRow(painter, option, index);
    if (!is_folder_row(index)) {
        return;
    }
    const QModelIndex first = index.siblingAtColumn(0);
    QStyleOptionViewItem text_option = option;
    text_option.rect = visualRect(first);
    text_option.rect.setRight(viewport()->width() - 1);
    text_option.features |= QStyleOptionViewItem::HasDisplay;
    text_option.text = first.data(Qt::DisplayRole).toString();
    const QRect text_rect =
        style()->subElementRect(QStyle::SE_ItemViewItemText, &text_option, this);
    painter->save();
    painter->setFont(first.data(Qt::FontRole).value<QFont>());
    painter->setPen(first.data(Qt::ForegroundRole).value<QBrush>().color());
    painter->setClipRect(text_option.rect);
    painter->drawText(
        text_rect, Qt::AlignLeft | Qt::AlignVCenter,
        painter->fontMetrics().elidedText(text_option.text, Qt::ElideMiddle, text_rect.width()));
    painter->restore();
}
