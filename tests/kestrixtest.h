#ifndef KESTRIX_TEST_H
#define KESTRIX_TEST_H

// Shared by the test programs: a main() that runs only inside the network
// namespace that tests/netns-run.sh made for it, read access to the window's
// members, and answers delivered to the window.

#include "mainwindow.h"
#include "netnsguard.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QtTest>

#include <cstdio>

namespace kestrixtest {

// The first 35 bytes of an answer, which the window cuts off.
inline QByteArray head()
{
    QByteArray bytes(35, '.');
    bytes.replace(0, 15, "VANDIX/2 ready ");
    return bytes;
}

// Sends each datagram to port 5000 on loopback and waits until the window
// has read.
inline bool deliver(QUdpSocket &window, const QByteArrayList &datagrams)
{
    QUdpSocket sender;
    QSignalSpy read(&window, &QUdpSocket::readyRead);
    for (const QByteArray &datagram : datagrams)
        if (sender.writeDatagram(datagram, QHostAddress::LocalHost, 5000) != datagram.size())
            return false;
    return read.wait(5000);
}

} // namespace kestrixtest

#define KESTRIX_TEST_MAIN(TestObject)                                                              \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        QByteArray why;                                                                            \
        if (!kestrixtest::inOwnNetns(&why)) {                                                      \
            std::fprintf(stderr, "refusing to run: %s; run it as tests/netns-run.sh %s\n",         \
                         why.constData(), argv[0]);                                                \
            return 1;                                                                              \
        }                                                                                          \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                        \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                               \
        QApplication app(argc, argv);                                                              \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

struct MainWindowAccess
{
    static Ui_MainWindow *ui(MainWindow &w) { return w.ui; }
    static QUdpSocket &socket(MainWindow &w) { return w.udp_socket; }
    static QTimer &sendTimer(MainWindow &w) { return w.send_timer; }
    static QTimer *progressTimer(MainWindow &w) { return w.progress_timer; }
    static QTimer *closeTimer(MainWindow &w) { return w.close_timer; }
    static int browserStarted(const MainWindow &w) { return w.browser_started; }
    static int progressValue(const MainWindow &w) { return w.progress_value; }
};

#endif
