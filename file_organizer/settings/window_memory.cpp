#include "settings/window_memory.h"

#include "models/record_model.h"
#include "models/record_order.h"
#include "settings/remembered_values.h"
#include "views/browse_view.h"
#include "views/duplicate_tree.h"
#include "views/duplicates_view.h"
#include "views/folder_list.h"
#include "views/record_tree.h"
#include "views/setup_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QSettings>
#include <QSplitter>

using namespace Qt::StringLiterals;

WindowMemory::WindowMemory(const Parts& parts, QObject* parent)
    : QObject(parent)
    , m_window(parts.window)
    , m_values(new RememberedValues(this)) {
    SetupPanel* setup = &parts.setup;
    RememberedValues& values = *m_values;
    // Read in this order: the file set fills the extensions that a custom set then replaces.
    values.remember(u"setup/scan_root"_s, setup, &SetupPanel::source_text,
                    &SetupPanel::set_source_text, setup->source_edit(), &QLineEdit::textChanged);
    values.remember(u"setup/destination"_s, setup, &SetupPanel::destination_text,
                    &SetupPanel::set_destination_text, setup->destination_edit(),
                    &QLineEdit::textChanged);
    values.remember(u"setup/file_set"_s, setup, &SetupPanel::file_set, &SetupPanel::set_file_set,
                    setup->category_combo(), &QComboBox::currentTextChanged);
    values.remember(u"setup/custom_extensions"_s, setup, &SetupPanel::custom_extensions,
                    &SetupPanel::set_custom_extensions, setup->extensions_edit(),
                    &QLineEdit::textChanged);
    values.remember(u"setup/include_subfolders"_s, setup, &SetupPanel::recursive,
                    &SetupPanel::set_recursive, setup->recursive_check(), &QCheckBox::toggled);
    values.remember(u"setup/preserve_structure"_s, setup, &SetupPanel::preserve_structure,
                    &SetupPanel::set_preserve_structure, setup->structure_check(),
                    &QCheckBox::toggled);
    values.remember(u"setup/protected_folders"_s, setup, &SetupPanel::protected_folder_texts,
                    &SetupPanel::set_protected_folder_texts, setup->protected_list(),
                    &FolderList::changed);
    values.remember(u"setup/excluded_folders"_s, setup, &SetupPanel::excluded_folder_texts,
                    &SetupPanel::set_excluded_folder_texts, setup->excluded_list(),
                    &FolderList::changed);
    // As typed: the patterns are checked when a scan starts.
    values.remember(u"setup/excluded_names"_s, setup, &SetupPanel::exclusion_pattern_text,
                    &SetupPanel::set_exclusion_pattern_text, setup->pattern_edit(),
                    &QLineEdit::textChanged);

    m_geometry_entry = values.add(RememberedValues::Entry{
        .write =
            [this](QSettings& store) {
                store.setValue(u"window/geometry"_s, m_window.saveGeometry());
            },
        .read =
            [this](const QSettings& store) {
                // A place off every screen is moved onto one; a blob from another version
                // or a screen of another size is refused.
                if (const std::optional<QByteArray> geometry =
                        stored_as<QByteArray>(store, u"window/geometry"_s)) {
                    m_window.restoreGeometry(*geometry);
                }
            },
    });
    m_window.installEventFilter(this);
    QSplitter* splitter = &parts.browse_splitter;
    values.remember(u"window/browse_splitter"_s, splitter, &QSplitter::saveState,
                    &QSplitter::restoreState, &QSplitter::splitterMoved);

    // The trees' columns fit their contents, so they have no widths of the user's to keep.
    BrowseView* browse = &parts.browse;
    values.remember_sort(
        u"folder_tree"_s, browse->tree()->header(),
        [](int column) {
            return column >= RowSort::SCAN_ORDER && column < RecordModel::COLUMN_COUNT;
        },
        [browse](int column, Qt::SortOrder order) {
            // Scan order is how a new window shows the files.
            if (column != RowSort::SCAN_ORDER) {
                browse->sort_files(column, order);
            }
        });
    DuplicatesView* duplicates = &parts.duplicates;
    values.remember(u"duplicates/hide_all_protected_groups"_s, duplicates,
                    &DuplicatesView::hide_all_protected_groups,
                    &DuplicatesView::set_hide_all_protected_groups,
                    duplicates->hide_protected_check(), &QCheckBox::toggled);
    values.remember_sort(
        u"duplicates"_s, duplicates->tree()->header(),
        [](int column) {
            return column == DuplicatesView::COPIES_COLUMN || column == DuplicatesView::SIZE_COLUMN;
        },
        [duplicates](int column, Qt::SortOrder order) { duplicates->sort_groups(column, order); });

    values.restore();
}

bool WindowMemory::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_window) {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
            event->type() == QEvent::WindowStateChange) {
            m_values->note_change(m_geometry_entry);
        } else if (event->type() == QEvent::Close) {
            m_values->save_all();
        }
    }
    return QObject::eventFilter(watched, event);
}
