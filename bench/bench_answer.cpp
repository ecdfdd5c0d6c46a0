// Time from an answer's arrival on port 5000 to the browser launch, in the
// window's own process. Loopback delivers a datagram inside writeDatagram,
// so the clock starts just before it and stops in the URL handler.
//
// Prints "answer_to_handler_ms <median> <max> <samples>".

#include "kestrixtest.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <cstdio>

namespace {

const int samples = 201;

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

} // namespace

class BenchAnswer : public QObject
{
    Q_OBJECT

private slots:
    void answerToHandler();
};

void BenchAnswer::answerToHandler()
{
    const QByteArray answer = kestrixtest::head() + "192.168.178.20";
    QUdpSocket sender;
    QElapsedTimer clock;
    clock.start();
    Recorder recorder;
    recorder.clock = &clock;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");

    QVector<double> ms;
    for (int i = 0; i < samples; ++i) {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCoreApplication::processEvents(); // the first paint is not part of it
        QCOMPARE(MainWindowAccess::socket(w).state(), QAbstractSocket::BoundState);

        QEventLoop loop;
        recorder.loop = &loop;
        recorder.at = -1;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        const qint64 sent = clock.nsecsElapsed();
        QCOMPARE(sender.writeDatagram(answer, QHostAddress::LocalHost, 5000),
                 qint64(answer.size()));
        loop.exec();
        QVERIFY2(recorder.at >= 0, "no browser launch within 2 s");
        ms << double(recorder.at - sent) / 1e6;
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));

    std::sort(ms.begin(), ms.end());
    std::printf("answer_to_handler_ms %.4f %.4f %d\n", ms.at(ms.size() / 2), ms.last(),
                int(ms.size()));
    std::fflush(stdout);
}

KESTRIX_TEST_MAIN(BenchAnswer)
#include "bench_answer.moc"
