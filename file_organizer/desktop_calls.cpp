#include "desktop_calls.h"

#include "qt_text.h"

#include <QDesktopServices>
#include <QDir>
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
    calls.start_detached = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
#ifdef _WIN32
    calls.show_items = [](const QStringList&, std::function<void()> unanswered) { unanswered(); };
#else
    calls.show_items = show_items_over_dbus;
#endif
    calls.open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return calls;
}

QUrl local_file_url(const std::filesystem::path& path) {
    const QString text = from_fs_path(path);
    if (to_fs_path(text) == path) {
        return QUrl::fromLocalFile(text);
    }
    // Only Linux names can fail to round-trip (UTF-16 always does).
    const QByteArray bytes = QByteArray::fromStdString(path.string());
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

QStringList explorer_select_arguments(const QString& path) {
    return {u"/select,"_s, QDir::toNativeSeparators(QDir::cleanPath(path))};
}
