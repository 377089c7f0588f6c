#include "file_record.h"
#include "models/path_filter.h"
#include "platform/qt_text.h"

#include <QStringList>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

// One filter text run over records in the order of their paths, as over the rows of the
// folder tree.
struct FilterCase {
    QString text;
    std::vector<std::string> paths;
    QStringList passing;
};

engine::RecordPtr record_at(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return std::make_shared<engine::FileRecord>(path, path.substr(0, slash), path.substr(slash + 1),
                                                ".jpg", 1, 0.0);
}

} // namespace

Q_DECLARE_METATYPE(FilterCase)

class TestPathFilter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void passes_the_paths_that_hold_the_text_data() {
        QTest::addColumn<FilterCase>("c");
        const std::vector<std::string> tree = {"/r/a.jpg", "/r/sub/c.jpg", "/r/sub/deeper/e.jpg",
                                               "/r/sub2/f.jpg"};
        QTest::newRow("in the name, any case")
            << FilterCase{.text = u"E.JPG"_s, .paths = tree, .passing = {u"/r/sub/deeper/e.jpg"_s}};
        QTest::newRow("in the folder: every file of it, not of a folder named alike")
            << FilterCase{.text = u"/SUB/"_s,
                          .paths = tree,
                          .passing = {u"/r/sub/c.jpg"_s, u"/r/sub/deeper/e.jpg"_s}};
        QTest::newRow("across folder and name, far into the folder") << FilterCase{
            .text = u"r/sub/deeper/e"_s, .paths = tree, .passing = {u"/r/sub/deeper/e.jpg"_s}};
        QTest::newRow("blank around the text")
            << FilterCase{.text = u"  sub2/F "_s, .paths = tree, .passing = {u"/r/sub2/f.jpg"_s}};
        QTest::newRow("blank: everything")
            << FilterCase{.text = u" \t "_s,
                          .paths = tree,
                          .passing = {u"/r/a.jpg"_s, u"/r/sub/c.jpg"_s, u"/r/sub/deeper/e.jpg"_s,
                                      u"/r/sub2/f.jpg"_s}};
        QTest::newRow("longer than every path")
            << FilterCase{.text = u"/r/sub/deeper/e.jpg and more"_s, .paths = tree, .passing = {}};
        // A folder that matched says nothing about the next one, nor it about a return to
        // the first.
        QTest::newRow("folders one after another")
            << FilterCase{.text = u"holiday"_s,
                          .paths = {"/p/holiday/1.jpg", "/p/holiday/2.jpg", "/p/work/3.jpg",
                                    "/p/holiday/4.jpg", "/p/work/holiday.jpg"},
                          .passing = {u"/p/holiday/1.jpg"_s, u"/p/holiday/2.jpg"_s,
                                      u"/p/holiday/4.jpg"_s, u"/p/work/holiday.jpg"_s}};
        QTest::newRow("full folding, text against path")
            << FilterCase{.text = u"STRASSE"_s,
                          .paths = {"/r/Stra\xc3\x9f"
                                    "e.jpg",
                                    "/r/Strase.jpg"},
                          .passing = {u"/r/Stra\u00dfe.jpg"_s}};
        QTest::newRow("full folding, path against text")
            << FilterCase{.text = u"stra\u00dfe/\u0130"_s,
                          .paths = {"/r/STRASSE/i\xcc\x87.jpg", "/r/STRASSE/i.jpg"},
                          .passing = {u"/r/STRASSE/i\u0307.jpg"_s}};
        // The mark is a character of the path, also at the start of a name.
        QTest::newRow("byte order mark starting a name")
            << FilterCase{.text = u"sub/\uFEFFMARK"_s,
                          .paths = {"/r/sub/\xEF\xBB\xBFmark.jpg", "/r/sub/mark.jpg"},
                          .passing = {u"/r/sub/\uFEFFmark.jpg"_s}};
        QTest::newRow("byte order mark not skipped")
            << FilterCase{.text = u"sub/mark"_s,
                          .paths = {"/r/sub/\xEF\xBB\xBFmark.jpg", "/r/sub/mark.jpg"},
                          .passing = {u"/r/sub/mark.jpg"_s}};
    }

    void passes_the_paths_that_hold_the_text() {
        QFETCH(FilterCase, c);
        PathFilter filter(c.text);
        QStringList passing;
        for (const std::string& path : c.paths) {
            if (filter.blank() || filter.matches(*record_at(path))) {
                passing << to_qstring(path);
            }
        }
        QCOMPARE(passing, c.passing);
    }
};

QTEST_APPLESS_MAIN(TestPathFilter)
#include "test_path_filter.moc"
