#pragma once

#include "file_record.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <optional>

class QObject;

// How the window reaches the desktop for Open and Show in folder. The window holds one set;
// tests replace its parts to see what would be started.
struct DesktopCalls {
    // Starts a program without waiting for it, never through a shell. `arguments` is the
    // text the program reads after its name, exactly: a Windows program parses its own
    // command line, and Explorer's "/select," does not follow the usual quoting.
    std::function<bool(const QString& program, const QString& arguments)> start_detached;
    // Asks the desktop's file manager to show the files (file URIs) selected in their
    // folders. `unanswered` runs later, on the calling thread, when no file manager took
    // the request.
    std::function<void(const QStringList& uris, std::function<void()> unanswered)> show_items;
    // Opens a file or folder with the desktop's default application.
    std::function<bool(const QUrl& url)> open_url;
    // The path the desktop is handed for a file, which reaches that very file, or none
    // (platform::desktop_path).
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& file)>
        shell_path;
};

// The real calls: QProcess, org.freedesktop.FileManager1 over the session bus (Linux), and
// QDesktopServices.
DesktopCalls default_desktop_calls();

// The file URL of a path. On Linux a name that is not valid UTF-8 is percent-encoded byte
// by byte, so the URL names exactly that file.
QUrl local_file_url(const std::filesystem::path& path);

// The arguments that make explorer.exe show the file at `path` (a path the shell reads as it
// is) selected: "/select," and the path in backslashes within quotes, since Explorer splits
// its arguments at commas and a file name may hold one.
QString explorer_select_arguments(const QString& path);

enum class DesktopRequest { open, show_in_folder };

// The status line when no path the shell takes reaches the file named `name` (Windows would
// open another file, or a device): nothing is asked of the desktop then.
QString unreachable_status(DesktopRequest request, const QString& name);

// The status line when the desktop has no program that opens the file named `name`, or no
// way to show its folder.
QString not_opened_status(const QString& name);
QString folder_not_shown_status(const QString& name);

// Open and Show in folder of a record's file. The shell reads the path as Win32 settles it:
// a file it would take for another one is never handed over. Open gives back the status
// line's text when the file was not handed over or nothing opened it. Show in folder hands
// its text to `report`, at once or, when no file manager answers and the folder's own
// opening fails too, later on the calling thread, unless `owner` (which holds `desktop`) is
// gone by then; when no file manager answers, the folder opens with the desktop's default
// program.
std::optional<QString> open_file(const DesktopCalls& desktop,
                                 const file_organizer_engine::FileRecord& record);
void show_file_in_folder(const DesktopCalls& desktop,
                         const file_organizer_engine::FileRecord& record, QObject* owner,
                         const std::function<void(const QString& status)>& report);

// Opens a folder with the desktop's default program; false when nothing opened it.
bool open_folder(const DesktopCalls& desktop, const std::filesystem::path& folder);
