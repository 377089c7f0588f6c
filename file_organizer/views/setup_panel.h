#pragma once

#include "categories.h"
#include "name_patterns.h"

#include <QFrame>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <vector>

class FolderList;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// The setup panel above the tabs: the scan root, the collection destination, the file set
// and its extensions, the scan's options and the Scan button, and what the fields say once
// checked.
class SetupPanel : public QFrame {
    Q_OBJECT

public:
    explicit SetupPanel(QWidget* parent = nullptr);

    // Whether a destination must be given.
    enum class Destination { optional, required };

    // Each raises InvalidInputError with the message the user is shown. Both paths must be
    // full paths; the destination must lie outside `source`, the validated scan root.
    file_organizer_engine::ExtensionSet current_extensions() const;
    std::filesystem::path validated_source() const;
    std::optional<std::filesystem::path>
    validated_destination(Destination need, const std::filesystem::path& source) const;

    // The file set's name as the ledger records it.
    QString file_set() const;
    // A destination counts as given once its field holds text, but one put in by
    // set_destination_text only while its folder exists, until the field changes.
    bool destination_given() const;
    bool recursive() const;
    bool preserve_structure() const;

    // The fields as typed, and their setters for a setup remembered from an earlier run. A
    // scan root that is gone shows, and Scan refuses it; a destination that is gone shows,
    // and counts as none until its folder exists again or the field is changed.
    QString source_text() const;
    void set_source_text(const QString& text);
    QString destination_text() const;
    void set_destination_text(const QString& text);
    // A name the file sets do not have is ignored.
    void set_file_set(const QString& name);
    // The extensions of the custom file set; empty while another set is chosen, and only
    // the custom set takes them.
    QString custom_extensions() const;
    void set_custom_extensions(const QString& text);
    void set_recursive(bool recursive);
    void set_preserve_structure(bool preserve);
    // Busy: nothing here can be changed, and Scan is off; the path fields stay readable.
    // The protected and left-out folders and the name patterns stay open: the scan and the
    // plan under way hold to what they started with.
    void set_editable(bool editable);

    // The protected folders and the folders and names a scan leaves out, as typed or added.
    QStringList protected_folder_texts() const;
    void set_protected_folder_texts(const QStringList& texts);
    QStringList excluded_folder_texts() const;
    void set_excluded_folder_texts(const QStringList& texts);
    QString exclusion_pattern_text() const;
    void set_exclusion_pattern_text(const QString& text);
    // The listed folders that exist, resolved.
    std::vector<std::filesystem::path> protected_folders() const;
    std::vector<std::filesystem::path> excluded_folders() const;
    // The name patterns to leave out of a scan of `source`; raises InvalidInputError for a
    // pattern that can match no name or that matches the scan root's own name.
    file_organizer_engine::NamePatterns
    validated_patterns(const std::filesystem::path& source) const;

    // The widgets, for tests that look at them or click them.
    QLineEdit* source_edit() const { return m_source_edit; }
    QPushButton* source_button() const { return m_source_button; }
    QLineEdit* destination_edit() const { return m_destination_edit; }
    QPushButton* destination_button() const { return m_destination_button; }
    QComboBox* category_combo() const { return m_category_combo; }
    QLineEdit* extensions_edit() const { return m_extensions_edit; }
    QCheckBox* recursive_check() const { return m_recursive_check; }
    QCheckBox* structure_check() const { return m_structure_check; }
    QPushButton* scan_button() const { return m_scan_button; }
    FolderList* protected_list() const { return m_protected_list; }
    FolderList* excluded_list() const { return m_excluded_list; }
    QLineEdit* pattern_edit() const { return m_pattern_edit; }

Q_SIGNALS:
    // The protected folders were added to or removed from.
    void protected_folders_changed();

private:
    void category_changed(const QString& name);
    void choose_source();
    void choose_destination();
    // The destination was put in by set_destination_text and its folder is not there.
    bool destination_waits() const;

    QLineEdit* m_source_edit = nullptr;
    QPushButton* m_source_button = nullptr;
    QLineEdit* m_destination_edit = nullptr;
    QPushButton* m_destination_button = nullptr;
    QComboBox* m_category_combo = nullptr;
    QLineEdit* m_extensions_edit = nullptr;
    QCheckBox* m_recursive_check = nullptr;
    QCheckBox* m_structure_check = nullptr;
    QPushButton* m_scan_button = nullptr;
    FolderList* m_protected_list = nullptr;
    FolderList* m_excluded_list = nullptr;
    QLineEdit* m_pattern_edit = nullptr;
    // The destination's text came from set_destination_text and has not changed since.
    bool m_destination_restored = false;
};
