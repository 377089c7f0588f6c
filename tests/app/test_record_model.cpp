// The folder tree's model alone, under Qt's model tester: what its rows show through data()
// and what it signals as batches arrive, folders open and close, files are sorted, actions
// change, a plan takes files away and a new scan empties it.
#include "file_record.h"
#include "models/item_roles.h"
#include "models/record_model.h"
#include "models/record_order.h"
#include "record_meta_types.h"
#include "views/record_tree.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QDateTime>
#include <QFont>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

using Spans = QList<std::pair<int, int>>;

// 2001-09-09 at noon UTC: the same date in every time zone.
constexpr double MODIFIED = 1000036800.0;

engine::RecordPtr made(const std::string& folder, const std::string& name,
                       std::uintmax_t size = 10) {
    return std::make_shared<engine::FileRecord>(folder + "/" + name, folder, name,
                                                name.substr(name.rfind('.')), size, MODIFIED);
}

// Each row as it reads through data(): a folder row as its path, a file row as its name
// indented. A file row carries its record under ROLE_RECORD and a folder row its path
// under ROLE_FOLDER, never the other way round.
QStringList shown(const QAbstractItemModel& model) {
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        const QVariant folder = index.data(ROLE_FOLDER);
        const auto record = index.data(ROLE_RECORD).value<engine::RecordPtr>();
        if (folder.isValid() == (record != nullptr)) {
            return {u"row %1 is neither a folder nor a file row"_s.arg(row)};
        }
        rows << (record ? u"  "_s + index.data().toString() : folder.toString());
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

int row_named(const QAbstractItemModel& model, const QString& name) {
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.index(row, 0).data(ROLE_RECORD).isValid() &&
            model.index(row, 0).data().toString() == name) {
            return row;
        }
    }
    return -1;
}

QString cell(const QAbstractItemModel& model, int row, int column) {
    return model.index(row, column).data().toString();
}

// /r/a holds b.jpg (30 bytes), A.png (10) and c.gif (20); /r/b holds e.jpg and d.jpg (5
// each), in that scan order; every folder open.
struct Fixture {
    RecordModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
    engine::RecordList records{made("/r/a", "b.jpg", 30), made("/r/a", "A.png", 10),
                               made("/r/a", "c.gif", 20), made("/r/b", "e.jpg", 5),
                               made("/r/b", "d.jpg", 5)};

    Fixture() {
        model.add_records(records);
        model.expand_all();
    }
};

// Sorts as the browse tab does, the sort's thread left out.
void sort(RecordModel& model, int column, Qt::SortOrder order) {
    model.set_row_sort(RowSort{.column = column, .order = order});
    model.apply_sort(order_folders(model.take_sort_request()));
}

} // namespace

class TestRecordModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A batch's files of a known folder go in at the end of that folder's rows, one insertion
    // per folder; new folders come at the end, closed.
    void batches_insert_their_rows_where_their_folders_are() {
        RecordModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        model.add_records({made("/r/a", "x.jpg"), made("/r/a", "y.jpg"), made("/r/b", "z.jpg")});
        QCOMPARE(shown(model), (QStringList{u"/r/a"_s, u"/r/b"_s}));
        QCOMPARE(spans(inserted), (Spans{{0, 1}}));
        QCOMPARE(model.head_count(), std::size_t{2});

        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.expand_all();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(shown(model),
                 (QStringList{u"/r/a"_s, u"  x.jpg"_s, u"  y.jpg"_s, u"/r/b"_s, u"  z.jpg"_s}));

        inserted.clear();
        model.add_records({made("/r/b", "u.jpg"), made("/r/c", "v.jpg"), made("/r/a", "w.jpg"),
                           made("/r/b", "t.jpg")});
        QCOMPARE(shown(model),
                 (QStringList{u"/r/a"_s, u"  x.jpg"_s, u"  y.jpg"_s, u"  w.jpg"_s, u"/r/b"_s,
                              u"  z.jpg"_s, u"  u.jpg"_s, u"  t.jpg"_s, u"/r/c"_s}));
        QCOMPARE(spans(inserted), (Spans{{5, 6}, {3, 3}, {8, 8}}));
    }

    // Once a new scan began with a filter text, its batches come in matched against it: a
    // file it hides gets no row, nor a folder without a file it keeps, and a hidden folder
    // shows again with the files it keeps only; a folder row stands for those. The next
    // text ends that.
    void batches_after_a_filtered_start_come_in_matched() {
        Fixture f;
        f.model.begin_filter(u".jpg"_s);
        QVERIFY(f.model.filter_step(std::chrono::seconds(10)));
        f.model.apply_filter();
        const std::unique_ptr<RecordModel::Discarded> discarded = f.model.take_all();
        f.model.add_records({made("/s/a", "x.png"), made("/s/b", "y.jpg")});
        QCOMPARE(shown(f.model), (QStringList{u"/s/b"_s}));
        f.model.expand_all();
        QCOMPARE(shown(f.model), (QStringList{u"/s/b"_s, u"  y.jpg"_s}));

        QSignalSpy inserted(&f.model, &QAbstractItemModel::rowsInserted);
        f.model.add_records({made("/s/a", "w.gif"), made("/s/b", "v.gif"), made("/s/b", "u.jpg"),
                             made("/s/a", "t.jpg"), made("/s/c", "s.gif")});
        QCOMPARE(shown(f.model),
                 (QStringList{u"/s/a"_s, u"  t.jpg"_s, u"/s/b"_s, u"  y.jpg"_s, u"  u.jpg"_s}));
        QCOMPARE(spans(inserted), (Spans{{0, 1}, {4, 4}}));
        QVERIFY(f.model.hidden({2, -1}));
        inserted.clear();
        f.model.add_records({made("/s/c", "q.gif"), made("/s/b", "p.gif")});
        QCOMPARE(shown(f.model).size(), 5);
        QCOMPARE(inserted.count(), 0);
        QVERIFY(f.model.hidden({2, -1}));
        QStringList staged;
        for (const engine::RecordPtr& record : f.model.records_of_rows({{0, 0}, {2, 2}})) {
            staged << QString::fromUtf8(record->name());
        }
        QCOMPARE(staged, (QStringList{u"t.jpg"_s, u"y.jpg"_s, u"u.jpg"_s}));

        f.model.begin_filter(QString());
        QVERIFY(f.model.filter_step(std::chrono::seconds(10)));
        f.model.apply_filter();
        f.model.begin_filter(u"jpg"_s);
        f.model.add_records({made("/s/c", "r.png")});
        QVERIFY(!f.model.hidden({2, 2}));
    }

    // A file row's cells and a folder row's, through data() with the roles the views ask.
    void rows_show_their_records() {
        RecordModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        const engine::RecordPtr photo = made("/r/a", "photo.jpeg", 2048);
        const auto cloud = std::make_shared<engine::FileRecord>(
            "/r/a/cloud.jpg", "/r/a", "cloud.jpg", ".jpg", 10, MODIFIED, 0.0,
            engine::FileIdentity{}, engine::Presence::online_only);
        model.add_records({photo, cloud});
        model.expand_all();
        QStringList headers;
        for (int column = 0; column < model.columnCount(); ++column) {
            headers << model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        }
        QCOMPARE(headers, (QStringList{u"Name"_s, u"Action"_s, u"Type"_s, u"Size"_s, u"Modified"_s,
                                       u"Duplicate"_s}));

        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column) {
            cells << cell(model, 1, column);
        }
        const QString date = QDateTime::fromSecsSinceEpoch(1000036800).toString(u"yyyy-MM-dd"_s);
        QCOMPARE(cells, (QStringList{u"photo.jpeg"_s, u"KEEP"_s, u"JPEG"_s, u"2.0 KB"_s, date,
                                     QString()}));
        QCOMPARE(model.index(1, 0).data(ROLE_RECORD).value<engine::RecordPtr>(), photo);
        QVERIFY(model.flags(model.index(1, 0)).testFlag(Qt::ItemIsSelectable));
        QVERIFY(model.index(2, RecordModel::DUPLICATE_COLUMN).data(Qt::ToolTipRole).isValid());
        QVERIFY(!model.index(1, RecordModel::DUPLICATE_COLUMN).data(Qt::ToolTipRole).isValid());

        // The folder row: its path, bold, in the first cell only.
        QCOMPARE(cell(model, 0, 0), u"/r/a"_s);
        QVERIFY(model.index(0, 0).data(Qt::FontRole).value<QFont>().bold());
        QVERIFY(!model.index(0, 1).data().isValid());
        QVERIFY(model.flags(model.index(0, 0)).testFlag(Qt::ItemIsSelectable));

        // Copy counts show once the pass is done, in one change of their column.
        photo->set_duplicate("group", 3);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.set_duplicates_shown(true);
        QCOMPARE(cell(model, 1, RecordModel::DUPLICATE_COLUMN), u"3"_s);
        QCOMPARE(spans(changed), (Spans{{0, 2}}));
        QCOMPARE(changed.front().at(0).toModelIndex().column(), RecordModel::DUPLICATE_COLUMN);
        QCOMPARE(changed.front().at(1).toModelIndex().column(), RecordModel::DUPLICATE_COLUMN);
    }

    // Closing a folder removes just its file rows, opening it inserts them again; a folder
    // the filter hides keeps the state it is given for when it shows again.
    void folders_open_and_close() {
        Fixture f;
        QSignalSpy removed(&f.model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&f.model, &QAbstractItemModel::rowsInserted);
        f.model.set_expanded(0, false);
        QVERIFY(!f.model.expanded(0));
        f.model.set_expanded(0, false);
        QCOMPARE(spans(removed), (Spans{{1, 3}}));
        QCOMPARE(shown(f.model), (QStringList{u"/r/a"_s, u"/r/b"_s, u"  e.jpg"_s, u"  d.jpg"_s}));
        QCOMPARE(f.model.end_of(0), 1);
        QCOMPARE(f.model.end_of(1), 4);
        QCOMPARE(f.model.row_of({0, 1}), -1);

        f.model.set_expanded(0, true);
        QCOMPARE(spans(inserted), (Spans{{1, 3}}));
        QCOMPARE(shown(f.model), (QStringList{u"/r/a"_s, u"  b.jpg"_s, u"  A.png"_s, u"  c.gif"_s,
                                              u"/r/b"_s, u"  e.jpg"_s, u"  d.jpg"_s}));
        QCOMPARE(f.model.row_of({1, 1}), 6);

        // Hidden by the filter, /r/b closes without a row to remove, and shows closed.
        f.model.begin_filter(u"/r/a/"_s);
        QVERIFY(f.model.filter_step(std::chrono::seconds(10)));
        QSignalSpy reset(&f.model, &QAbstractItemModel::modelReset);
        f.model.apply_filter();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(shown(f.model),
                 (QStringList{u"/r/a"_s, u"  b.jpg"_s, u"  A.png"_s, u"  c.gif"_s}));
        QVERIFY(f.model.hidden({1, -1}));
        removed.clear();
        f.model.set_expanded(1, false);
        QCOMPARE(removed.count(), 0);
        f.model.begin_filter(QString());
        QVERIFY(f.model.filter_step(std::chrono::seconds(10)));
        f.model.apply_filter();
        QCOMPARE(shown(f.model),
                 (QStringList{u"/r/a"_s, u"  b.jpg"_s, u"  A.png"_s, u"  c.gif"_s, u"/r/b"_s}));
    }

    void sorting_orders_the_files_within_each_folder_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<Qt::SortOrder>("order");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("by name, case folded")
            << 0 << Qt::AscendingOrder
            << QStringList{u"/r/a"_s, u"  A.png"_s, u"  b.jpg"_s, u"  c.gif"_s,
                           u"/r/b"_s, u"  d.jpg"_s, u"  e.jpg"_s};
        QTest::newRow("by size, equal sizes in scan order")
            << 3 << Qt::AscendingOrder
            << QStringList{u"/r/a"_s, u"  A.png"_s, u"  c.gif"_s, u"  b.jpg"_s,
                           u"/r/b"_s, u"  e.jpg"_s, u"  d.jpg"_s};
        QTest::newRow("by size down, equal sizes still in scan order")
            << 3 << Qt::DescendingOrder
            << QStringList{u"/r/a"_s, u"  b.jpg"_s, u"  c.gif"_s, u"  A.png"_s,
                           u"/r/b"_s, u"  e.jpg"_s, u"  d.jpg"_s};
        QTest::newRow("in scan order")
            << RowSort::SCAN_ORDER << Qt::AscendingOrder
            << QStringList{u"/r/a"_s, u"  b.jpg"_s, u"  A.png"_s, u"  c.gif"_s,
                           u"/r/b"_s, u"  e.jpg"_s, u"  d.jpg"_s};
    }

    // A sort shows in one reset, and says where each file went.
    void sorting_orders_the_files_within_each_folder() {
        QFETCH(int, column);
        QFETCH(Qt::SortOrder, order);
        QFETCH(QStringList, rows);
        Fixture f;
        sort(f.model, 0, Qt::DescendingOrder); // from another order than scan order
        f.model.set_row_sort(RowSort{.column = column, .order = order});
        QVERIFY(f.model.sort_pending());
        const SortOutcome outcome = order_folders(f.model.take_sort_request());
        QVERIFY(!f.model.sort_pending());
        QVERIFY(f.model.sort_current(outcome));
        QSignalSpy reset(&f.model, &QAbstractItemModel::modelReset);
        const RecordModel::PlaceMoves moves = f.model.apply_sort(outcome);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(shown(f.model), rows);
        // Where A.png stood before (last in /r/a by name down) went where it stands now.
        const int now = row_named(f.model, u"A.png"_s);
        QCOMPARE(f.model.row_of(moves.moved({0, 2})), now);
    }

    // An outcome sorted for an earlier sort or an earlier scan changes nothing; files that
    // arrive in a sorted folder come in sorted among their own, and the folder is to be
    // sorted again.
    void sorts_keep_to_the_current_order_and_rows() {
        Fixture f;
        f.model.set_row_sort(RowSort{.column = 0, .order = Qt::AscendingOrder});
        const SortOutcome by_name = order_folders(f.model.take_sort_request());
        f.model.set_row_sort(RowSort{.column = 3, .order = Qt::AscendingOrder});
        QVERIFY(!f.model.sort_current(by_name));
        QSignalSpy reset(&f.model, &QAbstractItemModel::modelReset);
        QVERIFY(f.model.apply_sort(by_name).of_folder.empty());
        QCOMPARE(reset.count(), 0);
        f.model.apply_sort(order_folders(f.model.take_sort_request()));

        // A file the filter hides stays hidden through a sort that moves it.
        f.model.begin_filter(u".jpg"_s);
        QVERIFY(f.model.filter_step(std::chrono::seconds(10)));
        f.model.apply_filter();
        sort(f.model, 3, Qt::DescendingOrder);
        QCOMPARE(shown(f.model),
                 (QStringList{u"/r/a"_s, u"  b.jpg"_s, u"/r/b"_s, u"  e.jpg"_s, u"  d.jpg"_s}));
        f.model.begin_filter(QString());
        QVERIFY(f.model.filter_step(std::chrono::seconds(10)));
        f.model.apply_filter();
        sort(f.model, 3, Qt::AscendingOrder);

        QSignalSpy inserted(&f.model, &QAbstractItemModel::rowsInserted);
        f.model.add_records({made("/r/a", "big.jpg", 90), made("/r/a", "small.jpg", 1)});
        QCOMPARE(shown(f.model),
                 (QStringList{u"/r/a"_s, u"  A.png"_s, u"  c.gif"_s, u"  b.jpg"_s, u"  small.jpg"_s,
                              u"  big.jpg"_s, u"/r/b"_s, u"  e.jpg"_s, u"  d.jpg"_s}));
        QCOMPARE(spans(inserted), (Spans{{4, 5}}));
        QVERIFY(f.model.sort_pending());
        f.model.apply_sort(order_folders(f.model.take_sort_request()));
        QCOMPARE(shown(f.model),
                 (QStringList{u"/r/a"_s, u"  small.jpg"_s, u"  A.png"_s, u"  c.gif"_s, u"  b.jpg"_s,
                              u"  big.jpg"_s, u"/r/b"_s, u"  e.jpg"_s, u"  d.jpg"_s}));
    }

    // A staging changes the Action column of the rows asked for, no more, and the rows show
    // the new action in its colour.
    void actions_change_in_the_action_column() {
        Fixture f;
        f.records[1]->set_action(engine::Action::recycle);
        f.records[2]->set_action(engine::Action::collect);
        QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
        f.model.refresh_actions(-4, 3);
        QCOMPARE(spans(changed), (Spans{{0, 3}}));
        for (const int end : {0, 1}) {
            QCOMPARE(changed.front().at(end).toModelIndex().column(), RecordModel::ACTION_COLUMN);
        }
        QCOMPARE(cell(f.model, 2, RecordModel::ACTION_COLUMN), u"RECYCLE"_s);
        QCOMPARE(cell(f.model, 3, RecordModel::ACTION_COLUMN), u"COLLECT"_s);
        QVERIFY(f.model.index(2, RecordModel::ACTION_COLUMN).data(Qt::ForegroundRole) !=
                f.model.index(1, RecordModel::ACTION_COLUMN).data(Qt::ForegroundRole));

        changed.clear();
        f.model.refresh_actions(5, 40);
        f.model.refresh_actions(9, 12);
        QCOMPARE(spans(changed), (Spans{{5, 6}}));
    }

    // Files a plan took away show its outcome, greyed and struck out, and can no longer be
    // selected nor stand for anything in a staging; their folder still can.
    void removed_files_show_their_outcome() {
        Fixture f;
        QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
        f.model.mark_gone({});
        QCOMPARE(changed.count(), 0);
        f.model.mark_gone(
            {{f.records[1].get(), u"RECYCLED"_s}, {f.records[4].get(), u"DELETED"_s}});
        QCOMPARE(spans(changed), (Spans{{0, 6}}));
        QCOMPARE(changed.front().at(1).toModelIndex().column(), RecordModel::COLUMN_COUNT - 1);
        QCOMPARE(cell(f.model, 2, RecordModel::ACTION_COLUMN), u"RECYCLED"_s);
        QCOMPARE(cell(f.model, 6, RecordModel::ACTION_COLUMN), u"DELETED"_s);
        QCOMPARE(cell(f.model, 1, RecordModel::ACTION_COLUMN), u"KEEP"_s);
        QVERIFY(f.model.index(2, 0).data(Qt::FontRole).value<QFont>().strikeOut());
        QVERIFY(!f.model.index(1, 0).data(Qt::FontRole).value<QFont>().strikeOut());
        QCOMPARE(f.model.index(2, 3).data(Qt::ForegroundRole),
                 f.model.index(6, 3).data(Qt::ForegroundRole));
        QVERIFY(f.model.index(2, 3).data(Qt::ForegroundRole) !=
                f.model.index(1, 3).data(Qt::ForegroundRole));
        for (const int row : {0, 1, 3, 4, 5}) {
            QVERIFY2(f.model.flags(f.model.index(row, 0)).testFlag(Qt::ItemIsSelectable),
                     qPrintable(QString::number(row)));
        }
        for (const int row : {2, 6}) {
            QVERIFY2(!f.model.flags(f.model.index(row, 0)).testFlag(Qt::ItemIsSelectable),
                     qPrintable(QString::number(row)));
        }
        // The first folder's row stands for its two files left, the gone row for nothing.
        const engine::RecordList taken = f.model.records_of_rows({{0, 0}, {6, 6}});
        QCOMPARE(taken, (engine::RecordList{f.records[0], f.records[2]}));
        // Under a filter, for those of them that the filter keeps.
        f.model.begin_filter(u".jpg"_s);
        QVERIFY(f.model.filter_step(std::chrono::seconds(10)));
        f.model.apply_filter();
        QCOMPARE(f.model.records_of_rows({{0, 0}}), engine::RecordList{f.records[0]});
    }

    // Files a run left in place show its outcome in the action column, with the reason as
    // the tooltip, while they keep the action the run left them with; restaged, they show
    // their action again. They stay selectable and stand for themselves in a staging.
    void files_left_in_place_show_their_outcome() {
        Fixture f;
        f.records[1]->set_action(engine::Action::recycle);
        f.records[2]->set_action(engine::Action::delete_);
        auto outcomes = std::make_shared<RunOutcomes>();
        f.model.show_outcomes(outcomes);
        QCOMPARE(cell(f.model, 2, RecordModel::ACTION_COLUMN), u"RECYCLE"_s);
        (*outcomes)[f.records[0].get()] = {u"COLLECTED"_s, QString(), engine::Action::keep};
        (*outcomes)[f.records[1].get()] = {u"BLOCKED"_s, u"No keeper."_s, engine::Action::recycle};
        // Restaged while the run went on.
        (*outcomes)[f.records[2].get()] = {u"FAILED"_s, u"Gone."_s, engine::Action::collect};
        const auto tooltip = [&f](int row) {
            return f.model.index(row, RecordModel::ACTION_COLUMN).data(Qt::ToolTipRole);
        };
        QCOMPARE(cell(f.model, 1, RecordModel::ACTION_COLUMN), u"COLLECTED"_s);
        QVERIFY(!tooltip(1).isValid());
        QCOMPARE(cell(f.model, 2, RecordModel::ACTION_COLUMN), u"BLOCKED"_s);
        QCOMPARE(tooltip(2).toString(), u"No keeper."_s);
        QCOMPARE(cell(f.model, 3, RecordModel::ACTION_COLUMN), u"DELETE"_s);
        QVERIFY(!tooltip(3).isValid());
        QCOMPARE(cell(f.model, 2, 0), u"A.png"_s);
        QVERIFY(!f.model.index(2, 0).data(Qt::FontRole).value<QFont>().strikeOut());
        QVERIFY(f.model.flags(f.model.index(2, 0)).testFlag(Qt::ItemIsSelectable));
        QCOMPARE(f.model.records_of_rows({{2, 2}}), engine::RecordList{f.records[1]});

        f.records[1]->set_action(engine::Action::delete_);
        QCOMPARE(cell(f.model, 2, RecordModel::ACTION_COLUMN), u"DELETE"_s);
        QVERIFY(!tooltip(2).isValid());
    }

    // The tree takes rows whose files a plan took away out of its selection first, the
    // other selected rows staying selected.
    void the_tree_deselects_removed_rows() {
        RecordModel model;
        RecordTree tree;
        model.add_records({made("/r/a", "x.jpg"), made("/r/a", "y.jpg"), made("/r/a", "z.jpg"),
                           made("/r/b", "w.jpg")});
        model.expand_all();
        tree.set_record_model(&model);
        tree.setSelectionMode(QAbstractItemView::ExtendedSelection);
        tree.selectAll();
        const engine::RecordPtr y = model.record_at({0, 1});
        const engine::RecordPtr w = model.record_at({1, 0});
        tree.mark_gone({{y.get(), u"RECYCLED"_s}, {w.get(), u"DELETED"_s}});
        QCOMPARE(rows_in_selection(tree), (QList<int>{0, 1, 3, 4}));
        QCOMPARE(cell(model, 2, RecordModel::ACTION_COLUMN), u"RECYCLED"_s);
    }

    // A new scan takes every row out in one reset; the next scan's folders start afresh.
    void taking_all_rows_resets_the_model() {
        Fixture f;
        f.model.mark_gone({{f.records[0].get(), u"RECYCLED"_s}});
        QSignalSpy reset(&f.model, &QAbstractItemModel::modelReset);
        const std::unique_ptr<RecordModel::Discarded> discarded = f.model.take_all();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(f.model.rowCount(), 0);
        QCOMPARE(f.model.head_count(), std::size_t{0});
        QCOMPARE(discarded->folders.size(), std::size_t{2});
        QVERIFY(!discarded->free_some(1));
        QVERIFY(discarded->free_some(100));

        const engine::RecordPtr again = made("/r/b", "e.jpg", 5);
        f.model.add_records({again});
        f.model.expand_all();
        QCOMPARE(shown(f.model), (QStringList{u"/r/b"_s, u"  e.jpg"_s}));
        QCOMPARE(f.model.record_at({0, 0}), again);
        QVERIFY(f.model.flags(f.model.index(1, 0)).testFlag(Qt::ItemIsSelectable));
    }
};

QTEST_MAIN(TestRecordModel)
#include "test_record_model.moc"
