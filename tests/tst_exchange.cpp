// The probe and the answer: what leaves the window, what it makes of what
// arrives on port 5000, the one browser launch and the timed close.
//
// Runs with a private link at 192.168.178.10/24 (netns-run.sh --lan), so
// that the probes to 192.168.178.255 come back to a listener here.

#include "kestrixtest.h"
#include "schedule.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLabel>
#include <QNetworkDatagram>
#include <QProgressBar>
#include <QScreen>
#include <QThread>

#include <atomic>
#include <functional>

using kestrixtest::head;

namespace {

// Stands in for the desktop's browser.
class Browser : public QObject
{
    Q_OBJECT
public:
    // The URLs received, in order. Tests count launches and check the address from this list.
    QList<QUrl> opened;
    // Started only by the first open call. init clears opened, so each test measures from its own
    // first launch.
    QElapsedTimer sinceFirst;
    // Called from inside open, which lets a test inspect the window while the launch call is still
    // running.
    std::function<void()> whileOpening; // runs inside each launch
public slots:
    void open(const QUrl &url)
    {
        if (opened.isEmpty())
            sinceFirst.start();
        opened << url;
        if (whileOpening)
            whileOpening();
    }

public:
    // Whether the window closed about 3000 ms after the first launch.
    QString closeProblem() const
    {
        // Meant to be called as soon as the window is seen hidden, so the elapsed time stands for
        // the close delay.
        return kestrixtest::closeDelayProblem(0, sinceFirst.elapsed(), 2800, 4500);
    }
};

// One of several senders of answers, each as fast as it can until stopped.
class FloodSender : public QThread
{
public:
    // Shared by all senders: setting stop ends every run loop, and sent totals the successful
    // writes of all threads.
    static std::atomic<bool> stop;
    static std::atomic<qint64> sent;

protected:
    void run() override
    {
        // The socket is created inside run, so it lives in the sender's own thread.
        QUdpSocket socket;
        const QByteArray answer = head() + "192.168.178.20";
        // Writes can fail while buffers are full, and only those that succeed are counted.
        while (!stop)
            if (socket.writeDatagram(answer, QHostAddress::LocalHost, 5000) > 0)
                ++sent;
    }
};

std::atomic<bool> FloodSender::stop { false };
std::atomic<qint64> FloodSender::sent { 0 };

} // namespace

class TestExchange : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void answers_data();
    void answers();
    void severalPending_data();
    void severalPending();
    void strayBeforeAnswer();
    void foundOnScreenWhileLaunching();
    void laterAnswerOpensNothing();
    void probes_data();
    void probes();
    void portTaken();
    void failedLaunchKeepsWindow();
    void oneCallReadsABoundedBatch();
    void floodKeepsEventLoopRunning();

private:
    Browser browser;
    QUdpSocket sender;
};

void TestExchange::init()
{
    // Every test starts with no recorded launches and no hook. The http handler routes
    // QDesktopServices::openUrl to the slot named "open" on browser instead of to the desktop.
    browser.opened.clear();
    browser.whileOpening = nullptr;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
}

void TestExchange::cleanup()
{
    // Unregistered after each test, so that no later code reaches browser through
    // QDesktopServices.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

// Sends the datagrams to the window's port and waits until it has read.
static bool deliver(MainWindow &w, const QByteArrayList &datagrams)
{
    // Wraps the shared helper around the window's own socket.
    return kestrixtest::deliver(MainWindowAccess::socket(w), datagrams);
}

void TestExchange::answers_data()
{
    // The head is 35 bytes, as the "35 bytes" and "65507 bytes" rows show, and everything after it
    // is the address.
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("shown"); // adr_label; null: not taken as an answer
    QTest::addColumn<QByteArray>("url"); // what the browser gets

    const QString none;
    // A head alone, or a head with a zero byte inside it at 21, is not an answer. A zero byte at
    // 36 leaves the address empty.
    QTest::newRow("empty") << QByteArray("") << none << QByteArray();
    QTest::newRow("35 bytes") << head() << none << QByteArray();
    QTest::newRow("zero byte at 21")
        << head().left(20) + '\0' + head().mid(21) + "192.168.178.20" << none << QByteArray();
    QTest::newRow("zero byte at 36") << head() + '\0' + "192.168.178.20" << none << QByteArray();
    // A single address byte is enough to count as an answer.
    QTest::newRow("36 bytes") << head() + "x"
                              << "Adresse x" << QByteArray("http://x");
    QTest::newRow("address to the end")
        << head() + "192.168.178.20"
        << "Adresse 192.168.178.20" << QByteArray("http://192.168.178.20");
    // A zero byte ends the address, and the bytes after it are ignored.
    QTest::newRow("zero byte after address")
        << head() + "192.168.178.20" + '\0' + "fw=1\xff"
        << "Adresse 192.168.178.20" << QByteArray("http://192.168.178.20");
    // The byte 0xE4 is shown as the Latin-1 character in the label and percent-encoded in the URL.
    QTest::newRow("byte 0xE4") << head() + "192.168.178.20/ger\xe4t"
                               << QString::fromUtf8("Adresse 192.168.178.20/gerät")
                               << QByteArray("http://192.168.178.20/ger%E4t");
    QTest::newRow("port and path") << head() + "192.168.178.20:8080/index.html"
                                   << "Adresse 192.168.178.20:8080/index.html"
                                   << QByteArray("http://192.168.178.20:8080/index.html");
    const QByteArray longPath = "192.168.178.20/" + QByteArray(600, 'p');
    // A 600-character path is passed through whole, to both the label and the URL.
    QTest::newRow("600-character path")
        << head() + longPath + '\0' + "fw=1"
        << "Adresse " + QString::fromLatin1(longPath) << "http://" + longPath;
    // An address that makes no web address with a host is stray traffic.
    QTest::newRow("byte 0xE4 in host") << head() + "ger\xe4t" << none << QByteArray();
    QTest::newRow("byte 0xFF") << head() + "\xff" << none << QByteArray();
    QTest::newRow("rich text") << head() + "<b>x</b>" << none << QByteArray();
    QTest::newRow("blank") << head() + "a b" << none << QByteArray();
    QTest::newRow("no host") << head() + "/index.html" << none << QByteArray();
    QTest::newRow("port too large") << head() + "192.168.178.20:99999" << none << QByteArray();
    QTest::newRow("port not a number") << head() + "192.168.178.20:x" << none << QByteArray();
    // The largest UDP payload over IPv4, with an address of 65472 digit characters, is not taken
    // as an answer.
    QTest::newRow("65507 bytes") << head() + QByteArray(65507 - 35, '1') << none << QByteArray();
}

void TestExchange::answers()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, shown);
    QFETCH(QByteArray, url);

    MainWindow w;
    Ui_MainWindow *ui = MainWindowAccess::ui(w);
    QVERIFY(deliver(w, { datagram }));

    // A null shown column means the whole searching state must be untouched: texts, a running
    // timer, the form's value 20, no launch and no close timer.
    if (shown.isNull()) {
        QCOMPARE(ui->adr_label->text(), QStringLiteral("Adresse"));
        QCOMPARE(ui->status_label->text(), QString::fromUtf8("Suche nach Gerät im Netzwerk"));
        QCOMPARE(ui->status_label_2->text(), QStringLiteral("Suche kann einige Minuten dauern"));
        QVERIFY(MainWindowAccess::progressTimer(w)->isActive());
        QCOMPARE(ui->progressBar->value(), 20);
        QCOMPARE(MainWindowAccess::browserStarted(w), 0);
        QVERIFY(!MainWindowAccess::closeTimer(w)->isActive());
        QVERIFY(browser.opened.isEmpty());

        // Nor is a direct call with nothing pending.
        w.processPendingDatagrams();
        QCOMPARE(ui->adr_label->text(), QStringLiteral("Adresse"));
        QVERIFY(browser.opened.isEmpty());
        return;
    }

    QCOMPARE(ui->adr_label->text(), shown);
    QCOMPARE(ui->adr_label->textFormat(), Qt::PlainText);
    QCOMPARE(ui->status_label->textFormat(), Qt::PlainText);
    QCOMPARE(ui->status_label->text(), QStringLiteral("Vandix gefunden"));
    QCOMPARE(ui->status_label_2->text(), QStringLiteral("starte Browser"));
    // The found state stops the animation, fills the bar and records one launch. Probes go on
    // because the send timer stays active, and closing is scheduled after 3000 ms.
    QVERIFY(!MainWindowAccess::progressTimer(w)->isActive());
    QCOMPARE(ui->progressBar->value(), 100);
    QCOMPARE(MainWindowAccess::browserStarted(w), 1);
    QCOMPARE(browser.opened.size(), 1);
    QCOMPARE(browser.opened.first().toEncoded(), url);
    QVERIFY(MainWindowAccess::sendTimer(w).isActive());
    QTimer *close = MainWindowAccess::closeTimer(w);
    QVERIFY(close->isActive());
    QCOMPARE(close->interval(), 3000);
}

void TestExchange::severalPending_data()
{
    QTest::addColumn<QByteArrayList>("datagrams");
    QTest::addColumn<QString>("shown"); // "Adresse": nothing taken as an answer
    QTest::addColumn<QUrl>("url"); // the one launch

    const QByteArray first = head() + "192.168.178.21";
    const QByteArray second = head() + "192.168.178.22";
    const QByteArray third = head() + "192.168.178.23";
    const QByteArrayList stray { head(), "x", "", head() + "a b", head() + "<b>x</b>" };
    const QUrl none;
    // Within one reading call, the last valid answer decides both the label and the launch.
    QTest::newRow("three answers") << QByteArrayList { first, second, third }
                                   << "Adresse 192.168.178.23" << QUrl("http://192.168.178.23");
    // Stray datagrams after answers leave the last answer in place; this row shows and opens the
    // second.
    QTest::newRow("answer, then stray")
        << QByteArrayList { first, second } + stray << "Adresse 192.168.178.22"
        << QUrl("http://192.168.178.22");
    QTest::newRow("stray, then answer")
        << stray + QByteArrayList { first } << "Adresse 192.168.178.21"
        << QUrl("http://192.168.178.21");
    QTest::newRow("stray around answer")
        << stray + QByteArrayList { second } + stray << "Adresse 192.168.178.22"
        << QUrl("http://192.168.178.22");
    QTest::newRow("stray only") << stray << "Adresse" << none;
    // The 151 datagrams take three calls of at most 64 each. The launch follows the first call and
    // uses the last address that call read. The final datagram, read in a later call, only changes
    // the label.
    QTest::newRow("more than one call reads")
        << (QByteArrayList() << QVector<QByteArray>(150, first).toList() << third)
        << "Adresse 192.168.178.23" << QUrl("http://192.168.178.21");
    // One call reads at most 64: a 65th waits for the next call, after the
    // launch.
    QTest::newRow("64 answers, then another")
        << (QByteArrayList() << QVector<QByteArray>(64, first).toList() << second)
        << "Adresse 192.168.178.22" << QUrl("http://192.168.178.21");
    // Sixty-three answers plus one fit into a single call of 64, so the launch already uses the
    // second address.
    QTest::newRow("63 answers, then another")
        << (QByteArrayList() << QVector<QByteArray>(63, first).toList() << second)
        << "Adresse 192.168.178.22" << QUrl("http://192.168.178.22");
    // Later calls that read only stray datagrams leave the first answer in both the label and the
    // launch.
    QTest::newRow("later calls read stray only")
        << (QByteArrayList() << first << QVector<QByteArray>(150, "x").toList())
        << "Adresse 192.168.178.21" << QUrl("http://192.168.178.21");
}

void TestExchange::severalPending()
{
    QFETCH(QByteArrayList, datagrams);
    QFETCH(QString, shown);
    QFETCH(QUrl, url);

    MainWindow w;
    QUdpSocket &socket = MainWindowAccess::socket(w);
    QVERIFY(deliver(w, datagrams));
    // Waits until the event loop has read everything, then processes pending events once more
    // before checking.
    QTRY_VERIFY(!socket.hasPendingDatagrams());
    QCoreApplication::processEvents();

    Ui_MainWindow *ui = MainWindowAccess::ui(w);
    QCOMPARE(ui->adr_label->text(), shown);
    if (url.isEmpty()) {
        QVERIFY(browser.opened.isEmpty());
        QCOMPARE(ui->status_label->text(), QString::fromUtf8("Suche nach Gerät im Netzwerk"));
        QVERIFY(MainWindowAccess::progressTimer(w)->isActive());
        QCOMPARE(MainWindowAccess::browserStarted(w), 0);
        QVERIFY(!MainWindowAccess::closeTimer(w)->isActive());
    } else {
        QCOMPARE(browser.opened, QList<QUrl> { url });
        QCOMPARE(ui->status_label->text(), QStringLiteral("Vandix gefunden"));
        QVERIFY(MainWindowAccess::closeTimer(w)->isActive());
    }
}

void TestExchange::strayBeforeAnswer()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // Each in a call of its own: none of them may start anything.
    for (const QByteArray &stray : { head() + "a b", head() + "\xff", head() + "<b>x</b>" }) {
        // Each stray datagram is delivered on its own, so every one of them gets a reading call to
        // itself.
        QVERIFY(deliver(w, { stray }));
        QCOMPARE(MainWindowAccess::ui(w)->adr_label->text(), QStringLiteral("Adresse"));
    }
    QCOMPARE(MainWindowAccess::browserStarted(w), 0);
    QVERIFY(MainWindowAccess::progressTimer(w)->isActive());
    QVERIFY(!MainWindowAccess::closeTimer(w)->isActive());

    QVERIFY(deliver(w, { head() + "192.168.178.20" }));
    QCOMPARE(browser.opened, QList<QUrl> { QUrl("http://192.168.178.20") });
    QCOMPARE(MainWindowAccess::ui(w)->adr_label->text(), QStringLiteral("Adresse 192.168.178.20"));

    // The window hides by itself after the close delay. The count below shows that closing did not
    // launch again.
    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 5000);
    const QString closeProblem = browser.closeProblem();
    QVERIFY2(closeProblem.isEmpty(), qPrintable(closeProblem));
    QCOMPARE(browser.opened.size(), 1);
}

// What the window has painted so far: its backing store.
static QImage onScreen(MainWindow &w)
{
    // grabWindow reads what is already on screen, unlike QWidget::grab, which renders the window
    // anew.
    return w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

static int pixelsDiffering(const QImage &a, const QImage &b)
{
    // The result is -1 for different sizes, so it can never equal 0 in that case.
    if (a.size() != b.size())
        return -1;
    int differ = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differ += a.pixel(x, y) != b.pixel(x, y);
    return differ;
}

void TestExchange::foundOnScreenWhileLaunching()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QImage duringLaunch;
    // Captures the screen from inside the launch call.
    browser.whileOpening = [&] { duringLaunch = onScreen(w); };

    QVERIFY(deliver(w, { head() + "192.168.178.20" }));
    QCOMPARE(browser.opened.size(), 1);
    QVERIFY(!duringLaunch.isNull());

    // Once the window has painted what it holds now, the found state, it
    // shows what it showed while the browser was being asked.
    const QImage found = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // First waits until the screen matches a fresh render of the found state. The capture taken
    // during the launch must then match it too, which shows the found state was painted before the
    // browser was asked.
    QTRY_COMPARE_WITH_TIMEOUT(pixelsDiffering(onScreen(w), found), 0, 2000);
    QCOMPARE(pixelsDiffering(duringLaunch, found), 0);
}

void TestExchange::laterAnswerOpensNothing()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    QVERIFY(deliver(w, { head() + "192.168.178.20" }));
    QCOMPARE(browser.opened.size(), 1);
    // One second passes before the second answer arrives.
    QTest::qWait(1000);

    QVERIFY(deliver(w, { head() + "192.168.178.21" }));
    QCOMPARE(MainWindowAccess::ui(w)->adr_label->text(), QStringLiteral("Adresse 192.168.178.21"));
    QCOMPARE(MainWindowAccess::ui(w)->progressBar->value(), 100);
    QCOMPARE(browser.opened, QList<QUrl> { QUrl("http://192.168.178.20") });
    QTimer *close = MainWindowAccess::closeTimer(w);
    QVERIFY(close->isActive());
    // The close interval is 3000 ms, and at least 1000 ms have passed since it started. A restart
    // would leave nearly 3000 ms, so under 2500 means it kept running.
    QVERIFY(close->remainingTime() < 2500); // not restarted

    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 5000);
    const QString closeProblem = browser.closeProblem();
    QVERIFY2(closeProblem.isEmpty(), qPrintable(closeProblem));
}

void TestExchange::probes_data()
{
    QTest::addColumn<bool>("stall");

    QTest::newRow("steady") << false;
    // The event loop blocked for 1.5 s from 500 ms before the second probe
    // is due: that probe is late, the third on schedule again.
    QTest::newRow("stall across a probe") << true;
}

void TestExchange::probes()
{
    QFETCH(bool, stall);

    QUdpSocket listener;
    // Listens on 5001 and records each probe with its time since the clock started, just before
    // the window was built.
    QVERIFY(listener.bind(QHostAddress::AnyIPv4, 5001));
    QList<QNetworkDatagram> probes;
    QVector<qint64> times;
    QElapsedTimer clock;
    connect(&listener, &QUdpSocket::readyRead, [&] {
        while (listener.hasPendingDatagrams()) {
            probes << listener.receiveDatagram();
            times << clock.elapsed();
        }
    });
    QTimer stallTimer;
    stallTimer.setSingleShot(true);
    stallTimer.setTimerType(Qt::PreciseTimer);
    // Blocks the event loop for 1.5 s when it fires.
    connect(&stallTimer, &QTimer::timeout, [] { QThread::msleep(1500); });

    clock.start();
    MainWindow w;
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(probes.size(), 1, 8000);
    if (stall)
        stallTimer.start(MainWindowAccess::sendTimer(w).remainingTime() - 500);
    QTRY_COMPARE_WITH_TIMEOUT(probes.size(), 2, 8000);
    QVERIFY(deliver(w, { head() + "192.168.178.20" }));
    QCOMPARE(browser.opened.size(), 1);
    // The third probe must still come after the answer has launched the browser.
    QTRY_COMPARE_WITH_TIMEOUT(probes.size(), 3, 5000); // probes go on after the answer
    w.close();

    // Every probe carries "HALLO" and is sent from port 5000 at the link address to the subnet's
    // broadcast address on port 5001.
    for (const QNetworkDatagram &probe : probes) {
        QCOMPARE(probe.data(), QByteArray("HALLO"));
        QCOMPARE(probe.senderAddress(), QHostAddress("192.168.178.10"));
        QCOMPARE(probe.senderPort(), 5000);
        QCOMPARE(probe.destinationAddress(), QHostAddress("192.168.178.255"));
        QCOMPARE(probe.destinationPort(), 5001);
    }
    if (stall)
        QVERIFY2(times[1] - times[0] >= 3700,
                 qPrintable(QStringLiteral("the stall did not delay the second probe: %1 ms")
                                .arg(times[1] - times[0])));
    const QString problem = kestrixtest::probeScheduleProblem(0, times);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestExchange::portTaken()
{
    QUdpSocket holder;
    // Holding 5000 before the window is built means the window's socket cannot bind it.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 5000));
    QUdpSocket listener;
    QVERIFY(listener.bind(QHostAddress::AnyIPv4, 5001));

    MainWindow w;
    w.show();
    w.sendDatagram();
    QTRY_VERIFY(listener.hasPendingDatagrams());
    const QNetworkDatagram probe = listener.receiveDatagram();
    QCOMPARE(probe.data(), QByteArray("HALLO"));
    // A probe still goes out, but from some other port, because the window's socket never got
    // 5000.
    QVERIFY(probe.senderPort() != 5000);

    // The answer goes to whoever holds port 5000.
    QVERIFY(sender.writeDatagram(head() + "192.168.178.20", QHostAddress::LocalHost, 5000) > 0);
    // The answer reaches the holder instead, so the window shows nothing and keeps searching.
    QTRY_VERIFY(holder.hasPendingDatagrams());
    QCoreApplication::processEvents();
    QCOMPARE(MainWindowAccess::ui(w)->adr_label->text(), QStringLiteral("Adresse"));
    QVERIFY(browser.opened.isEmpty());
    QVERIFY(MainWindowAccess::progressTimer(w)->isActive());
}

void TestExchange::failedLaunchKeepsWindow()
{
    // Without a handler the offscreen platform opens nothing and says so.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    // QTest fails the test if this warning never appears, so it confirms that openUrl was called.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("does not support.*openUrl"));

    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(deliver(w, { head() + "192.168.178.20" }));

    QCOMPARE(MainWindowAccess::ui(w)->adr_label->text(), QStringLiteral("Adresse 192.168.178.20"));
    // browserStarted counts the attempt even though nothing opened. No close timer starts, so the
    // window stays open.
    QCOMPARE(MainWindowAccess::browserStarted(w), 1);
    QVERIFY(!MainWindowAccess::closeTimer(w)->isActive());

    // No second try at the next answer.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    // With a handler now in place, the next answer still launches nothing and only updates the
    // label.
    QVERIFY(deliver(w, { head() + "192.168.178.21" }));
    QVERIFY(browser.opened.isEmpty());

    // Waits past the 3000 ms close delay to show the window stays visible.
    QTest::qWait(3500);
    QVERIFY(w.isVisible());
    QCOMPARE(MainWindowAccess::ui(w)->adr_label->text(), QStringLiteral("Adresse 192.168.178.21"));
}

void TestExchange::oneCallReadsABoundedBatch()
{
    MainWindow w;
    QUdpSocket &socket = MainWindowAccess::socket(w);
    const QByteArray answer = head() + "192.168.178.20";
    // Queues 200 answers before any of them is read.
    for (int i = 0; i < 200; ++i)
        QVERIFY(sender.writeDatagram(answer, QHostAddress::LocalHost, 5000) > 0);
    QVERIFY(socket.hasPendingDatagrams());

    // A single direct call leaves datagrams pending and launches once.
    w.processPendingDatagrams();
    QVERIFY(socket.hasPendingDatagrams());
    QCOMPARE(browser.opened.size(), 1);

    // The rest is read from the event loop, and opens nothing more.
    QTRY_VERIFY(!socket.hasPendingDatagrams());
    QCOMPARE(browser.opened.size(), 1);
}

void TestExchange::floodKeepsEventLoopRunning()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    int ticks = 0;
    // Counts turns of the event loop every 100 ms while the flood runs.
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(100);

    FloodSender flood[4];
    for (FloodSender &sender : flood)
        sender.start();
    QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 5000);
    const int ticksAtAnswer = ticks;
    // Measured while all four senders are still flooding, so both the close timing and the tick
    // count are taken under load.
    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 8000);
    const QString closeProblem = browser.closeProblem();
    const int ticksUntilClose = ticks - ticksAtAnswer;
    FloodSender::stop = true;
    for (FloodSender &sender : flood)
        sender.wait();

    // More than 1000 sent datagrams show that the flood really happened.
    QVERIFY(FloodSender::sent > 1000);
    QVERIFY2(closeProblem.isEmpty(), qPrintable(closeProblem));
    // About 3000 ms from answer to close would give some 30 ticks. At least 15 shows the flood did
    // not stall the loop.
    QVERIFY2(ticksUntilClose >= 15, qPrintable(QString::number(ticksUntilClose)));
    QCOMPARE(browser.opened.size(), 1);
}

KESTRIX_TEST_MAIN(TestExchange)
#include "tst_exchange.moc"
