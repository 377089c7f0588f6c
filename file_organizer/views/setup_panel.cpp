/*
 * Gathers the settings of a scan and its plans in one form, and checks them only when a caller
 * asks for checked values. Plain getters and setters pass the raw texts through, while
 * current_extensions, validated_source and validated_destination turn them into engine values or
 * throw InvalidInputError with a message to show. Two pieces of state steer the rest: the chosen
 * file set decides whether the extension field is free text, and m_destination_restored tells a
 * destination filled in by code from one the user entered. The resolved scan root comes first,
 * because the destination and the name patterns are checked against it.
 */
#include "views/setup_panel.h"

#include "collection.h"
#include "errors.h"
#include "platform/qt_text.h"
#include "style/make_button.h"
#include "views/folder_list.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <initializer_list>
#include <string>
#include <system_error>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

// "~" or "~/..." names the user's home folder.
QString expand_home(const QString& text) {
    if (text == u"~"_s) {
        return QDir::homePath();
    }
    // Only a tilde followed by a separator is expanded, and mid(1) keeps that separator: with a
    // home of /home/me, "~/Pictures" becomes "/home/me/Pictures". A text such as "~other" comes
    // back unchanged.
    if (text.startsWith(u"~/"_s) || text.startsWith(u"~\\"_s)) {
        return QDir::homePath() + text.mid(1);
    }
    return text;
}

} // namespace

SetupPanel::SetupPanel(QWidget* parent)
    : QFrame(parent) {
    setObjectName(u"panel"_s);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(16, 12, 16, 12);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);

    m_source_edit = new QLineEdit(this);
    m_source_edit->setPlaceholderText(u"Drive or folder to scan"_s);
    m_destination_edit = new QLineEdit(this);
    m_destination_edit->setPlaceholderText(
        u"Collection destination (required only for Collect actions)"_s);
    m_source_button = new QPushButton(u"Browse"_s, this);
    m_source_button->setMinimumWidth(112);
    m_source_button->setAccessibleName(u"Browse for the scan root"_s);
    m_destination_button = new QPushButton(u"Browse"_s, this);
    m_destination_button->setMinimumWidth(112);
    m_destination_button->setAccessibleName(u"Browse for the collection destination"_s);
    m_category_combo = new QComboBox(this);
    // The sets come from the engine's table, so a category added there shows up here by itself.
    // "Custom" is appended by hand, and category_changed opens the extension field for a name the
    // table does not know.
    for (const engine::Category& category : engine::CATEGORY_EXTENSIONS) {
        m_category_combo->addItem(to_qstring(category.name));
    }
    m_category_combo->addItem(u"Custom"_s);
    m_category_combo->view()->setAccessibleName(u"File sets"_s);
    m_extensions_edit = new QLineEdit(this);
    m_recursive_check = new QCheckBox(u"Include subfolders"_s, this);
    m_recursive_check->setChecked(true);
    m_structure_check = new QCheckBox(u"Preserve source folder structure"_s, this);
    m_structure_check->setChecked(true);
    m_scan_button = make_button(u"Scan + hash duplicates"_s, u"primary"_s, this);
    m_scan_button->setMinimumWidth(178);
    m_protected_list = new FolderList(u"protected folder"_s, u"Choose a folder to protect"_s, this);
    m_excluded_list =
        new FolderList(u"left-out folder"_s, u"Choose a folder the scan leaves out"_s, this);
    m_pattern_edit = new QLineEdit(this);
    m_pattern_edit->setPlaceholderText(u"Leave out names like *.tmp, node_modules, .git"_s);

    // Each label names its field to assistive technology and takes Alt and its letter.
    const auto label_for = [this](const QString& text, QWidget* field) {
        // The letters after the ampersands below (S, O, F, E, P, U and N) have to stay distinct,
        // or Alt and the letter would no longer lead straight to one field.
        auto* label = new QLabel(text, this);
        label->setBuddy(field);
        return label;
    };
    // Three rows, each option beside the field it governs: a row of options of its own
    // cost the tree a row at the window's smallest size.
    grid->addWidget(label_for(u"&SCAN ROOT"_s, m_source_edit), 0, 0, 1, 1);
    grid->addWidget(m_source_edit, 0, 1, 1, 4);
    grid->addWidget(m_source_button, 0, 5, 1, 1);
    grid->addWidget(m_recursive_check, 0, 6, 1, 1);
    grid->addWidget(label_for(u"C&OLLECT INTO"_s, m_destination_edit), 1, 0, 1, 1);
    grid->addWidget(m_destination_edit, 1, 1, 1, 4);
    grid->addWidget(m_destination_button, 1, 5, 1, 1);
    grid->addWidget(m_structure_check, 1, 6, 1, 1);
    grid->addWidget(label_for(u"&FILE SET"_s, m_category_combo), 2, 0, 1, 1);
    grid->addWidget(m_category_combo, 2, 1, 1, 1);
    grid->addWidget(label_for(u"&EXTENSIONS"_s, m_extensions_edit), 2, 2, 1, 1);
    grid->addWidget(m_extensions_edit, 2, 3, 1, 3);
    grid->addWidget(m_scan_button, 2, 6, 1, 1);
    // What the scan and the plans spare, to the right of the rows: a fourth row would cost
    // the tree its rows at the window's smallest size. A list's label has the list for its
    // buddy, which hands the focus to its Add button.
    grid->addWidget(label_for(u"&PROTECTED"_s, m_protected_list), 0, 7, 1, 1);
    grid->addWidget(m_protected_list, 0, 8, 1, 1);
    grid->addWidget(label_for(u"LEAVE O&UT"_s, m_excluded_list), 1, 7, 1, 1);
    grid->addWidget(m_excluded_list, 1, 8, 1, 1);
    grid->addWidget(label_for(u"SKIP &NAMES"_s, m_pattern_edit), 2, 7, 1, 1);
    grid->addWidget(m_pattern_edit, 2, 8, 1, 1);
    // Extra width goes to columns 1, 3 and 8 in the proportion 2 to 3 to 3; the columns of labels,
    // buttons and check boxes have no stretch and do not grow with them.
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(3, 3);
    // The same width as the scan button's minimum, since that button shares column 6 with the two
    // check boxes.
    grid->setColumnMinimumWidth(6, 178);
    grid->setColumnStretch(8, 3);
    // Room for a chip or two and the placeholder's start at the smallest size.
    grid->setColumnMinimumWidth(8, 190);

    connect(m_source_button, &QPushButton::clicked, this, [this] { choose_source(); });
    connect(m_destination_button, &QPushButton::clicked, this, [this] { choose_destination(); });
    connect(m_category_combo, &QComboBox::currentTextChanged, this, &SetupPanel::category_changed);
    connect(m_protected_list, &FolderList::changed, this, &SetupPanel::protected_folders_changed);
    // A changed text counts as the user's own choice, which may name a folder that does not exist
    // yet. The signal also comes from setText, so set_destination_text has to raise the mark again
    // afterwards.
    connect(m_destination_edit, &QLineEdit::textChanged, this,
            [this] { m_destination_restored = false; });
    // The combo box took its first entry before its signal was connected, so the extension field
    // is filled by hand. The name given here has to be that of the first entry, or the two fields
    // would disagree.
    category_changed(u"Images"_s);
}

// A name without a table entry empties and unlocks the field; a known one fills it and locks it.
// Extensions typed for a custom set are not kept when the set changes.
void SetupPanel::category_changed(const QString& name) {
    const engine::ExtensionSet* extensions = engine::category_extensions(to_utf8(name));
    if (extensions == nullptr) {
        m_extensions_edit->clear();
        m_extensions_edit->setReadOnly(false);
        return;
    }
    QStringList parts;
    for (const std::string& extension : *extensions) {
        parts.append(to_qstring(extension));
    }
    // current_extensions parses this text again, so the joined form has to be one that
    // normalize_extensions can read.
    m_extensions_edit->setText(parts.join(u", "_s));
    // Show the list from its start rather than scrolled to its end.
    m_extensions_edit->setCursorPosition(0);
    m_extensions_edit->setReadOnly(true);
}

void SetupPanel::choose_source() {
    const QString folder =
        QFileDialog::getExistingDirectory(window(), u"Choose drive or folder to scan"_s);
    // The dialog returns an empty string when it is cancelled, and the text already in the field
    // then stays.
    if (!folder.isEmpty()) {
        m_source_edit->setText(QDir::toNativeSeparators(folder));
    }
}

void SetupPanel::choose_destination() {
    const QString folder =
        QFileDialog::getExistingDirectory(window(), u"Choose collection destination"_s);
    if (!folder.isEmpty()) {
        m_destination_edit->setText(QDir::toNativeSeparators(folder));
    }
}

// Reads the field whichever file set is chosen, so listed and typed extensions pass the same
// checks. The two failures have messages of their own: nothing entered, and entries that name no
// extension.
engine::ExtensionSet SetupPanel::current_extensions() const {
    engine::ExtensionSet extensions =
        engine::normalize_extensions(to_utf8(m_extensions_edit->text()));
    if (extensions.empty()) {
        throw engine::InvalidInputError("Enter at least one extension.");
    }
    // Wildcards and lone dots alone would scan for nothing at all.
    if (!engine::names_any_extension(extensions)) {
        throw engine::InvalidInputError("The extension list names no extension.");
    }
    return extensions;
}

// Goes from the text to the disk: not empty, a full path, an existing folder, and last the
// canonical path, in which links and ".." are resolved. The field itself is left as typed.
std::filesystem::path SetupPanel::validated_source() const {
    static const char* const message = "Choose an existing drive or folder to scan.";
    const QString text = expand_home(m_source_edit->text().trimmed());
    if (text.isEmpty()) {
        throw engine::InvalidInputError(message);
    }
    // A relative path would name a folder below wherever the program was started.
    if (!to_fs_path(text).is_absolute()) {
        throw engine::InvalidInputError("Choose a full path for the scan root.");
    }
    if (!QFileInfo(text).isDir()) {
        throw engine::InvalidInputError(message);
    }
    // The overloads with an error code keep the file system from throwing its own exception type.
    // They also catch a folder that vanished after the test above, with the same message.
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::canonical(to_fs_path(text), error);
    if (error || !std::filesystem::is_directory(resolved, error)) {
        throw engine::InvalidInputError(message);
    }
    return resolved;
}

// Returns no path when none was given and `need` allows that; otherwise a resolved path or an
// exception. Pass `source` as validated_source returned it: the result here has its links resolved
// too, and the two are compared.
std::optional<std::filesystem::path>
SetupPanel::validated_destination(Destination need, const std::filesystem::path& source) const {
    // A remembered destination that is gone is not made anew: it might be a drive not
    // plugged in.
    const QString text = destination_waits() ? QString() : m_destination_edit->text().trimmed();
    // A remembered destination whose folder is gone arrives here as an empty text, so it is an
    // error when a destination is required and is passed over when it is not.
    if (text.isEmpty()) {
        if (need == Destination::required) {
            throw engine::InvalidInputError("Choose a collection destination.");
        }
        return std::nullopt;
    }
    // A relative path would put the copies below wherever the program was started.
    const std::filesystem::path given = to_fs_path(expand_home(text));
    if (!given.is_absolute()) {
        throw engine::InvalidInputError("Choose a full path for the collection destination.");
    }
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(given, error);
    if (error) {
        throw engine::InvalidInputError("Choose a collection destination.");
    }
    // Links in the part that exists are resolved; the rest need not exist yet.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    if (error) {
        // When resolving fails, the path is tidied as text only: /a/b/../c becomes /a/c, and links
        // stay as they are.
        resolved = absolute.lexically_normal();
    }
    try {
        engine::check_destination_outside(resolved, source);
    } catch (const engine::IoError& failure) {
        // Translated so that callers handle a bad destination like the other input errors; the
        // engine's wording is kept.
        throw engine::InvalidInputError(failure.what());
    }
    return resolved;
}

QString SetupPanel::file_set() const {
    return m_category_combo->currentText();
}

// Tells whether validated_destination would have a text to work on, not whether that text would
// pass its checks.
bool SetupPanel::destination_given() const {
    return !m_destination_edit->text().trimmed().isEmpty() && !destination_waits();
}

// The disk is asked at every call, so plugging the drive back in ends the wait without an edit. A
// restored empty text also counts as waiting, which has the same outcome as giving no destination.
bool SetupPanel::destination_waits() const {
    return m_destination_restored &&
           !QFileInfo(expand_home(m_destination_edit->text().trimmed())).isDir();
}

bool SetupPanel::recursive() const {
    return m_recursive_check->isChecked();
}

bool SetupPanel::preserve_structure() const {
    return m_structure_check->isChecked();
}

// The text as it stands, with any tilde and surrounding spaces; validated_source trims and expands
// a copy.
QString SetupPanel::source_text() const {
    return m_source_edit->text();
}

void SetupPanel::set_source_text(const QString& text) {
    m_source_edit->setText(text);
}

QString SetupPanel::destination_text() const {
    return m_destination_edit->text();
}

void SetupPanel::set_destination_text(const QString& text) {
    m_destination_edit->setText(text);
    // Raised after setText, whose change signal clears the mark. In the other order a restored
    // destination would pass for one the user entered, and a missing folder would no longer hold
    // it back.
    m_destination_restored = true;
}

// Only an exact match, case included, changes the set; an unknown name leaves the current one. A
// change runs category_changed, which rewrites the extension field, so custom extensions have to
// be set after this call.
void SetupPanel::set_file_set(const QString& name) {
    if (const int index =
            m_category_combo->findText(name, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        index >= 0) {
        m_category_combo->setCurrentIndex(index);
    }
}

// Empty for a set from the table, whose extensions can be looked up again by its name.
QString SetupPanel::custom_extensions() const {
    return engine::category_extensions(to_utf8(file_set())) == nullptr ? m_extensions_edit->text()
                                                                       : QString();
}

// Ignored while a set from the table is chosen, so that its locked field keeps showing that set's
// extensions.
void SetupPanel::set_custom_extensions(const QString& text) {
    if (engine::category_extensions(to_utf8(file_set())) == nullptr) {
        m_extensions_edit->setText(text);
    }
}

void SetupPanel::set_recursive(bool recursive) {
    m_recursive_check->setChecked(recursive);
}

void SetupPanel::set_preserve_structure(bool preserve) {
    m_structure_check->setChecked(preserve);
}

void SetupPanel::set_editable(bool editable) {
    // The extension field is disabled rather than made read-only because its read-only flag
    // belongs to category_changed. Clearing that flag here would unlock the list of a set from the
    // table.
    for (QWidget* widget : std::initializer_list<QWidget*>{
             m_source_button, m_destination_button, m_category_combo, m_extensions_edit,
             m_recursive_check, m_structure_check, m_scan_button}) {
        widget->setEnabled(editable);
    }
    // Read-only rather than off: their text can still be selected, and read out.
    m_source_edit->setReadOnly(!editable);
    m_destination_edit->setReadOnly(!editable);
}

QStringList SetupPanel::protected_folder_texts() const {
    return m_protected_list->texts();
}

void SetupPanel::set_protected_folder_texts(const QStringList& texts) {
    m_protected_list->set_texts(texts);
}

QStringList SetupPanel::excluded_folder_texts() const {
    return m_excluded_list->texts();
}

void SetupPanel::set_excluded_folder_texts(const QStringList& texts) {
    m_excluded_list->set_texts(texts);
}

// Returned unchecked, so a text that validated_patterns would refuse can still be read and put
// back.
QString SetupPanel::exclusion_pattern_text() const {
    return m_pattern_edit->text();
}

void SetupPanel::set_exclusion_pattern_text(const QString& text) {
    m_pattern_edit->setText(text);
}

std::vector<std::filesystem::path> SetupPanel::protected_folders() const {
    return m_protected_list->existing_folders();
}

std::vector<std::filesystem::path> SetupPanel::excluded_folders() const {
    return m_excluded_list->existing_folders();
}

// The patterns are checked against `source` before they are returned, so it has to be the root the
// scan will start from. Whatever the check throws reaches the caller as it is, unlike in
// validated_destination.
engine::NamePatterns SetupPanel::validated_patterns(const std::filesystem::path& source) const {
    engine::NamePatterns patterns(engine::split_patterns(to_utf8(m_pattern_edit->text())));
    engine::check_patterns_spare_root(patterns, source);
    return patterns;
}
