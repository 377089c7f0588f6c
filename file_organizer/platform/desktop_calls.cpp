/*
 * Hands a record's file to the desktop, to be opened or shown in its folder, and words the status
 * line when that fails. Both requests first turn the file's path into one the shell reads
 * correctly through shell_path, and without such a path nothing is asked of the desktop. They work
 * through the DesktopCalls they are given, so a replaced part takes effect in either. On Linux the
 * answer to showing a file arrives later over D-Bus, and the folder itself is opened when no file
 * manager took the request.
 */
#include "platform/desktop_calls.h"

#include "platform/qt_text.h"
#include "platform/shell_target.h"

#include <QDesktopServices>
#include <QPointer>
#include <QProcess>

#ifndef _WIN32
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#endif

#include <utility>

using namespace Qt::StringLiterals;

namespace {

#ifndef _WIN32
// Runs `unanswered` before returning when there is no session bus, and from the event loop when
// the reply is an error. A successful reply runs nothing.
void show_items_over_dbus(const QStringList& uris, std::function<void()> unanswered) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        unanswered();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        u"org.freedesktop.FileManager1"_s, u"/org/freedesktop/FileManager1"_s,
        u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
    call << uris << QString(); // no start-up notification id
    // Asynchronous: starting a file manager may take a while, and the window never waits.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The watcher has no parent, so the handler must delete it, and with deleteLater because the
    // watcher is still emitting the signal at that point.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [unanswered = std::move(unanswered)](QDBusPendingCallWatcher* done) {
                         done->deleteLater();
                         if (done->isError()) {
                             unanswered();
                         }
                     });
}
#endif

} // namespace

DesktopCalls default_desktop_calls() {
    DesktopCalls calls;
    calls.start_detached = [](const QString& program, const QString& arguments) {
#ifdef _WIN32
        // Native arguments reach the command line unaltered; passed as a list, the text would be
        // quoted anew.
        QProcess process;
        process.setProgram(program);
        process.setNativeArguments(arguments);
        return process.startDetached();
#else
        // There is no single command line to hand over here, so the text is split at spaces with
        // double quotes grouping: `a "b c"` gives the two arguments `a` and `b c`.
        return QProcess::startDetached(program, QProcess::splitCommand(arguments));
#endif
    };
#ifdef _WIN32
    // show_file_in_folder does not come here on Windows, where it starts Explorer through
    // start_detached.
    calls.show_items = [](const QStringList&, std::function<void()> unanswered) { unanswered(); };
#else
    calls.show_items = show_items_over_dbus;
#endif
    calls.open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    calls.shell_path = file_organizer_engine::platform::desktop_path;
    return calls;
}

QUrl local_file_url(const std::filesystem::path& path) {
    const QString text = from_fs_path(path);
    // A name that does not survive the trip to text and back has lost bytes, and a URL made from
    // that text would name another file.
    if (to_fs_path(text) == path) {
        return QUrl::fromLocalFile(text);
    }
    // Only Linux names can fail to round-trip (UTF-16 always does).
    const QByteArray bytes = QByteArray::fromStdString(path.string());
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

QString explorer_select_arguments(const QString& path) {
    // No Windows name holds a quote, so the quotes hold the whole path.
    QString native = path;
    // For example, "C:/a,b/c.txt" gives /select,"C:\a,b\c.txt".
    native.replace(u'/', u'\\');
    return u"/select,\"%1\""_s.arg(native);
}

QString unreachable_status(DesktopRequest request, const QString& name) {
    const QString what = request == DesktopRequest::open ? u"opened"_s : u"shown in its folder"_s;
    return u"\"%1\" cannot be %2 from here: Windows would take its path for another file."_s.arg(
        name, what);
}

QString not_opened_status(const QString& name) {
    return u"No program is set up to open \"%1\"."_s.arg(name);
}

QString folder_not_shown_status(const QString& name) {
    return u"The folder of \"%1\" could not be shown."_s.arg(name);
}

std::optional<QString> open_file(const DesktopCalls& desktop,
                                 const file_organizer_engine::FileRecord& record) {
    const QString name = to_qstring(record.name());
    try {
        const std::optional<std::filesystem::path> target = desktop.shell_path(record.file_path());
        if (!target) {
            return unreachable_status(DesktopRequest::open, name);
        }
        // False when the desktop has no program for the file, or none could be started.
        if (desktop.open_url(local_file_url(*target))) {
            // An empty result means success; a false answer and an exception both fall through to
            // the text at the end.
            return std::nullopt;
        }
    } catch (...) {
        // Nothing opened it either.
    }
    return not_opened_status(name);
}

void show_file_in_folder(const DesktopCalls& desktop,
                         const file_organizer_engine::FileRecord& record, QObject* owner,
                         const std::function<void(const QString& status)>& report) {
    const QString name = to_qstring(record.name());
    try {
        const std::optional<std::filesystem::path> target = desktop.shell_path(record.file_path());
        if (!target) {
            report(unreachable_status(DesktopRequest::show_in_folder, name));
            return;
        }
#ifdef _WIN32
        Q_UNUSED(owner);
        if (desktop.start_detached(u"explorer.exe"_s,
                                   explorer_select_arguments(from_fs_path(*target)))) {
            return;
        }
#else
        const std::filesystem::path& file = *target;
        const std::filesystem::path folder = file.parent_path();
        // The answer may come after the owner is destroyed. `calls` points into the set the owner
        // holds, so the callback may follow it only once `alive` has been checked.
        QPointer<QObject> alive(owner);
        const DesktopCalls* calls = &desktop;
        desktop.show_items({local_file_url(file).toString(QUrl::FullyEncoded)},
                           [alive, calls, folder, name, report] {
                               // No file manager answered: the folder opens with the desktop's
                               // default program.
                               if (alive && !open_folder(*calls, folder)) {
                                   report(folder_not_shown_status(name));
                               }
                           });
        // From here on the callback does the reporting; falling through would report a failure
        // while the request is still pending.
        return;
#endif
    } catch (...) {
        // Nothing showed it either.
    }
    report(folder_not_shown_status(name));
}

bool open_folder(const DesktopCalls& desktop, const std::filesystem::path& folder) {
    try {
        return desktop.open_url(local_file_url(folder));
    } catch (...) {
        return false;
    }
}
