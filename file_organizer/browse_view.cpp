#include "browse_view.h"

#include "make_button.h"
#include "path_filter.h"
#include "qt_text.h"
#include "record_rows.h"
#include "sliced_disposal.h"
#include "slot_guard.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <unordered_set>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

BrowseView::BrowseView(QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The filter has a row of its own: beside five buttons it had no room left at the
    // window's smallest width.
    m_filter_edit = new QLineEdit(this);
    m_filter_edit->setPlaceholderText(u"Filter by filename or path"_s);
    m_filter_edit->setAccessibleName(u"Filter"_s);
    layout->addWidget(m_filter_edit);
    auto* tools = new QHBoxLayout();
    tools->addStretch();
    m_keep_button = make_button(u"Keep"_s, u"keep"_s, this);
    m_collect_button = make_button(u"Collect"_s, QString(), this);
    m_archive_button = make_button(u"Archive"_s, QString(), this);
    m_recycle_button = make_button(u"Stage recycle"_s, u"danger"_s, this);
    m_delete_button = make_button(u"Delete permanently"_s, u"danger"_s, this);
    const std::pair<QPushButton*, std::string_view> staging[] = {
        {m_keep_button, engine::ACTION_KEEP},       {m_collect_button, engine::ACTION_COLLECT},
        {m_archive_button, engine::ACTION_ARCHIVE}, {m_recycle_button, engine::ACTION_RECYCLE},
        {m_delete_button, engine::ACTION_DELETE},
    };
    for (const auto& [button, action] : staging) {
        tools->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, id = action] { stage_selected(id); });
    }
    layout->addLayout(tools);

    m_tree = new RecordTree(this);
    m_tree->setAccessibleName(u"Files by folder"_s);
    m_tree->setColumnCount(6);
    m_tree->setHeaderLabels(
        {u"Name"_s, u"Action"_s, u"Type"_s, u"Size"_s, u"Modified"_s, u"Duplicate"_s});
    m_tree->setAlternatingRowColors(true);
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree->setUniformRowHeights(true);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column <= 5; ++column) {
        m_tree->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    layout->addWidget(m_tree, 1);

    connect(m_filter_edit, &QLineEdit::textChanged, this, &BrowseView::apply_filter);
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this,
            [this] { Q_EMIT selection_changed(); });
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this] { Q_EMIT open_requested(); });
}

void BrowseView::add_records(const engine::RecordList& batch) {
    // Rows are gathered per folder and inserted together: one model insertion per folder
    // and batch instead of one per file.
    std::vector<std::pair<QTreeWidgetItem*, QList<QTreeWidgetItem*>>> additions;
    std::unordered_map<QTreeWidgetItem*, std::size_t> addition_of;
    QList<QTreeWidgetItem*> new_folders;
    QFont bold = m_tree->font();
    bold.setBold(true);
    for (const engine::RecordPtr& record : batch) {
        const std::string folder_key(record->folder());
        auto found = m_folder_rows.find(folder_key);
        if (found == m_folder_rows.end()) {
            auto* folder = new QTreeWidgetItem();
            const QString folder_text = to_qstring(record->folder());
            folder->setText(0, folder_text);
            folder->setData(0, ROLE_FOLDER, folder_text);
            folder->setFont(0, bold);
            folder->setForeground(0, QBrush(QColor(0xff, 0xb5, 0xad)));
            new_folders.append(folder);
            found = m_folder_rows.emplace(folder_key, folder).first;
        }
        auto* row = new FileRow(record);
        auto [slot, inserted] = addition_of.try_emplace(found->second, additions.size());
        if (inserted) {
            additions.emplace_back(found->second, QList<QTreeWidgetItem*>{});
        }
        additions[slot->second].second.append(row);
        m_file_rows[record->path()] = row;
    }
    for (auto& [folder, rows] : additions) {
        folder->addChildren(rows);
    }
    m_tree->addTopLevelItems(new_folders);
}

void BrowseView::refresh_record(const engine::FileRecord& record) {
    if (auto found = m_file_rows.find(record.path()); found != m_file_rows.end()) {
        found->second->refresh();
    }
}

void BrowseView::mark_gone(const engine::FileRecord& record, const QString& outcome) {
    if (auto found = m_file_rows.find(record.path()); found != m_file_rows.end()) {
        found->second->set_gone(outcome);
    }
}

void BrowseView::discard_rows(SlicedDisposal& disposal) {
    // The look-up tables go first.
    disposal.erase_entries(std::exchange(m_file_rows, {}));
    disposal.erase_entries(std::exchange(m_folder_rows, {}));
    disposal.delete_rows(m_tree->invisibleRootItem()->takeChildren());
}

void BrowseView::show_duplicate_counts(bool shown) {
    m_tree->set_duplicates_shown(shown);
}

void BrowseView::expand_folders() {
    m_tree->expand_folders();
}

engine::RecordList BrowseView::selected_records() const {
    engine::RecordList result;
    std::unordered_set<std::string_view> taken;
    const auto take = [&](const engine::RecordPtr& record) {
        if (record && taken.insert(record->path()).second) {
            result.push_back(record);
        }
    };
    for (QTreeWidgetItem* item : m_tree->selectedItems()) {
        if (item->isHidden()) {
            continue;
        }
        if (item->type() == FILE_ROW_TYPE) {
            take(record_of(item));
        } else {
            for (int i = 0; i < item->childCount(); ++i) {
                const QTreeWidgetItem* child = item->child(i);
                if (child->type() == FILE_ROW_TYPE && static_cast<const FileRow*>(child)->gone()) {
                    continue; // taken away by a plan: nothing to stage
                }
                take(record_of(child));
            }
        }
    }
    return result;
}

engine::RecordPtr BrowseView::current_record() const {
    const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
    for (auto it = selected.crbegin(); it != selected.crend(); ++it) {
        if (!(*it)->isHidden()) {
            return (*it)->type() == FILE_ROW_TYPE ? record_of(*it) : nullptr;
        }
    }
    return nullptr;
}

void BrowseView::stage_selected(std::string_view action_id) {
    run_guarded(window(), [&] {
        const engine::RecordList selected = selected_records();
        if (!selected.empty()) {
            Q_EMIT stage_requested(selected, action_id);
        }
    });
}

void BrowseView::apply_filter(const QString& text) {
    run_guarded(window(), [&] {
        PathFilter filter(text);
        m_tree->setUpdatesEnabled(false);
        for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* folder = m_tree->topLevelItem(i);
            bool any_visible = false;
            for (int j = 0; j < folder->childCount(); ++j) {
                QTreeWidgetItem* row = folder->child(j);
                const engine::RecordPtr record = record_of(row);
                const bool visible = filter.blank() || (record && filter.matches(*record));
                if (row->isHidden() == visible) {
                    row->setHidden(!visible);
                }
                any_visible = any_visible || visible;
            }
            if (folder->isHidden() == any_visible) {
                folder->setHidden(!any_visible);
            }
        }
        m_tree->setUpdatesEnabled(true);
    });
}
