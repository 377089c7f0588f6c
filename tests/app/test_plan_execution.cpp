#include <QtTest>
class TestPlanExecution : public QObject {
    Q_OBJECT
};
QTEST_MAIN(TestPlanExecution)
#include "test_plan_execution.moc"
