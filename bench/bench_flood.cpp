// The window under a flood of datagrams on port 5000, sent by several
// threads, each with a socket of its own, as fast as they can.
//
//   bench_flood snmpCountsReads noise|answers
//
// Reads per second come from the namespace's "Udp: InDatagrams" counter,
// which the kernel raises when an application reads a datagram (not when
// one arrives or is peeked at): snmpCountsReads checks that first. In a
// namespace of its own only the window reads during the flood.
//
// "noise" sends 20-byte datagrams, which are no answer, so the 100 ms
// progress timer keeps running and its largest gap shows how long the flood
// holds up the event loop. "answers" sends answers.
//
// Prints "flood <kind> read_per_s <n> sent_per_s <n> largest_delay_ms <ms>
// rcvbuf_errors <n> launches <n>"; the delay is -1 where the timer stopped.

#include "kestrixtest.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

const int senders = 4;
const int floodMs = 5000;

// A field of the "Udp:" lines of /proc/net/snmp, or -1.
qint64 udpCounter(const QByteArray &name)
{
    QFile file(QStringLiteral("/proc/net/snmp"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QList<QByteArray> udp;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("Udp: "))
            udp << line;
    if (udp.size() < 2)
        return -1;
    const int i = udp.at(0).split(' ').indexOf(name);
    return i < 0 ? -1 : udp.at(1).split(' ').value(i, "-1").toLongLong();
}

qint64 inDatagrams()
{
    return udpCounter("InDatagrams");
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void blast(const QByteArray payload, const std::atomic<bool> *stop, std::atomic<qint64> *sent)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(5000);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    qint64 n = 0;
    while (!stop->load(std::memory_order_relaxed))
        if (::sendto(fd, payload.constData(), size_t(payload.size()), 0,
                     reinterpret_cast<const sockaddr *>(&to), sizeof to)
            > 0)
            ++n;
    *sent += n;
    ::close(fd);
}

class Browser : public QObject
{
    Q_OBJECT
public:
    int launches = 0;
public slots:
    void open(const QUrl &) { ++launches; }
};

} // namespace

class BenchFlood : public QObject
{
    Q_OBJECT

private slots:
    void snmpCountsReads();
    void noise() { flood(false); }
    void answers() { flood(true); }

private:
    void flood(bool answers);
};

void BenchFlood::snmpCountsReads()
{
    QUdpSocket rx;
    QVERIFY(rx.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QUdpSocket tx;
    const qint64 before = inDatagrams();
    QVERIFY(before >= 0);

    for (int i = 0; i < 100; ++i)
        QCOMPARE(tx.writeDatagram(QByteArray(20, 'x'), QHostAddress::LocalHost, rx.localPort()),
                 qint64(20));
    spin(100);
    QVERIFY(rx.hasPendingDatagrams()); // peeks, as does the next
    QCOMPARE(rx.pendingDatagramSize(), qint64(20));
    QCOMPARE(inDatagrams() - before, qint64(0));

    char buffer[64];
    for (int i = 0; i < 40; ++i)
        QCOMPARE(rx.readDatagram(buffer, sizeof buffer), qint64(20));
    QCOMPARE(inDatagrams() - before, qint64(40));
    while (rx.hasPendingDatagrams())
        QCOMPARE(rx.readDatagram(buffer, sizeof buffer), qint64(20));
    QCOMPARE(inDatagrams() - before, qint64(100));
}

void BenchFlood::flood(bool answers)
{
    Browser browser;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");

    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QElapsedTimer clock;
    clock.start();
    QVector<qint64> ticks;
    connect(MainWindowAccess::progressTimer(w), &QTimer::timeout,
            [&] { ticks << clock.nsecsElapsed(); });
    spin(500);

    QByteArray payload(20, 'x');
    if (answers)
        payload = QByteArray(35, '.') + "192.168.178.20";
    std::atomic<bool> stop { false };
    std::atomic<qint64> sent { 0 };

    const qint64 read0 = inDatagrams();
    const qint64 drop0 = udpCounter("RcvbufErrors");
    const qint64 t0 = clock.nsecsElapsed();
    std::vector<std::thread> threads;
    for (int i = 0; i < senders; ++i)
        threads.emplace_back(blast, payload, &stop, &sent);
    spin(floodMs);
    const qint64 t1 = clock.nsecsElapsed();
    const qint64 read1 = inDatagrams();
    const qint64 drop1 = udpCounter("RcvbufErrors");
    stop = true;
    for (std::thread &t : threads)
        t.join();
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));

    // Gaps between ticks from the last one before the flood on, and the
    // time from the last tick to the flood's end, which is a gap at least.
    double delay = -1;
    if (!answers) {
        qint64 previous = t0, largest = 0;
        for (const qint64 tick : ticks) {
            if (tick > t0)
                largest = qMax(largest, tick - previous);
            previous = tick;
        }
        largest = qMax(largest, t1 - previous);
        delay = double(largest) / 1e6 - 100.0;
        QVERIFY(MainWindowAccess::progressTimer(w)->isActive());
        QCOMPARE(browser.launches, 0);
    } else {
        QCOMPARE(browser.launches, 1);
    }

    const double seconds = double(t1 - t0) / 1e9;
    QVERIFY(read1 > read0 && sent > 0);
    std::printf("flood %s read_per_s %.0f sent_per_s %.0f largest_delay_ms %.1f "
                "rcvbuf_errors %lld launches %d\n",
                answers ? "answers" : "noise", double(read1 - read0) / seconds,
                double(sent) / seconds, delay, drop1 - drop0, browser.launches);
    std::fflush(stdout);
}

KESTRIX_TEST_MAIN(BenchFlood)
#include "bench_flood.moc"
