// The timing checks of schedule.h on made-up times: what they let pass and
// what they refuse.

#include "schedule.h"

#include <QtTest>

using Times = QVector<qint64>;

// Holds given as from, to, from, to, ...
static kestrixtest::Holds holdsOf(const Times &t)
{
    kestrixtest::Holds holds;
    // The loop test k + 1 < size reads the list two at a time and drops a trailing unpaired time,
    // so { 400, 1200, 5000 } gives only the hold 400..1200.
    for (int k = 0; k + 1 < t.size(); k += 2)
        holds.append({ t[k], t[k + 1] });
    return holds;
}

// Data-driven QtTest case: each _data slot fills a table of rows, and QtTest then runs the
// matching slot once per row, with the values fetched by column name.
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
    // Every row below streams its five values in this column order, so a new column must be
    // appended to each row in the same place.
    QTest::addColumn<qint64>("start");
    QTest::addColumn<Times>("times");
    QTest::addColumn<QString>("problem"); // empty: passes; else part of the message
    QTest::addColumn<Times>("held"); // when the test held the program stopped
    QTest::addColumn<qint64>("made"); // the window was made by then; 0: not known

    // Passing rows. Probes are meant to be 3000 ms apart; here they are 3000, 6000 and 9000 ms
    // after a start at 1000.
    QTest::newRow("on schedule") << qint64(1000) << Times { 4000, 7000, 10000 } << QString()
                                 << Times {} << qint64(0);
    QTest::newRow("one probe") << qint64(0) << Times { 3000 } << QString() << Times {} << qint64(0);
    QTest::newRow("slow start") << qint64(0) << Times { 5400, 8400, 11400 } << QString() << Times {}
                                << qint64(0);
    QTest::newRow("coarse timer early")
        << qint64(0) << Times { 2850, 5850, 8850 } << QString() << Times {} << qint64(0);
    // Measured: the second shot moved towards a 500 ms boundary once more.
    QTest::newRow("coarse timer settling early")
        << qint64(0) << Times { 2853, 5761, 8769, 11771 } << QString() << Times {} << qint64(0);
    // Lateness is counted from the first probe plus 3000 ms per step, so 7500 is 1500 ms behind
    // its 6000 slot and passes, while the row with 1900 ms behind fails.
    QTest::newRow("one probe 1500 ms late")
        << qint64(0) << Times { 3000, 7500, 9000 } << QString() << Times {} << qint64(0);
    QTest::newRow("first probe 1500 ms late")
        << qint64(0) << Times { 4500, 6000, 9000 } << QString() << Times {} << qint64(0);
    QTest::newRow("last probe 1500 ms late")
        << qint64(0) << Times { 3000, 6000, 10500 } << QString() << Times {} << qint64(0);

    // Failing rows: each expected text only has to be contained in the returned message.
    QTest::newRow("none") << qint64(0) << Times {} << QStringLiteral("no probe") << Times {}
                          << qint64(0);
    QTest::newRow("at start") << qint64(1000) << Times { 1000, 4000, 7000 }
                              << QStringLiteral("first one 0 ms after the start") << Times {}
                              << qint64(0);
    QTest::newRow("too early") << qint64(0) << Times { 2650, 5650, 8650 }
                               << QStringLiteral("first one 2650 ms after the start") << Times {}
                               << qint64(0);
    QTest::newRow("too late") << qint64(0) << Times { 5600, 8600 }
                              << QStringLiteral("first one 5600 ms after the start") << Times {}
                              << qint64(0);
    // The start offset in these messages is the last probe minus 3000 ms per earlier step: here
    // 4000 - 3000 = 1000, and in the 2800 ms row 8400 - 2 × 3000 = 2400.
    QTest::newRow("every 2000 ms, two probes")
        << qint64(0) << Times { 2000, 4000 } << QStringLiteral("first one 1000 ms after the start")
        << Times {} << qint64(0);
    QTest::newRow("every 2000 ms")
        << qint64(0) << Times { 2000, 4000, 6000 }
        << QStringLiteral("first one 0 ms after the start") << Times {} << qint64(0);
    QTest::newRow("every 2800 ms")
        << qint64(0) << Times { 2800, 5600, 8400 }
        << QStringLiteral("first one 2400 ms after the start") << Times {} << qint64(0);
    // Probe 1 at 8000 is only 1000 ms behind its 7000 slot and passes; probe 2 at 12000 is 2000 ms
    // behind 10000.
    QTest::newRow("every 4000 ms") << qint64(0) << Times { 4000, 8000, 12000 }
                                   << QStringLiteral("probe 2 at 12000 ms after the start is "
                                                     "2000 ms behind")
                                   << Times {} << qint64(0);
    QTest::newRow("one probe 1900 ms late")
        << qint64(0) << Times { 3000, 7900, 9000 }
        << QStringLiteral("probe 1 at 7900 ms after the start is 1900 ms behind") << Times {}
        << qint64(0);
    QTest::newRow("one missing") << qint64(0) << Times { 3000, 9000, 12000 }
                                 << QStringLiteral("probe 1 at 9000 ms after the start is 3000 ms")
                                 << Times {} << qint64(0);
    // Projecting 6001 back by three steps gives 6001 - 9000 = -2999.
    QTest::newRow("two at a time")
        << qint64(0) << Times { 3000, 3001, 6000, 6001 }
        << QStringLiteral("first one -2999 ms after the start") << Times {} << qint64(0);
    QTest::newRow("out of order") << qint64(0) << Times { 3000, 6000, 5000 }
                                  << QStringLiteral("probe 2 at 5000 ms comes before probe 1")
                                  << Times {} << qint64(0);

    // Time the program was held after a probe was due does not count.
    QTest::newRow("held across a probe") << qint64(0) << Times { 3000, 8550, 9000 } << QString()
                                         << Times { 5500, 8500 } << qint64(0);
    QTest::newRow("held after it was due") << qint64(0) << Times { 3000, 7900, 9000 } << QString()
                                           << Times { 6100, 7600 } << qint64(0);
    // Only the part of the hold after the probe was due counts. It was due at 6000 and held until
    // 8500, which removes 2500 ms, so 10400 - 6000 - 2500 = 1900 behind.
    QTest::newRow("late after the hold")
        << qint64(0) << Times { 3000, 10400, 12000 }
        << QStringLiteral("probe 1 at 10400 ms after the start is 1900 ms behind")
        << Times { 5500, 8500 } << qint64(0);
    // The hold ends at 5000, before the 6000 slot, so nothing is removed and 8000 is a full 2000
    // ms behind.
    QTest::newRow("held before the probe was due")
        << qint64(0) << Times { 3000, 8000, 9000 }
        << QStringLiteral("probe 1 at 8000 ms after the start is 2000 ms behind")
        << Times { 3500, 5000 } << qint64(0);
    // Start-up is timed from when the window was seen made, if known.
    QTest::newRow("slow start-up, window seen")
        << qint64(0) << Times { 6800, 9800 } << QString() << Times {} << qint64(4000);
    QTest::newRow("long after the window was seen")
        << qint64(0) << Times { 5100, 8100 }
        << QStringLiteral("first one 5100 ms after the start, not within 2700..5000 ms") << Times {}
        << qint64(1000);
}

void TestSchedule::probeSchedule()
{
    // The names and types given to QFETCH must match the columns declared in probeSchedule_data
    // exactly.
    QFETCH(qint64, start);
    QFETCH(Times, times);
    QFETCH(QString, problem);
    QFETCH(Times, held);
    QFETCH(qint64, made);

    // The returned text is empty when the timings pass and describes the problem otherwise.
    const QString found = kestrixtest::probeScheduleProblem(start, times, holdsOf(held), made);
    // An expected pass prints any message that is returned. An expected refusal is matched by
    // substring, so the message may carry more detail.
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
    QTest::addColumn<Times>("held");

    // With the limits passed to closeDelayProblem below, the delay must be at least 2800 and under
    // 4500 ms: 3300 - 500 = 2800 fits, 3299 does not, 4999 fits and 5000 does not.
    QTest::newRow("3000 ms") << qint64(500) << qint64(3500) << true << Times {};
    QTest::newRow("lowest") << qint64(500) << qint64(3300) << true << Times {};
    QTest::newRow("too soon") << qint64(500) << qint64(3299) << false << Times {};
    QTest::newRow("highest") << qint64(500) << qint64(4999) << true << Times {};
    QTest::newRow("too late") << qint64(500) << qint64(5000) << false << Times {};
    // Closing before the answer gives a delay of -3000, which is below the lower limit.
    QTest::newRow("before the answer") << qint64(3500) << qint64(500) << false << Times {};
    // Time the program was held stopped does not count, outside it does.
    QTest::newRow("held 700 ms") << qint64(500) << qint64(4200) << true << Times { 400, 1200 };
    // The hold 0..400 ends before the answer at 500, so nothing is removed and 5200 - 500 = 4700
    // is too long.
    QTest::newRow("held before the answer")
        << qint64(500) << qint64(5200) << false << Times { 0, 400 };
    // Only overlap with 500..5500 counts. That is all of 1000..2000 and 5000..5500, 1500 ms in
    // all, which leaves 5000 - 1500 = 3500.
    QTest::newRow("held twice") << qint64(500) << qint64(5500) << true
                                << Times { 1000, 2000, 5000, 6000 };
}

void TestSchedule::closeDelay()
{
    QFETCH(qint64, answered);
    QFETCH(qint64, closed);
    QFETCH(bool, fits);
    QFETCH(Times, held);

    // The holds are converted once, so the check and the recomputed delay below use the same list.
    const kestrixtest::Holds holds = holdsOf(held);
    const QString found = kestrixtest::closeDelayProblem(answered, closed, 2800, 4500, holds);
    QCOMPARE(found.isEmpty(), fits);
    // Recomputes the delay as closed - answered minus the held time inside that span. A refusal
    // can then be checked to quote it, for example 4700 in the row held before the answer.
    const qint64 delay = closed - answered - kestrixtest::heldWithin(holds, answered, closed);
    if (!fits)
        QVERIFY2(found.contains(QString::number(delay)), qPrintable(found));
}

// Runs the slots without creating any application object.
QTEST_APPLESS_MAIN(TestSchedule)
#include "tst_schedule.moc"
