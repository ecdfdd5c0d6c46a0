// The timing checks of schedule.h on made-up times: what they let pass and
// what they refuse.

#include "schedule.h"

#include <QtTest>

using Times = QVector<qint64>;

class TestSchedule : public QObject
{
    Q_OBJECT

private slots:
    void probeSchedule_data();
    void probeSchedule();
    void closeDelay_data();
    void closeDelay();
};

void TestSchedule::probeSchedule_data()
{
    QTest::addColumn<qint64>("start");
    QTest::addColumn<Times>("times");
    QTest::addColumn<QString>("problem"); // empty: passes; else part of the message

    QTest::newRow("on schedule") << qint64(1000) << Times { 4000, 7000, 10000 } << QString();
    QTest::newRow("one probe") << qint64(0) << Times { 3000 } << QString();
    QTest::newRow("slow start") << qint64(0) << Times { 5400, 8400, 11400 } << QString();
    QTest::newRow("coarse timer early") << qint64(0) << Times { 2850, 5850, 8850 } << QString();
    // Measured: the second shot moved towards a 500 ms boundary once more.
    QTest::newRow("coarse timer settling early")
        << qint64(0) << Times { 2853, 5761, 8769, 11771 } << QString();
    QTest::newRow("one probe 1500 ms late") << qint64(0) << Times { 3000, 7500, 9000 } << QString();
    QTest::newRow("first probe 1500 ms late")
        << qint64(0) << Times { 4500, 6000, 9000 } << QString();
    QTest::newRow("last probe 1500 ms late")
        << qint64(0) << Times { 3000, 6000, 10500 } << QString();

    QTest::newRow("none") << qint64(0) << Times {} << QStringLiteral("no probe");
    QTest::newRow("at start") << qint64(1000) << Times { 1000, 4000, 7000 }
                              << QStringLiteral("first one 0 ms after the start");
    QTest::newRow("too early") << qint64(0) << Times { 2650, 5650, 8650 }
                               << QStringLiteral("first one 2650 ms after the start");
    QTest::newRow("too late") << qint64(0) << Times { 5600, 8600 }
                              << QStringLiteral("first one 5600 ms after the start");
    QTest::newRow("every 2000 ms, two probes")
        << qint64(0) << Times { 2000, 4000 } << QStringLiteral("first one 1000 ms after the start");
    QTest::newRow("every 2000 ms") << qint64(0) << Times { 2000, 4000, 6000 }
                                   << QStringLiteral("first one 0 ms after the start");
    QTest::newRow("every 2800 ms") << qint64(0) << Times { 2800, 5600, 8400 }
                                   << QStringLiteral("first one 2400 ms after the start");
    QTest::newRow("every 4000 ms") << qint64(0) << Times { 4000, 8000, 12000 }
                                   << QStringLiteral("probe 2 at 12000 ms after the start is "
                                                     "2000 ms behind");
    QTest::newRow("one probe 1900 ms late")
        << qint64(0) << Times { 3000, 7900, 9000 }
        << QStringLiteral("probe 1 at 7900 ms after the start is 1900 ms behind");
    QTest::newRow("one missing") << qint64(0) << Times { 3000, 9000, 12000 }
                                 << QStringLiteral("probe 1 at 9000 ms after the start is 3000 ms");
    QTest::newRow("two at a time") << qint64(0) << Times { 3000, 3001, 6000, 6001 }
                                   << QStringLiteral("first one -2999 ms after the start");
    QTest::newRow("out of order") << qint64(0) << Times { 3000, 6000, 5000 }
                                  << QStringLiteral("probe 2 at 5000 ms comes before probe 1");
}

void TestSchedule::probeSchedule()
{
    QFETCH(qint64, start);
    QFETCH(Times, times);
    QFETCH(QString, problem);

    const QString found = kestrixtest::probeScheduleProblem(start, times);
    if (problem.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found));
    else
        QVERIFY2(found.contains(problem), qPrintable(found));
}

void TestSchedule::closeDelay_data()
{
    QTest::addColumn<qint64>("answered");
    QTest::addColumn<qint64>("closed");
    QTest::addColumn<bool>("fits");

    QTest::newRow("3000 ms") << qint64(500) << qint64(3500) << true;
    QTest::newRow("lowest") << qint64(500) << qint64(3300) << true;
    QTest::newRow("too soon") << qint64(500) << qint64(3299) << false;
    QTest::newRow("highest") << qint64(500) << qint64(4999) << true;
    QTest::newRow("too late") << qint64(500) << qint64(5000) << false;
    QTest::newRow("before the answer") << qint64(3500) << qint64(500) << false;
}

void TestSchedule::closeDelay()
{
    QFETCH(qint64, answered);
    QFETCH(qint64, closed);
    QFETCH(bool, fits);

    const QString found = kestrixtest::closeDelayProblem(answered, closed, 2800, 4500);
    QCOMPARE(found.isEmpty(), fits);
    if (!fits)
        QVERIFY2(found.contains(QString::number(closed - answered)), qPrintable(found));
}

QTEST_APPLESS_MAIN(TestSchedule)
#include "tst_schedule.moc"
