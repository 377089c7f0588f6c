#include "announcements/whatsnew.h"

#include "json_writer.h"
#include "paths.h"
#include "platform/qt_text.h"
#include "state_file.h"
#include "text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

#ifndef FO_WHATSNEW_HOST
#define FO_WHATSNEW_HOST "whatsnew.corvantis.example"
#endif
#ifndef FO_WHATSNEW_SITE
#define FO_WHATSNEW_SITE "www.corvantis.example"
#endif

const QString WHATSNEW_API =
    u"https://"_s + QStringLiteral(FO_WHATSNEW_HOST) + u"/api/whatsnew/tellwyn"_s;
const QString WHATSNEW_DEFAULT_SITE = QStringLiteral(FO_WHATSNEW_SITE);

WhatsNewRequest& default_whatsnew_request() {
    static WhatsNewRequest request;
    return request;
}

bool is_empty_value(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return true;
    case QJsonValue::Bool:
        return !value.toBool();
    case QJsonValue::Double:
        return value.toDouble() == 0.0;
    case QJsonValue::String:
        return value.toString().isEmpty();
    case QJsonValue::Array:
        return value.toArray().isEmpty();
    case QJsonValue::Object:
        return value.toObject().isEmpty();
    }
    return true;
}

QString text_form(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QString();
    case QJsonValue::Bool:
        return value.toBool() ? u"true"_s : u"false"_s;
    case QJsonValue::Double: {
        const QVariant number = value.toVariant();
        if (number.typeId() == QMetaType::LongLong) {
            return QString::number(number.toLongLong());
        }
        return QString::number(value.toDouble(), 'g', 17);
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return QString();
}

std::optional<QJsonObject> parse_whatsnew_reply(int status, const QByteArray& body) {
    if (status != 200 || body.startsWith("\xEF\xBB\xBF") ||
        !engine::is_valid_utf8(
            std::string_view(body.constData(), static_cast<std::size_t>(body.size())))) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject message = document.object();
    if (is_empty_value(message.value(u"messageId"_s))) {
        return std::nullopt;
    }
    return message;
}

WhatsNewFetch::WhatsNewFetch(WhatsNewRequest request, QObject* parent)
    : QObject(parent)
    , m_request(std::move(request)) {}

void WhatsNewFetch::start() {
    m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(m_request.url);
    request.setHeader(QNetworkRequest::UserAgentHeader, u"Corvantis-Tellwyn/1.0"_s);
    // Redirects are followed only while they stay on HTTPS.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(m_request.timeout_ms);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!m_request.extra_ca_certificates.isEmpty()) {
        tls.addCaCertificates(m_request.extra_ca_certificates);
    }
    request.setSslConfiguration(tls);
    if (m_request.url.scheme() != u"https"_s) {
        QTimer::singleShot(0, this, [this] { finish(std::nullopt); });
        return;
    }
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        m_body += m_reply->readAll();
        if (m_body.size() > m_request.max_body_bytes) {
            finish(std::nullopt);
        }
    });
    connect(m_reply, &QNetworkReply::finished, this, [this] {
        if (m_finished) {
            return;
        }
        m_body += m_reply->readAll();
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Any failure (TLS, time-out, connection) is no message; a certificate error is
        // never ignored.
        if (m_reply->error() != QNetworkReply::NoError ||
            m_body.size() > m_request.max_body_bytes || m_reply->url().scheme() != u"https"_s) {
            finish(std::nullopt);
            return;
        }
        finish(parse_whatsnew_reply(status, m_body));
    });
}

void WhatsNewFetch::finish(std::optional<QJsonObject> result) {
    if (m_finished) {
        return;
    }
    m_finished = true;
    if (m_reply != nullptr && m_reply->isRunning()) {
        m_reply->abort();
    }
    if (result) {
        Q_EMIT message(*result);
    }
    Q_EMIT done();
}

namespace {

// The engine's path, not one decoded from a QString: on Linux a folder name need not be UTF-8.
std::filesystem::path seen_file() {
    return engine::app_state_folder("Corvantis", "Tellwyn") / "seen-whatsnew.json";
}

} // namespace

QString tellwyn_state_root() {
    return from_fs_path(engine::app_state_folder("Corvantis", "Tellwyn"));
}

QString seen_whatsnew_path() {
    return from_fs_path(seen_file());
}

std::set<QString> load_seen_whatsnew() {
    std::set<QString> ids;
    try {
        const std::string text = engine::read_state_file(seen_file(), SEEN_WHATSNEW_MAX_SIZE);
        if (!engine::is_valid_utf8(text)) {
            return ids;
        }
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            return ids;
        }
        const QJsonValue list = document.object().value(u"seenMessageIds"_s);
        for (const QJsonValue element : list.toArray()) {
            if (!is_empty_value(element)) {
                ids.insert(text_form(element));
            }
        }
    } catch (const std::exception&) {
        // No state folder, or the file is missing, unreadable or no small regular file: no ids.
    }
    return ids;
}

QByteArray seen_whatsnew_text(const std::set<QString>& ids) {
    std::vector<QString> sorted(ids.begin(), ids.end());
    // Code-point order: UTF-16 order differs for characters above U+FFFF, UTF-8 does not.
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    engine::Json list = engine::Json::array();
    for (const QString& id : sorted) {
        list.push_back(to_utf8(id));
    }
    const std::string text = engine::to_indented_json(engine::Json{{"seenMessageIds", list}},
                                                      engine::state_line_break());
    return QByteArray::fromStdString(text);
}

void save_seen_whatsnew(const std::set<QString>& ids) {
    try {
        const QByteArray text = seen_whatsnew_text(ids);
        engine::write_state_file(
            seen_file(), std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    } catch (const std::exception&) {
        // Not remembered: the message shows again at the next start.
    }
}
