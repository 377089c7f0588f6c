#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <functional>

// How the window reaches the desktop for Open and Show in folder. The window holds one set;
// tests replace its parts to see what would be started.
struct DesktopCalls {
    // Starts a program without waiting for it. The arguments reach it as a list, never
    // through a shell.
    std::function<bool(const QString& program, const QStringList& arguments)> start_detached;
    // Asks the desktop's file manager to show the files (file URIs) selected in their
    // folders. `unanswered` runs later, on the calling thread, when no file manager took
    // the request.
    std::function<void(const QStringList& uris, std::function<void()> unanswered)> show_items;
    // Opens a file or folder with the desktop's default application.
    std::function<bool(const QUrl& url)> open_url;
};

// The real calls: QProcess, org.freedesktop.FileManager1 over the session bus (Linux), and
// QDesktopServices.
DesktopCalls default_desktop_calls();

// The file URL of a path. On Linux a name that is not valid UTF-8 is percent-encoded byte
// by byte, so the URL names exactly that file.
QUrl local_file_url(const std::filesystem::path& path);

// "/select," and the path in native form (backslashes; repeated separators and "." and
// ".." parts folded): the arguments that make explorer.exe show a file selected.
QStringList explorer_select_arguments(const QString& path);
