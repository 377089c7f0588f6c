#include "announcements/whatsnew.h"
#include "app_test_support.h"
#include "dialogs/whatsnew_dialog.h"
#include "organizer_window.h"
#include "platform/qt_text.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// One canned reply. The headers field holds complete lines, each ending in CRLF, because the
// server puts the closing blank line straight after it; a missing CRLF would run the last header
// into the body.
struct Answer {
    QByteArray status_line = "200 OK";
    QByteArray headers;
    QByteArray body;
    int delay_ms = 0;
    bool never = false; // accept, then never answer
};

// Leaves the never flag at false, so an answer that must stay silent has it set afterwards, as
// "/silent" does.
Answer make_answer(const QByteArray& status, const QByteArray& headers, const QByteArray& body,
                   int delay_ms = 0) {
    Answer answer;
    answer.status_line = status;
    answer.headers = headers;
    answer.body = body;
    answer.delay_ms = delay_ms;
    return answer;
}

// (No raw string literals in this file: moc cannot read them.)
// A small HTTPS server on 127.0.0.1 inside the test, answering by path.
class TestServer : public QObject {
public:
    // Starts listening at once. The connection handler is attached before listen so that no early
    // client is missed.
    TestServer(const QSslCertificate& certificate, const QSslKey& key) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certificate);
        tls.setPrivateKey(key);
        // Concerns only the client's certificate, which this server does not ask for. The
        // fetcher's own check of the server certificate is unaffected.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(tls);
        // One signal may stand for several waiting connections, so the queue is drained until it
        // yields null.
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                serve(socket);
            }
        });
        // Port 0 lets the system pick a free port, so parallel runs do not collide. If listening
        // fails, port() stays 0, which initTestCase checks.
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString& path) const {
        return u"https://127.0.0.1:%1%2"_s.arg(port()).arg(path);
    }

    std::map<QByteArray, Answer> answers;
    QByteArray last_user_agent;
    // Called as each whole request arrives.
    std::function<void()> on_request;
    int answers_sent = 0;
    int connections_closed = 0;

private:
    void serve(QTcpSocket* socket) {
        socket->setParent(this);
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { ++connections_closed; });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            m_requests[socket] += socket->readAll();
            const QByteArray& request = m_requests[socket];
            if (!request.contains("\r\n\r\n")) {
                return;
            }
            const QByteArray path = request.split(' ').value(1);
            for (const QByteArray& line : request.split('\n')) {
                if (line.toLower().startsWith("user-agent:")) {
                    last_user_agent = line.mid(11).trimmed();
                }
            }
            if (on_request) {
                on_request();
            }
            Answer answer;
            if (answers.count(path)) {
                answer = answers[path];
            } else {
                answer.status_line = "404 Not Found";
            }
            if (answer.never) {
                return;
            }
            QTimer::singleShot(answer.delay_ms, socket, [this, socket, answer] {
                socket->write("HTTP/1.1 " + answer.status_line +
                              "\r\nContent-Length: " + QByteArray::number(answer.body.size()) +
                              "\r\nConnection: close\r\n" + answer.headers + "\r\n" + answer.body);
                ++answers_sent;
                socket->disconnectFromHost();
            });
        });
    }

    QSslServer m_server;
    std::map<QTcpSocket*, QByteArray> m_requests;
};

// True only if the program ends within 60 seconds with exit code 0; one that cannot be started
// also gives false. Relative file names in the arguments resolve against the folder.
bool run(const QString& program, const QStringList& arguments, const QString& folder) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

// Bytes this process has read so far, where the system counts them.
std::optional<qint64> bytes_read_so_far() {
    QFile io(u"/proc/self/io"_s);
    if (!io.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    for (const QByteArray& line : io.readAll().split('\n')) {
        // rchar counts the bytes handed over by read calls, whether or not a disk was involved, so
        // reads from a device such as /dev/zero show up too.
        if (line.startsWith("rchar:")) {
            return line.mid(6).trimmed().toLongLong();
        }
    }
    return std::nullopt;
}

// Flattens the dialog to "objectName: text" in the order of the widget tree, so one list
// comparison covers names, texts, order and absent labels. A label without a name gives ": text".
QStringList label_texts(QWidget* dialog) {
    QStringList texts;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        texts << label->objectName() + u": "_s + label->text();
    }
    return texts;
}

} // namespace

class TestWhatsNew : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_scratch;
    QSslCertificate m_ca;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TestServer> m_untrusted;

    // Runs one fetch to its end and returns the message, or nothing if the fetcher finished
    // without delivering one. The wait spins the event loop, which is also what lets the server in
    // this thread answer.
    std::optional<QJsonObject> fetch(const QString& url, bool trust = true, int timeout = 2000) {
        WhatsNewRequest request;
        request.url = QUrl(url);
        request.timeout_ms = timeout;
        // Without this the fetcher has no reason to accept the test authority, and the handshake
        // with m_server must fail.
        if (trust) {
            request.extra_ca_certificates = {m_ca};
        }
        WhatsNewFetch fetcher(request);
        std::optional<QJsonObject> result;
        bool done = false;
        connect(&fetcher, &WhatsNewFetch::message, this,
                [&](const QJsonObject& message) { result = message; });
        connect(&fetcher, &WhatsNewFetch::done, this, [&] { done = true; });
        fetcher.start();
        // On failure the macro executes a bare return, which does not compile in a function that
        // returns a value; the lambda gives it a void function to leave. After a time-out the
        // failure is recorded and fetch still returns.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 10000); }();
        return result;
    }

private Q_SLOTS:
    void initTestCase() {
        app_test::prepare_application(m_scratch);
#ifdef _WIN32
        QSKIP("makes its certificates with the Linux openssl program, which a Windows program "
              "cannot start");
#endif
        // A test authority and a server certificate for 127.0.0.1, made now with openssl.
        const QString dir = m_scratch.filePath(u"tls"_s);
        QDir().mkpath(dir);
        QFile ext(dir + u"/server.ext"_s);
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n"
                  "extendedKeyUsage=serverAuth\n");
        ext.close();
        QVERIFY(run(u"openssl"_s,
                    {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s,
                     u"ca.key"_s, u"-out"_s, u"ca.pem"_s, u"-days"_s, u"2"_s, u"-subj"_s,
                     u"/CN=Test Authority"_s},
                    dir));
        QVERIFY(run(u"openssl"_s,
                    {u"req"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s,
                     u"server.key"_s, u"-out"_s, u"server.csr"_s, u"-subj"_s, u"/CN=127.0.0.1"_s},
                    dir));
        QVERIFY(run(u"openssl"_s,
                    {u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.pem"_s,
                     u"-CAkey"_s, u"ca.key"_s, u"-CAcreateserial"_s, u"-out"_s, u"server.pem"_s,
                     u"-days"_s, u"2"_s, u"-extfile"_s, u"server.ext"_s},
                    dir));
        QVERIFY(run(u"openssl"_s,
                    {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s,
                     u"self.key"_s, u"-out"_s, u"self.pem"_s, u"-days"_s, u"2"_s, u"-subj"_s,
                     u"/CN=127.0.0.1"_s, u"-addext"_s, u"subjectAltName=IP:127.0.0.1"_s},
                    dir));
        const auto read = [&](const QString& name) {
            QFile file(dir + u"/"_s + name);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        m_ca = QSslCertificate(read(u"ca.pem"_s));
        QVERIFY(!m_ca.isNull());
        m_server = std::make_unique<TestServer>(QSslCertificate(read(u"server.pem"_s)),
                                                QSslKey(read(u"server.key"_s), QSsl::Rsa));
        m_untrusted = std::make_unique<TestServer>(QSslCertificate(read(u"self.pem"_s)),
                                                   QSslKey(read(u"self.key"_s), QSsl::Rsa));
        QVERIFY(m_server->port() != 0 && m_untrusted->port() != 0);

        const QByteArray message = "{\"messageId\": \"m1\", \"title\": \"Hello\"}";
        const QByteArray port = QByteArray::number(m_server->port());
        auto& answers = m_server->answers;
        answers["/ok"] = make_answer("200 OK", {}, message);
        answers["/nocontent"] = make_answer("204 No Content", {}, {});
        answers["/redirect-https"] =
            make_answer("302 Found", "Location: https://127.0.0.1:" + port + "/ok\r\n", {});
        answers["/redirect-http"] =
            make_answer("302 Found", "Location: http://127.0.0.1:" + port + "/ok\r\n", {});
        answers["/bom"] = make_answer("200 OK", {}, "\xEF\xBB\xBF" + message);
        answers["/list"] = make_answer("200 OK", {}, "[{\"messageId\": \"m1\"}]");
        answers["/invalid"] = make_answer("200 OK", {}, "{\"messageId\": ");
        answers["/bad-utf8"] = make_answer("200 OK", {}, "{\"messageId\": \"caf\xe9\"}");
        answers["/no-id"] = make_answer("200 OK", {}, "{\"messageId\": \"   \", \"title\": \"x\"}");
        answers["/zero-id"] = make_answer("200 OK", {}, "{\"messageId\": 0}");
        answers["/big"] = make_answer(
            "200 OK", {}, "{\"messageId\": \"m1\", \"pad\": \"" + QByteArray(2 << 20, 'x') + "\"}");
        answers["/silent"] = make_answer("200 OK", {}, {});
        answers["/silent"].never = true;
        m_untrusted->answers["/ok"] = make_answer("200 OK", {}, message);
    }

    // The message column tells whether a message is delivered. An id of three blanks passes at
    // this stage while the number 0 does not; the blank one is turned away later by the window, as
    // seen_file_and_showing_once shows.
    void fetch_outcomes_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("message");
        QTest::newRow("200 with a message") << u"/ok"_s << true;
        QTest::newRow("204") << u"/nocontent"_s << false;
        // No answer is registered for this path, so the server's fallback replies.
        QTest::newRow("404") << u"/missing"_s << false;
        QTest::newRow("redirect over HTTPS followed") << u"/redirect-https"_s << true;
        QTest::newRow("redirect to HTTP refused") << u"/redirect-http"_s << false;
        QTest::newRow("byte-order mark") << u"/bom"_s << false;
        QTest::newRow("a JSON list") << u"/list"_s << false;
        QTest::newRow("invalid JSON") << u"/invalid"_s << false;
        QTest::newRow("invalid UTF-8") << u"/bad-utf8"_s << false;
        QTest::newRow("blank id is still a message here") << u"/no-id"_s << true;
        QTest::newRow("zero id") << u"/zero-id"_s << false;
        QTest::newRow("oversized body") << u"/big"_s << false;
    }

    void fetch_outcomes() {
        QFETCH(QString, path);
        QFETCH(bool, message);
        const auto result = fetch(m_server->url(path));
        QCOMPARE(result.has_value(), message);
        // Holds for refused answers too, since in each row the first request reaches the server.
        QCOMPARE(m_server->last_user_agent, QByteArray("Corvantis-Tellwyn/1.0"));
    }

    void fetch_failures_are_bounded_and_never_trust_a_bad_certificate() {
        // A server that accepts and never answers: bounded by the time-out.
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!fetch(m_server->url(u"/silent"_s), true, 300).has_value());
        // Far above the 300 ms allowed, to tolerate a slow machine, yet below the 10 seconds that
        // fetch itself would wait.
        QVERIFY(clock.elapsed() < 5000);
        // An untrusted certificate is never accepted, and the trusted one is needed.
        QVERIFY(!fetch(m_untrusted->url(u"/ok"_s)).has_value());
        // The same address succeeds in fetch_outcomes with the authority supplied, so the lack of
        // trust is the only difference.
        QVERIFY(!fetch(m_server->url(u"/ok"_s), false).has_value());
        // Plain HTTP is never used.
        QVERIFY(!fetch(u"http://127.0.0.1:%1/ok"_s.arg(m_server->port())).has_value());
    }

    // Labels are listed in the order they appear in the dialog. The title's label also bears the
    // object name "eyebrow", hence two such entries in most rows.
    void dialog_is_built_from_the_message_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("defaults") << QByteArray("{\"messageId\": \"a\"}") << u"Whats New?"_s
                                  << QStringList{u"eyebrow: WHAT'S NEW?"_s,
                                                 u"eyebrow: What's New?"_s,
                                                 u"metadata: "_s + WHATSNEW_DEFAULT_SITE};
        // Blank and missing differ: a missing site falls back to the default, a blank one yields
        // no label. A blank title is dropped as well, while an eyebrow of two spaces is kept
        // untrimmed. The date is trimmed.
        QTest::newRow("blank title, site and spaces eyebrow")
            << QByteArray("{\"messageId\": \"a\", \"title\": \"  \", \"site\": \" \", \"eyebrow\": "
                          "\"  \", \"date\": \" 2026-12-01 \", \"footer\": \"bye\", "
                          "\"windowTitle\": \"W\", \"cta\": \"Got it\"}")
            << u"W"_s
            << QStringList{u"eyebrow:   "_s, u"metadata: 2026-12-01"_s, u"metadata: bye"_s};
        // Of the six items three survive: "one", the trimmed label "two" and the number 7 as text.
        // The blank string, the object without a label and the empty label leave no line.
        QTest::newRow("legacy body")
            << QByteArray(
                   "{\"messageId\": \"a\", \"subtitle\": \" Sub \", \"title\": \"T\", \"items\": "
                   "[\"one\", {\"label\": \" two \"}, 7, \"  \", {}, {\"label\": \"\"}]}")
            << u"Whats New?"_s
            << QStringList{u"eyebrow: WHAT'S NEW?"_s,
                           u"eyebrow: T"_s,
                           u"metadata: Sub"_s,
                           u": "_s + u"    -    one"_s,
                           u": "_s + u"    -    two"_s,
                           u": "_s + u"    -    7"_s,
                           u"metadata: "_s + WHATSNEW_DEFAULT_SITE};
        // The first section has a heading but its items are no list, so only the heading appears.
        // The number 5 is skipped, and the last section has no heading but still shows its item.
        QTest::newRow("sections; top-level body ignored")
            << QByteArray(
                   "{\"messageId\": \"a\", \"title\": \"T\", \"subtitle\": \"ignored\", \"items\": "
                   "[\"ignored\"], \"site\": \"example.org\", \"sections\": [{\"subtitle\": "
                   "\"S1\", \"items\": \"not a list\"}, 5, {\"items\": [{\"label\": \"x\"}]}]}")
            << u"Whats New?"_s
            << QStringList{u"eyebrow: WHAT'S NEW?"_s, u"eyebrow: T"_s, u"sectionTitle: S1"_s,
                           u": "_s + u"    -    x"_s, u"metadata: example.org"_s};
        // An array of sections suppresses the top-level subtitle even when none of its entries can
        // be shown.
        QTest::newRow("sections without objects")
            << QByteArray("{\"messageId\": \"a\", \"title\": \"T\", \"subtitle\": \"ignored\", "
                          "\"sections\": [1, \"two\"]}")
            << u"Whats New?"_s
            << QStringList{u"eyebrow: WHAT'S NEW?"_s, u"eyebrow: T"_s,
                           u"metadata: "_s + WHATSNEW_DEFAULT_SITE};
    }

    void dialog_is_built_from_the_message() {
        QFETCH(QByteArray, json);
        QFETCH(QString, title);
        QFETCH(QStringList, labels);
        const QJsonObject message = QJsonDocument::fromJson(json).object();
        // Malformed JSON parses to an empty object, so this stops a typing error in a row from
        // passing as a test of the defaults.
        QVERIFY(!message.isEmpty());
        WhatsNewDialog dialog(message);
        QCOMPARE(dialog.windowTitle(), title);
        QCOMPARE(label_texts(&dialog), labels);
        QCOMPARE(dialog.minimumWidth(), 460);
        QCOMPARE(dialog.maximumWidth(), 560);
        auto* button = dialog.findChild<QPushButton*>();
        QCOMPARE(button->objectName(), u"primary"_s);
        QCOMPARE(button->text(),
                 message.contains(u"cta"_s) ? message[u"cta"_s].toString() : u"OK"_s);
    }

    // Follows the seen file from absent, through several ids, to damaged. Each step relies on the
    // ids recorded by the steps before it.
    void seen_file_and_showing_once() {
        const QString folder = m_scratch.filePath(u"localappdata/Corvantis/Tellwyn"_s);
        QVERIFY(!QFileInfo::exists(folder)); // nothing made while no message arrived

        OrganizerWindow window;
        // Offers one message and checks whether a dialog came up. The result is read as soon as
        // the call returns, so the dialog must have been answered by then. A failed comparison
        // leaves only this lambda, and the steps after it still run.
        const auto show = [&](const QByteArray& json, bool expect_dialog, bool escape = false) {
            bool shown = false;
            app_test::ModalAnswer answer([&](QWidget* modal) {
                shown = qobject_cast<WhatsNewDialog*>(modal) != nullptr;
                if (escape) {
                    QTest::keyClick(modal, Qt::Key_Escape);
                } else {
                    QTest::mouseClick(modal->findChild<QPushButton*>(), Qt::LeftButton);
                }
            });
            window.show_whatsnew_if_unseen(QJsonDocument::fromJson(json).object());
            QCOMPARE(shown, expect_dialog);
        };
        // A blank id cannot be remembered, so nothing is shown and no file is created.
        show("{\"messageId\": \"   \"}", false);
        QVERIFY(!QFileInfo::exists(folder + u"/seen-whatsnew.json"_s));
        // The id is trimmed and numbers are turned into text: " 42 ", 42 and "42" are the same
        // message, so only the first is shown.
        show("{\"messageId\": \" 42 \"}", true);
        show("{\"messageId\": 42}", false);
        show("{\"messageId\": \"42\"}", false);
        show("{\"messageId\": \"caf\\u00e9 \\ud83d\\udcf7\"}", true, true); // Escape records it too
        show("{\"messageId\": \"10\"}", true);
        QFile seen(folder + u"/seen-whatsnew.json"_s);
        QVERIFY(seen.open(QIODevice::ReadOnly));
#ifdef _WIN32
        const QByteArray eol = "\r\n";
#else
        const QByteArray eol = "\n";
#endif
        // Compares the exact bytes, line endings included. Non-ASCII characters are escaped, the
        // camera sign as the surrogate pair d83d dcf7, and no line break follows the closing
        // brace.
        QCOMPARE(seen.readAll(), "{" + eol + "  \"seenMessageIds\": [" + eol + "    \"10\"," + eol +
                                     "    \"42\"," + eol + "    \"caf\\u00e9 \\ud83d\\udcf7\"" +
                                     eol + "  ]" + eol + "}");
        seen.close();

        // A damaged seen file counts as empty and is rewritten with the new id alone.
        QVERIFY(seen.open(QIODevice::WriteOnly | QIODevice::Truncate));
        seen.write("{not json");
        seen.close();
        show("{\"messageId\": \"42\"}", true);
        QCOMPARE(load_seen_whatsnew(), std::set<QString>{u"42"_s});
    }

    void seen_file_that_is_no_small_file_counts_as_empty_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("loaded");
        // Whether showing a message rewrites it; else it stays and the id is not remembered.
        QTest::addColumn<bool>("rewritten");
        // The cap is inclusive: a file of exactly that size is still read, and one byte more makes
        // it count as empty.
        QTest::newRow("at the cap") << u"at cap"_s << QStringList{u"a"_s} << true;
        QTest::newRow("one byte past the cap") << u"past cap"_s << QStringList{} << true;
#ifndef _WIN32
        QTest::newRow("a FIFO without a writer") << u"fifo"_s << QStringList{} << false;
        QTest::newRow("a link to /dev/zero") << u"zero"_s << QStringList{} << false;
#endif
    }

    // Read and written on the GUI thread: what stands in the file's place must not hang the
    // window (a FIFO's other end is never opened here) nor be read on and on.
    void seen_file_that_is_no_small_file_counts_as_empty() {
        QFETCH(QString, kind);
        QFETCH(QStringList, loaded);
        QFETCH(bool, rewritten);
        namespace fs = std::filesystem;
        const fs::path path = to_fs_path(seen_whatsnew_path());
        std::error_code ignored;
        // Clears what earlier tests or rows left. For a symbolic link this removes the link, not
        // its target.
        fs::remove(path, ignored);
        // Runs on early returns from failed checks too, so a FIFO or link cannot stay behind and
        // disturb the next row or test.
        const auto cleanup = qScopeGuard([&] { fs::remove(path, ignored); });
        if (kind == u"at cap"_s || kind == u"past cap"_s) {
            // Starts from real file text and pads it to the wanted size. With n bytes of text, cap
            // - n blanks give exactly the cap, and "past cap" adds one more.
            QByteArray text = seen_whatsnew_text({u"a"_s});
            // Trailing blanks keep the JSON valid.
            text += QByteArray(static_cast<qsizetype>(SEEN_WHATSNEW_MAX_SIZE) - text.size() +
                                   (kind == u"past cap"_s ? 1 : 0),
                               ' ');
            QFile file(from_fs_path(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(text), text.size());
        }
#ifndef _WIN32
        if (kind == u"fifo"_s) {
            QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
        } else if (kind == u"zero"_s) {
            fs::create_symlink("/dev/zero", path);
        }
#endif
        // Looks at the entry itself without following links, so the /dev/zero row gives the type
        // symlink and not that of the device.
        const fs::file_type before = fs::symlink_status(path).type();

        // Taken directly around the load so that only its reads count, apart from the small one of
        // /proc/self/io.
        const std::optional<qint64> read_before = bytes_read_so_far();
        const std::set<QString> ids = load_seen_whatsnew();
        const std::optional<qint64> read_after = bytes_read_so_far();
        std::set<QString> expected(loaded.begin(), loaded.end());
        QCOMPARE(ids, expected);
        // Nothing is read on past the cap (from /dev/zero that would go on until memory ran out).
        if (read_before && read_after) {
            // The limit is 1,048,576 bytes. Where the counter is not available the check is
            // skipped.
            QVERIFY2(*read_after - *read_before < (1 << 20),
                     qPrintable(QString::number(*read_after - *read_before)));
        }

        OrganizerWindow window;
        bool shown = false;
        app_test::ModalAnswer answer([&](QWidget* modal) {
            shown = qobject_cast<WhatsNewDialog*>(modal) != nullptr;
            modal->close();
        });
        // The message is shown in every row: an unusable seen file must not suppress it, only keep
        // it from being remembered.
        window.show_whatsnew_if_unseen(QJsonObject{{u"messageId"_s, u"new"_s}});
        QVERIFY(shown);
        // A replaced file is now a regular one; the FIFO and the link must still be what they
        // were, neither replaced nor followed.
        QCOMPARE(fs::symlink_status(path).type(), rewritten ? fs::file_type::regular : before);
        if (rewritten) {
            expected.insert(u"new"_s);
        }
        // Leaves {a, new} at the cap, {new} one byte past it, and nothing for the FIFO and the
        // link.
        QCOMPARE(load_seen_whatsnew(), expected);
    }

    // The window closes while the server still delays its answer: once the answer has gone
    // out and the connection is closed, nothing of it was taken.
    void an_answer_never_reaches_a_closed_window() {
        m_server->answers["/slow"] = make_answer("200 OK", {}, "{\"messageId\": \"late\"}", 400);
        const int sent = m_server->answers_sent;
        const int closed = m_server->connections_closed;
        bool asked = false;
        m_server->on_request = [&asked] { asked = true; };
        auto* window = new OrganizerWindow();
        window->whatsnew_request.url = QUrl(m_server->url(u"/slow"_s));
        window->whatsnew_request.extra_ca_certificates = {m_ca};
        window->check_whatsnew();
        QTRY_VERIFY_WITH_TIMEOUT(asked, 5000);
        delete window;
        QTRY_VERIFY_WITH_TIMEOUT(m_server->answers_sent > sent, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(m_server->connections_closed > closed, 5000);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        m_server->on_request = {};
        QVERIFY(!load_seen_whatsnew().count(u"late"_s));
    }

    void the_window_checks_half_a_second_after_start() {
        m_server->answers["/start"] = make_answer("200 OK", {}, "{\"messageId\": \"start-1\"}");
        default_whatsnew_request().url = QUrl(m_server->url(u"/start"_s));
        default_whatsnew_request().extra_ca_certificates = {m_ca};
        QElapsedTimer clock;
        qint64 asked_after = -1;
        m_server->on_request = [&] {
            if (asked_after < 0) {
                asked_after = clock.elapsed();
            }
        };
        clock.start();
        OrganizerWindow window;
        bool shown = false;
        app_test::ModalAnswer answer([&](QWidget* modal) {
            shown = qobject_cast<WhatsNewDialog*>(modal) != nullptr;
            modal->close();
        });
        QTRY_VERIFY_WITH_TIMEOUT(shown, 5000);
        m_server->on_request = {};
        // A timer never fires early by more than its coarse margin (5 %): a check that came
        // sooner would be one the window started at once.
        QVERIFY2(asked_after >= 475, QByteArray::number(asked_after).constData());
        QVERIFY(load_seen_whatsnew().count(u"start-1"_s));
        default_whatsnew_request() = WhatsNewRequest{};
        default_whatsnew_request().url = QUrl(u"https://127.0.0.1:9/"_s);
    }
};

// Supplies main() with an application object and runs the slots. The .moc include below is needed
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestWhatsNew)
#include "test_whatsnew.moc"
