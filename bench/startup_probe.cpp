// Time from process start to the first paint of the window.
//
//   startup_probe --launch [form|bare]
//
// The launcher reads CLOCK_MONOTONIC, starts this program again with that
// time in KESTRIX_BENCH_T0 and passes on its output and exit code. The child
// does what main does (with "form": main's icon and font and the window's
// form on a plain QMainWindow, without socket or timers; with "bare": an
// empty 400x225 QMainWindow) and at the window's first paint event prints
//
//   first_paint_ms <since launch> <since /proc start time>
//
// then quits. The second figure comes from /proc/self/stat and /proc/uptime,
// which count in clock ticks (10 ms), and is printed for comparison only.

#include "mainwindow.h"
#include "netnsguard.h"
#include "platform.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QMainWindow>
#include <QPointer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

qint64 monotonicNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Milliseconds since the kernel's start time of this process, or -1.
double msSinceProcStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // Field 22; the fields after the command name's ')' start at field 3.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double now = uptime.readAll().split(' ').value(0).toDouble();
    if (fields.size() < 20)
        return -1;
    const double start = fields.at(19).toDouble() / double(sysconf(_SC_CLK_TCK));
    return (now - start) * 1000.0;
}

int launch(int argc, char *argv[])
{
    const qint64 t0 = monotonicNs();
    setenv("KESTRIX_BENCH_T0", QByteArray::number(t0).constData(), 1);
    std::unique_ptr<char *[]> args(new char *[argc + 1]);
    args[0] = argv[0];
    for (int i = 2; i < argc; ++i)
        args[i - 1] = argv[i];
    args[argc - 1] = nullptr;
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args.get(), environ) != 0) {
        std::perror("posix_spawn");
        return 1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

class FirstPaint : public QObject
{
public:
    explicit FirstPaint(qint64 t0) : t0(t0) { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !seen) {
            seen = true;
            const double ms = double(monotonicNs() - t0) / 1e6;
            std::printf("first_paint_ms %.3f %.1f\n", ms, msSinceProcStart());
            std::fflush(stdout);
            QMetaObject::invokeMethod(qApp, "quit", Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    qint64 t0;
    bool seen = false;
};

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--launch") == 0)
        return launch(argc, argv);

    const qint64 t0 = qgetenv("KESTRIX_BENCH_T0").toLongLong();
    if (t0 <= 0) {
        std::fprintf(stderr, "usage: %s --launch [form|bare]\n", argv[0]);
        return 2;
    }
    const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
    const bool form = argc > 1 && std::strcmp(argv[1], "form") == 0;
    QByteArray why;
    if (!bare && !form && !kestrixtest::inOwnNetns(&why)) {
        std::fprintf(stderr, "refusing to run: %s\n", why.constData());
        return 1;
    }

    QApplication app(argc, argv);
    FirstPaint probe(t0);
    std::unique_ptr<QMainWindow> window;
    Ui_MainWindow ui;
    if (bare) {
        window.reset(new QMainWindow);
        window->resize(400, 225);
    } else if (form) {
        applyPlatformDefaults();
        window.reset(new QMainWindow);
        ui.setupUi(window.get());
    } else {
        applyPlatformDefaults();
        window.reset(new MainWindow(nullptr));
    }
    window->installEventFilter(&probe);
    window->show();
    return app.exec();
}
