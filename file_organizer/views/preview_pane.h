#pragma once

#include "file_record.h"

#include <QFrame>

#include <filesystem>

class PreviewViewport;
class QLabel;
class QPushButton;
class Session;

// The preview panel beside the folder tree: the picture or the text excerpt of one file,
// its name and metadata, and Open and Show in folder, which only ask (the window knows
// which file is selected and how to reach the desktop).
class PreviewPane : public QFrame {
    Q_OBJECT

public:
    explicit PreviewPane(QWidget* parent = nullptr);
    // Follows `session`: a restaging of the record shown refreshes its lines; a run that
    // took its file away, or a new scan, leaves the pane showing no file.
    void listen_to(const Session& session);

    // Shows the record's name, metadata and preview. Never raises: a preview is optional,
    // and whatever fails leaves the pane silent.
    void show_record(const file_organizer_engine::FileRecord& record);
    // Refreshes the name and metadata lines alone, keeping the picture (after restaging).
    void show_details(const file_organizer_engine::FileRecord& record);
    // Back to the pane as it starts, showing no file.
    void clear();

    // The widgets, for tests that look at them or click them.
    PreviewViewport* image() const { return m_image; }
    QLabel* name_label() const { return m_name; }
    QLabel* meta_label() const { return m_meta; }
    QPushButton* open_button() const { return m_open_button; }
    QPushButton* folder_button() const { return m_folder_button; }

Q_SIGNALS:
    void open_requested();
    void show_requested();

private:
    // Files are named by the record's exact path (file_path).
    void show_preview(const file_organizer_engine::FileRecord& record);
    void show_image(const std::filesystem::path& path);
    bool show_shell_thumbnail(const file_organizer_engine::FileRecord& record);

    // The record whose lines the pane shows; compared, never read: the pane forgets it
    // before a new scan frees the records.
    const file_organizer_engine::FileRecord* m_shown = nullptr;
    PreviewViewport* m_image = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_meta = nullptr;
    QPushButton* m_open_button = nullptr;
    QPushButton* m_folder_button = nullptr;
};
