/*
 * Drives a Footer without a window around it and reads the state of its progress bar and cancel
 * button after each call. Runs and stagings share one bar, so the order of show_staging, show_run
 * and show_steps decides what it shows. A second test feeds 64-bit counts to a bar that holds only
 * int.
 */
#include "views/footer.h"

#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <limits>

// The footer alone: who owns the bar, and counts of any size on it.
class TestFooter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A run owns the bar: stagings in flight meanwhile leave it as the run set it, and once the
    // run ends the bar is theirs (busy) or goes.
    void a_run_owns_the_bar_while_it_lasts() {
        Footer footer;
        footer.show();
        QProgressBar* bar = footer.progress();

        footer.show_staging(true);
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->maximum(), 0); // busy
        QVERIFY(!footer.cancel_button()->isVisible());

        // The second flag tells whether stagings are in flight, which decides at the end of a run
        // whether the bar turns busy or goes.
        footer.show_run(true, true);
        footer.show_steps(3, 10);
        footer.show_staging(true);
        footer.show_staging(false);
        QVERIFY(bar->isVisible());
        QVERIFY(footer.cancel_button()->isVisible());
        QCOMPARE(bar->value(), 3);
        QCOMPARE(bar->maximum(), 10);

        footer.show_run(false, true);
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->maximum(), 0);
        QVERIFY(!footer.cancel_button()->isVisible());

        footer.show_staging(false);
        QVERIFY(!bar->isVisible());
        footer.show_run(true, false);
        footer.show_run(false, false);
        QVERIFY(!bar->isVisible());
        // Hidden, the bar is back at 0 of 100, so no busy state or old count is left.
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);
    }

    void counts_of_any_size_fit_the_bar_data() {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        // The braces widen to 64 bits before multiplying. The result, 6442450948, is even, so half
        // of it is exact.
        const qint64 beyond = qint64{std::numeric_limits<int>::max()} * 3 + 7;
        QTest::newRow("nothing yet: busy") << qint64{0} << qint64{0};
        QTest::newRow("small") << qint64{5} << qint64{10};
        QTest::newRow("all of int")
            << qint64{std::numeric_limits<int>::max()} << qint64{std::numeric_limits<int>::max()};
        QTest::newRow("beyond int, half done") << beyond / 2 << beyond;
        QTest::newRow("beyond int, done") << beyond << beyond;
    }

    void counts_of_any_size_fit_the_bar() {
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        Footer footer;
        footer.show_steps(done, total);
        const QProgressBar* bar = footer.progress();
        QCOMPARE(bar->minimum(), 0);
        if (total == 0) {
            // A maximum of 0 is Qt's busy bar; returning here also avoids dividing by zero below.
            QCOMPARE(bar->maximum(), 0);
            return;
        }
        QVERIFY(bar->maximum() > 0);
        // Compares fractions, since large counts must be scaled to fit int.
        const double shown = double(bar->value()) / bar->maximum();
        QVERIFY2(std::abs(shown - double(done) / double(total)) < 1e-6,
                 qPrintable(QString::number(shown)));
    }
};

QTEST_MAIN(TestFooter)
#include "test_footer.moc"
