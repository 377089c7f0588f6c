#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <filesystem>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

// A row of folders, each a chip with a remove button, and "Add..." with a folder chooser:
// the protected folders and the folders a scan leaves out. The folders are kept as added;
// one that does not exist shows as missing and is not among existing_folders().
class FolderList : public QWidget {
    Q_OBJECT

public:
    // `kind` names a folder of the list to assistive technology ("protected folder").
    FolderList(const QString& kind, const QString& chooser_title, QWidget* parent = nullptr);

    // The folders as added, in order.
    QStringList texts() const { return m_texts; }
    // Replaces the list; blanks and repeats are dropped. Tells `changed` when it differs.
    void set_texts(const QStringList& texts);
    // Adds a folder unless it is listed already; tells `changed` when it was added.
    void add_folder(const QString& text);
    void remove_folder(const QString& text);
    // The listed folders that exist now, resolved (links and dot parts), each once.
    std::vector<std::filesystem::path> existing_folders() const;
    // Shows again which folders are missing (one may have been made or removed since).
    void refresh_missing();

    // The widgets, for tests that click them.
    QPushButton* add_button() const { return m_add_button; }
    // The remove button of a listed folder, or none.
    QToolButton* remove_button(const QString& text) const;
    // The chip's label of a listed folder, or none.
    QLabel* chip_label(const QString& text) const;

Q_SIGNALS:
    void changed();

private:
    void rebuild();
    void choose();

    const QString m_kind;
    const QString m_chooser_title;
    QStringList m_texts;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_chips = nullptr;
    QHBoxLayout* m_chips_layout = nullptr;
    QLabel* m_none = nullptr;
    QPushButton* m_add_button = nullptr;
};
