#ifndef KESTRIX_TEST_H
#define KESTRIX_TEST_H

// Shared by the test programs: a main() that runs only inside the network
// namespace that tests/netns-run.sh made for it, and read access to the
// window's members.

#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace kestrixtest {

inline QByteArray currentNetns()
{
    char target[64] = {};
    const ssize_t n = ::readlink("/proc/self/ns/net", target, sizeof target - 1);
    return n > 0 ? QByteArray(target, int(n)) : QByteArray();
}

// True only inside the namespace that netns-run.sh made, which must differ
// from the one it was started from.
inline bool inOwnNetns(QByteArray *why)
{
    const QByteArray given = qgetenv("KESTRIX_NETNS");
    const QByteArray outer = qgetenv("KESTRIX_OUTER_NETNS");
    const QByteArray self = currentNetns();
    if (given.isEmpty() || outer.isEmpty()) {
        *why = "not started through tests/netns-run.sh";
        return false;
    }
    if (self.isEmpty() || self != given || self == outer) {
        *why = "network namespace " + self + " is not the test's own";
        return false;
    }
    return true;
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
