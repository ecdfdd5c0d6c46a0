#ifndef KESTRIX_SCHEDULE_H
#define KESTRIX_SCHEDULE_H

// Checks of the window's timing against the schedule of its timers rather
// than against the gaps between events. A QTimer keeps its schedule after a
// late shot: one stall of the process makes one probe late and the gap after
// it short, and the probes after it are back on time. Qt Core only, so that
// command-line tools of the lab can use it too.

#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>

namespace kestrixtest {

// The window's send timer.
const qint64 probeInterval = 3000;
// A coarse timer moves each shot up to 5 % of its interval (150 ms) towards
// a 500 ms boundary of the clock, so its schedule may settle up to 250 ms
// early, within two shots (measured: 239 ms).
const qint64 earlySlack = 300;
// What the program may take from the start time to its send timer's start
// (construction, slower under sanitizers and valgrind), when nothing tells
// when the window was made.
const qint64 startAllowance = 2500;
// How late the schedule may start after a time by which the window had been
// made (a test saw it on screen): a coarse timer's late shot and the
// arrival of the probe.
const qint64 madeAllowance = 1000;
// How far one probe may lag behind the schedule (a stall of the process).
const qint64 stallAllowance = 1800;

// A time (ms) for which a test itself held the program stopped.
struct Hold
{
    qint64 from;
    qint64 to;
};
using Holds = QVector<Hold>;

// How long the holds cover of the time from a to b.
inline qint64 heldWithin(const Holds &holds, qint64 a, qint64 b)
{
    qint64 held = 0;
    for (const Hold &h : holds)
        held += std::max<qint64>(0, std::min(b, h.to) - std::max(a, h.from));
    return held;
}

// Probe arrival times against a repeating probeInterval timer started after
// start (all in ms on one clock, start taken just before the window was made
// or the program started) and, if made is not 0, by made; the program held
// stopped for the holds. Empty when they fit, else the first problem found.
inline QString probeScheduleProblem(qint64 start, const QVector<qint64> &probeTimes,
                                    const Holds &holds = {}, qint64 made = 0)
{
    if (probeTimes.isEmpty())
        return QStringLiteral("no probe");
    for (int k = 1; k < probeTimes.size(); ++k)
        if (probeTimes[k] < probeTimes[k - 1])
            return QStringLiteral("probe %1 at %2 ms comes before probe %3 at %4 ms")
                .arg(k)
                .arg(probeTimes[k] - start)
                .arg(k - 1)
                .arg(probeTimes[k - 1] - start);

    QStringList list;
    for (qint64 t : probeTimes)
        list << QString::number(t - start);
    const QString times = list.join(QLatin1Char(' '));

    // A stall only makes a probe late, so the earliest one relative to the
    // schedule is on time: it gives the schedule's phase.
    qint64 phase = probeTimes[0];
    for (int k = 1; k < probeTimes.size(); ++k)
        phase = std::min(phase, probeTimes[k] - probeInterval * k);

    const qint64 first = phase - start;
    const qint64 latest
        = made > 0 ? made - start + probeInterval + madeAllowance : probeInterval + startAllowance;
    if (first < probeInterval - earlySlack || first > latest)
        return QStringLiteral("the probes' schedule puts the first one %1 ms after the start, "
                              "not within %2..%3 ms (times after start: %4)")
            .arg(first)
            .arg(probeInterval - earlySlack)
            .arg(latest)
            .arg(times);

    for (int k = 0; k < probeTimes.size(); ++k) {
        // Time held after the probe was due does not count.
        const qint64 due = phase + probeInterval * k;
        const qint64 late = probeTimes[k] - due - heldWithin(holds, due, probeTimes[k]);
        if (late > stallAllowance)
            return QStringLiteral(
                       "probe %1 at %2 ms after the start is %3 ms behind the "
                       "schedule of every %4 ms from %5 ms (at most %6; times after start: %7)")
                .arg(k)
                .arg(probeTimes[k] - start)
                .arg(late)
                .arg(probeInterval)
                .arg(first)
                .arg(stallAllowance)
                .arg(times);
    }
    return QString();
}

// The window's close after the first answer (its close timer runs 3000 ms):
// empty when closed - answered, less the time the program was held, lies
// within [low, high), else what it was.
inline QString closeDelayProblem(qint64 answered, qint64 closed, qint64 low, qint64 high,
                                 const Holds &holds = {})
{
    const qint64 held = heldWithin(holds, answered, closed);
    const qint64 delay = closed - answered - held;
    if (delay >= low && delay < high)
        return QString();
    return QStringLiteral("closed %1 ms after the first answer%2, not within %3..%4 ms")
        .arg(delay)
        .arg(held > 0 ? QStringLiteral(" not counting %1 ms held").arg(held) : QString())
        .arg(low)
        .arg(high);
}

} // namespace kestrixtest

#endif
