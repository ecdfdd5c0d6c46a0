// Time from an answer's arrival on port 5000 to the browser launch, in the
// window's own process, against a floor: kestrix's form on a plain
// QMainWindow that reads the datagram from a socket of its own, shows the
// found state, paints it and calls the URL handler, with none of the
// window's checks. Loopback delivers a datagram inside writeDatagram, so the
// clock starts just before it and stops in the URL handler.
//
// The two windows take turns, a new one of each for every pair, the order
// flipping from pair to pair; one pair first is not counted. Prints one line
// "answer_pair <program ms> <floor ms>" per pair.

#include "kestrixtest.h"
#include "platform.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>

namespace {

const int pairs = 201;

class Recorder : public QObject
{
    Q_OBJECT
public:
    QElapsedTimer *clock = nullptr;
    QEventLoop *loop = nullptr;
    qint64 at = -1;
public slots:
    void open(const QUrl &)
    {
        at = clock->nsecsElapsed();
        loop->quit();
    }
};

// The floor: what any window has to do to show the device found.
class FormWindow : public QMainWindow
{
    Q_OBJECT
public:
    FormWindow()
    {
        ui.setupUi(this);
        socket.bind(QHostAddress::AnyIPv4, 5000, QAbstractSocket::DefaultForPlatform);
        connect(&socket, &QUdpSocket::readyRead, this, &FormWindow::read);
    }
    QUdpSocket &udpSocket() { return socket; }

private:
    void read()
    {
        QByteArray datagram(int(socket.pendingDatagramSize()), '\0');
        socket.readDatagram(datagram.data(), datagram.size());
        const QString address = QString::fromLatin1(datagram.mid(35));

        setUpdatesEnabled(false);
        ui.adr_label->setText(QStringLiteral("Adresse ") + address);
        ui.progressBar->setValue(100);
        ui.status_label->setText(QStringLiteral("Vandix gefunden"));
        ui.status_label_2->setText(QStringLiteral("starte Browser"));
        setUpdatesEnabled(true);
        repaint();
        QDesktopServices::openUrl(QUrl(QStringLiteral("http://") + address));
    }

    Ui_MainWindow ui;
    QUdpSocket socket;
};

} // namespace

class BenchAnswer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answerToHandler();
    void cleanupTestCase();

private:
    // One answer to a window just made: ms to the URL handler, or -1.
    double once(QWidget &w, const QUdpSocket &socket);

    const QByteArray answer = kestrixtest::head() + "192.168.178.20";
    QUdpSocket sender;
    QElapsedTimer clock;
    Recorder recorder;
};

void BenchAnswer::initTestCase()
{
    applyPlatformDefaults(); // as main() does
    clock.start();
    recorder.clock = &clock;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
}

void BenchAnswer::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

double BenchAnswer::once(QWidget &w, const QUdpSocket &socket)
{
    w.show();
    if (!QTest::qWaitForWindowExposed(&w) || socket.state() != QAbstractSocket::BoundState)
        return -1;
    QCoreApplication::processEvents(); // the first paint is not part of it

    QEventLoop loop;
    recorder.loop = &loop;
    recorder.at = -1;
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    const qint64 sent = clock.nsecsElapsed();
    if (sender.writeDatagram(answer, QHostAddress::LocalHost, 5000) != answer.size())
        return -1;
    loop.exec();
    return recorder.at < 0 ? -1 : double(recorder.at - sent) / 1e6;
}

void BenchAnswer::answerToHandler()
{
    const auto programAnswer = [this] {
        MainWindow w;
        return once(w, MainWindowAccess::socket(w));
    };
    const auto floorAnswer = [this] {
        FormWindow w;
        return once(w, w.udpSocket());
    };
    for (int i = 0; i <= pairs; ++i) {
        double p, f;
        if (i % 2) {
            f = floorAnswer();
            p = programAnswer();
        } else {
            p = programAnswer();
            f = floorAnswer();
        }
        QVERIFY2(p >= 0, "the window: no browser launch within 2 s");
        QVERIFY2(f >= 0, "the floor window: no browser launch within 2 s");
        if (i > 0)
            std::printf("answer_pair %.4f %.4f\n", p, f);
    }
    std::fflush(stdout);
}

KESTRIX_TEST_MAIN(BenchAnswer)
#include "bench_answer.moc"
