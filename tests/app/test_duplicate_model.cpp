// The duplicates tab's model alone, under Qt's model tester: what its rows show through
// data() and what it signals as groups are listed, opened and closed, sorted, restaged,
// taken away by a plan and discarded.
#include "file_record.h"
#include "hashing.h"
#include "models/duplicate_model.h"
#include "models/item_roles.h"
#include "record_meta_types.h"
#include "views/duplicate_tree.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QFont>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

using Spans = QList<std::pair<int, int>>;

// 2001-09-09 at noon UTC: the same date in every time zone.
constexpr double MODIFIED = 1000036800.0;

engine::RecordPtr made(const std::string& path, std::uintmax_t size) {
    const std::size_t slash = path.rfind('/');
    return std::make_shared<engine::FileRecord>(path, path.substr(0, slash), path.substr(slash + 1),
                                                ".jpg", size, MODIFIED);
}

// A group of `paths`, each `size` bytes, under a digest made of `digit`.
engine::DuplicateGroups::value_type group_of(char digit, std::uintmax_t size,
                                             const std::vector<std::string>& paths) {
    engine::RecordList members;
    for (const std::string& path : paths) {
        members.push_back(made(path, size));
    }
    return {std::string(64, digit), members};
}

// Each row as it reads through data(): a group row as its first cell, a copy row as its
// path indented. Only copy rows carry a record under ROLE_RECORD.
QStringList shown(const QAbstractItemModel& model) {
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        const auto record = index.data(ROLE_RECORD).value<engine::RecordPtr>();
        rows << (record ? u"  "_s + model.index(row, 4).data().toString()
                        : index.data().toString());
    }
    return rows;
}

// The rows of each rowsInserted, rowsRemoved or dataChanged (top and bottom) seen by `spy`.
Spans spans(const QSignalSpy& spy) {
    Spans seen;
    for (const QList<QVariant>& arguments : spy) {
        if (arguments.at(0).canConvert<QModelIndex>() && arguments.at(0).toModelIndex().isValid()) {
            seen.append(
                {arguments.at(0).toModelIndex().row(), arguments.at(1).toModelIndex().row()});
        } else {
            seen.append({arguments.at(1).toInt(), arguments.at(2).toInt()});
        }
    }
    return seen;
}

// The rows the tree's selection ranges hold. Asking the selection whether a row is selected
// would not tell: it leaves out rows that can no longer be selected.
QList<int> rows_in_selection(const QAbstractItemView& tree) {
    QList<int> rows;
    for (const QItemSelectionRange& range : tree.selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            rows << row;
        }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

QString cell(const QAbstractItemModel& model, int row, int column) {
    return model.index(row, column).data().toString();
}

// Three groups in the order the pass found them: two copies of 10 bytes, three of 2048 and
// two of 2048, every group open.
struct Fixture {
    DuplicateModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
    engine::DuplicateGroups groups{group_of('a', 10, {"/r/b.jpg", "/r/A.jpg"}),
                                   group_of('b', 2048, {"/r/x/1.jpg", "/r/x/3.jpg", "/r/x/2.jpg"}),
                                   group_of('c', 2048, {"/r/y/1.jpg", "/r/y/2.jpg"})};

    Fixture() {
        std::vector<DuplicateModel::Group> listed;
        for (std::size_t found = 0; found < groups.size(); ++found) {
            listed.push_back(DuplicateModel::make_group(groups[found], found));
        }
        model.append_groups(std::move(listed));
    }

    engine::RecordPtr record(std::size_t group, std::size_t member) const {
        return groups[group].second[member];
    }
};

} // namespace

class TestDuplicateModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Groups are listed after those listed, in one insertion at the end, each open with its
    // copies in path order whatever the case.
    void groups_are_listed_with_their_copies() {
        DuplicateModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        const auto first = group_of('a', 10, {"/r/b.jpg", "/r/A.jpg"});
        const auto second = group_of('b', 2048, {"/r/x/1.jpg", "/r/x/3.jpg", "/r/x/2.jpg"});
        model.append_groups({});
        model.append_groups({DuplicateModel::make_group(first, 0)});
        model.append_groups({DuplicateModel::make_group(second, 1)});
        QCOMPARE(spans(inserted), (Spans{{0, 2}, {3, 6}}));
        QCOMPARE(shown(model),
                 (QStringList{u"2 copies / aaaaaaaaaaaa"_s, u"  /r/A.jpg"_s, u"  /r/b.jpg"_s,
                              u"3 copies / bbbbbbbbbbbb"_s, u"  /r/x/1.jpg"_s, u"  /r/x/2.jpg"_s,
                              u"  /r/x/3.jpg"_s}));
        QCOMPARE(model.head_count(), std::size_t{2});

        QStringList headers;
        for (int column = 0; column < model.columnCount(); ++column) {
            headers << model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        }
        QCOMPARE(headers, (QStringList{u"Exact duplicate group"_s, u"Action"_s, u"Size"_s,
                                       u"Modified"_s, u"Path"_s}));
        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column) {
            cells << cell(model, 4, column);
        }
        const QString date = QDateTime::fromSecsSinceEpoch(1000036800).toString(u"yyyy-MM-dd"_s);
        QCOMPARE(cells, (QStringList{u"1.jpg"_s, u"KEEP"_s, u"2.0 KB"_s, date, u"/r/x/1.jpg"_s}));
        QCOMPARE(model.index(4, 0).data(ROLE_RECORD).value<engine::RecordPtr>(), second.second[0]);
        // A group row: its copies and digest, the size of one copy, no record.
        QCOMPARE(cell(model, 3, DuplicateModel::SIZE_COLUMN), u"2.0 KB"_s);
        QCOMPARE(cell(model, 3, DuplicateModel::ACTION_COLUMN), QString());
        QVERIFY(!model.index(3, 0).data(ROLE_RECORD).isValid());
        QVERIFY(model.flags(model.index(3, 0)).testFlag(Qt::ItemIsSelectable));
        QVERIFY(model.flags(model.index(4, 0)).testFlag(Qt::ItemIsSelectable));
    }

    // Closing a group removes just its copy rows, opening it inserts them again.
    void groups_open_and_close() {
        Fixture f;
        QSignalSpy removed(&f.model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&f.model, &QAbstractItemModel::rowsInserted);
        f.model.set_expanded(1, false);
        QVERIFY(!f.model.expanded(1));
        f.model.set_expanded(1, false);
        QCOMPARE(spans(removed), (Spans{{4, 6}}));
        QCOMPARE(shown(f.model),
                 (QStringList{u"2 copies / aaaaaaaaaaaa"_s, u"  /r/A.jpg"_s, u"  /r/b.jpg"_s,
                              u"3 copies / bbbbbbbbbbbb"_s, u"2 copies / cccccccccccc"_s,
                              u"  /r/y/1.jpg"_s, u"  /r/y/2.jpg"_s}));
        QCOMPARE(f.model.end_of(3), 4);
        QCOMPARE(f.model.end_of(4), 7);
        QCOMPARE(f.model.row_of({1, 0}), -1);
        QCOMPARE(f.model.row_of({2, 1}), 6);

        f.model.set_expanded(1, true);
        QCOMPARE(spans(inserted), (Spans{{4, 6}}));
        QCOMPARE(f.model.row_of({1, 2}), 6);
        QCOMPARE(f.model.rowCount(), 10);
    }

    void sorting_orders_the_groups_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<Qt::SortOrder>("order");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<std::vector<std::uint32_t>>("moved");
        QTest::newRow("most copies first")
            << 0 << Qt::DescendingOrder << QStringList{u"b"_s, u"a"_s, u"c"_s}
            << std::vector<std::uint32_t>{1, 0, 2};
        QTest::newRow("fewest copies first, equal ones as found")
            << 0 << Qt::AscendingOrder << QStringList{u"a"_s, u"c"_s, u"b"_s}
            << std::vector<std::uint32_t>{0, 2, 1};
        QTest::newRow("largest first, equal ones as found")
            << DuplicateModel::SIZE_COLUMN << Qt::DescendingOrder
            << QStringList{u"b"_s, u"c"_s, u"a"_s} << std::vector<std::uint32_t>{2, 0, 1};
        QTest::newRow("smallest first")
            << DuplicateModel::SIZE_COLUMN << Qt::AscendingOrder
            << QStringList{u"a"_s, u"b"_s, u"c"_s} << std::vector<std::uint32_t>{0, 1, 2};
    }

    // A sort reorders the groups in one reset, each with its copies and whether it is open,
    // and says where each group went.
    void sorting_orders_the_groups() {
        QFETCH(int, column);
        QFETCH(Qt::SortOrder, order);
        QFETCH(QStringList, groups);
        QFETCH(std::vector<std::uint32_t>, moved);
        Fixture f;
        f.model.set_expanded(0, false);
        QSignalSpy reset(&f.model, &QAbstractItemModel::modelReset);
        QCOMPARE(f.model.sort_groups(column, order), moved);
        QCOMPARE(reset.count(), 1);
        QStringList listed;
        for (int row = 0; row < f.model.rowCount(); ++row) {
            if (f.model.is_head_row(row)) {
                listed << cell(f.model, row, 0).right(1);
            }
        }
        QCOMPARE(listed, groups);
        QVERIFY(!f.model.expanded(moved[0]));
        QCOMPARE(f.model.rowCount(), 8);
        QCOMPARE(f.model.record_at({moved[1], 2}),
                 f.record(1, 1)); // /r/x/3.jpg, third in path order
    }

    // A staging changes the Action column of the rows asked for, no more.
    void actions_change_in_the_action_column() {
        Fixture f;
        f.record(0, 0)->set_action(engine::Action::recycle);
        QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
        f.model.refresh_actions(1, 2);
        f.model.refresh_actions(8, 30);
        f.model.refresh_actions(11, 12);
        QCOMPARE(spans(changed), (Spans{{1, 2}, {8, 9}}));
        for (const int end : {0, 1}) {
            QCOMPARE(changed.front().at(end).toModelIndex().column(),
                     DuplicateModel::ACTION_COLUMN);
        }
        QCOMPARE(cell(f.model, 2, DuplicateModel::ACTION_COLUMN), u"RECYCLE"_s); // /r/b.jpg
        QCOMPARE(cell(f.model, 1, DuplicateModel::ACTION_COLUMN), u"KEEP"_s);
    }

    // A copy a run left in place shows its outcome, with the reason as the tooltip, until it
    // is restaged; a gone copy shows how it went, whatever the table says.
    void copies_left_in_place_show_their_outcome() {
        Fixture f;
        f.record(0, 0)->set_action(engine::Action::recycle);
        auto outcomes = std::make_shared<RunOutcomes>();
        (*outcomes)[f.record(0, 0).get()] = {u"BLOCKED"_s, u"No keeper."_s,
                                             engine::Action::recycle};
        (*outcomes)[f.record(2, 1).get()] = {u"COLLECTED"_s, QString(), engine::Action::keep};
        f.model.show_outcomes(outcomes);
        f.model.mark_gone({{f.record(2, 1).get(), u"DELETED"_s}});
        QCOMPARE(cell(f.model, 2, DuplicateModel::ACTION_COLUMN), u"BLOCKED"_s); // /r/b.jpg
        QCOMPARE(f.model.index(2, DuplicateModel::ACTION_COLUMN).data(Qt::ToolTipRole).toString(),
                 u"No keeper."_s);
        QCOMPARE(cell(f.model, 1, DuplicateModel::ACTION_COLUMN), u"KEEP"_s);
        QCOMPARE(cell(f.model, 9, DuplicateModel::ACTION_COLUMN), u"DELETED"_s);
        QVERIFY(f.model.flags(f.model.index(2, 0)).testFlag(Qt::ItemIsSelectable));
        f.record(0, 0)->set_action(engine::Action::keep);
        QCOMPARE(cell(f.model, 2, DuplicateModel::ACTION_COLUMN), u"KEEP"_s);
        QVERIFY(!f.model.index(2, DuplicateModel::ACTION_COLUMN).data(Qt::ToolTipRole).isValid());
    }

    // Copies a plan took away show its outcome, struck out, and can no longer be selected;
    // their group row still can.
    void removed_copies_show_their_outcome() {
        Fixture f;
        QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
        f.model.mark_gone({{f.record(0, 0).get(), u"RECYCLED"_s}});
        f.model.mark_gone({{f.record(2, 1).get(), u"DELETED"_s}});
        QCOMPARE(spans(changed), (Spans{{0, 9}, {0, 9}}));
        QCOMPARE(changed.front().at(1).toModelIndex().column(), DuplicateModel::COLUMN_COUNT - 1);
        QCOMPARE(cell(f.model, 2, DuplicateModel::ACTION_COLUMN), u"RECYCLED"_s);
        QCOMPARE(cell(f.model, 9, DuplicateModel::ACTION_COLUMN), u"DELETED"_s);
        QVERIFY(f.model.index(2, 0).data(Qt::FontRole).value<QFont>().strikeOut());
        QVERIFY(!f.model.index(1, 0).data(Qt::FontRole).isValid());
        QVERIFY(f.model.gone({0, 1}));
        QVERIFY(!f.model.gone({0, 0}));
        QVERIFY(!f.model.gone({0, -1}));
        QVERIFY(!f.model.flags(f.model.index(2, 0)).testFlag(Qt::ItemIsSelectable));
        QVERIFY(f.model.flags(f.model.index(1, 0)).testFlag(Qt::ItemIsSelectable));
        QVERIFY(f.model.flags(f.model.index(0, 0)).testFlag(Qt::ItemIsSelectable));
    }

    // The tree takes copies a plan took away out of its selection first, the other selected
    // rows staying selected.
    void the_tree_deselects_removed_copies() {
        Fixture f;
        DuplicateTree tree;
        tree.set_duplicate_model(&f.model);
        tree.setSelectionMode(QAbstractItemView::ExtendedSelection);
        tree.selectAll();
        tree.mark_gone({{f.record(0, 0).get(), u"RECYCLED"_s},
                        {f.record(1, 2).get(), u"DELETED"_s},
                        {f.record(1, 1).get(), u"DELETED"_s}});
        QCOMPARE(rows_in_selection(tree), (QList<int>{0, 1, 3, 4, 7, 8, 9}));
    }

    // A new scan takes every row out in one reset; what is listed next starts afresh.
    void taking_all_rows_resets_the_model() {
        Fixture f;
        f.model.mark_gone({{f.record(2, 0).get(), u"RECYCLED"_s}});
        QSignalSpy reset(&f.model, &QAbstractItemModel::modelReset);
        const std::unique_ptr<DuplicateModel::Discarded> discarded = f.model.take_all();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(f.model.rowCount(), 0);
        QCOMPARE(f.model.head_count(), std::size_t{0});
        QCOMPARE(discarded->groups.size(), std::size_t{3});
        QVERIFY(!discarded->free_some(1));
        QVERIFY(discarded->free_some(100));

        f.model.append_groups({DuplicateModel::make_group(f.groups[2], 0)});
        QCOMPARE(shown(f.model),
                 (QStringList{u"2 copies / cccccccccccc"_s, u"  /r/y/1.jpg"_s, u"  /r/y/2.jpg"_s}));
        QCOMPARE(cell(f.model, 1, DuplicateModel::ACTION_COLUMN), u"KEEP"_s);
        QVERIFY(f.model.flags(f.model.index(1, 0)).testFlag(Qt::ItemIsSelectable));
    }
};

QTEST_MAIN(TestDuplicateModel)
#include "test_duplicate_model.moc"
