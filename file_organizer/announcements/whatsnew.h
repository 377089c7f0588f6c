#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <optional>
#include <set>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// The announcement endpoint: https://<host>/api/whatsnew/tellwyn (the host is a build setting).
extern const QString WHATSNEW_API;
inline constexpr int WHATSNEW_TIMEOUT_SECONDS = 4;
// The maker's web address shown when a message names no site (a build setting).
extern const QString WHATSNEW_DEFAULT_SITE;

struct WhatsNewRequest {
    QUrl url = QUrl(WHATSNEW_API);
    // Applies to the connection attempt and to each wait for data.
    int timeout_ms = WHATSNEW_TIMEOUT_SECONDS * 1000;
    // A larger body is no message.
    qint64 max_body_bytes = qint64{1024} * 1024;
    // Trusted besides the system's roots (tests bring their own authority).
    QList<QSslCertificate> extra_ca_certificates;
};

// The request a new window sends; tests replace it before building windows.
WhatsNewRequest& default_whatsnew_request();

// A value "is empty" when missing, null, false, zero, an empty text, list or object.
bool is_empty_value(const QJsonValue& value);
// The text a value shows as: texts as they are, integers as digits, others as JSON.
QString text_form(const QJsonValue& value);

// The message in a final answer: status 200, a body of strict UTF-8 (no byte-order mark)
// holding a JSON object whose "messageId" is not empty.
std::optional<QJsonObject> parse_whatsnew_reply(int status, const QByteArray& body);

// One announcement request, asynchronous on the thread it lives on. It sends `message`
// at most once and then `done`; destroying it abandons the request.
class WhatsNewFetch : public QObject {
    Q_OBJECT

public:
    explicit WhatsNewFetch(WhatsNewRequest request, QObject* parent = nullptr);
    void start();

Q_SIGNALS:
    void message(const QJsonObject& message);
    void done();

private:
    void finish(std::optional<QJsonObject> result);

    WhatsNewRequest m_request;
    QNetworkAccessManager* m_network = nullptr;
    QNetworkReply* m_reply = nullptr;
    QTimer* m_idle = nullptr;
    QByteArray m_body;
    bool m_finished = false;
};

// A larger seen file counts as damaged: it is read on the GUI thread.
inline constexpr std::size_t SEEN_WHATSNEW_MAX_SIZE = std::size_t{64} * 1024;

// The announcement state folder (created), and the seen file in it.
QString tellwyn_state_root();
QString seen_whatsnew_path();
// The ids shown so far; an unreadable, damaged or oversized file counts as empty, and so
// does anything that is not a regular file (a FIFO is not waited on). Never fails.
std::set<QString> load_seen_whatsnew();
// Rewrites the seen file in place; a failure is not reported. Anything that is not a
// regular file stays as it is.
void save_seen_whatsnew(const std::set<QString>& ids);
// The seen file's text for a set of ids (sorted by code point).
QByteArray seen_whatsnew_text(const std::set<QString>& ids);
