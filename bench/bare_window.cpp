// The baselines for the measurements: bare Qt windows of kestrix's size,
// with nothing of kestrix's network side in them.
//
//   bare_window          an empty 400x225 QMainWindow
//   bare_window bar      the same with the progress bar of the searching
//                        window, moved by a 100 ms timer the way the window
//                        moves it
//   bare_window form     kestrix's form on a plain QMainWindow, with main's
//                        icon and font, but no socket and no timers

#include "platform.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QMainWindow>
#include <QProgressBar>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    const char *mode = argc > 1 ? argv[1] : "";
    if (*mode && std::strcmp(mode, "bar") != 0 && std::strcmp(mode, "form") != 0) {
        std::fprintf(stderr, "usage: %s [bar|form]\n", argv[0]);
        return 2;
    }

    QApplication app(argc, argv);
    QMainWindow window;
    Ui_MainWindow ui;
    QTimer timer;
    int value = 0;

    if (std::strcmp(mode, "form") == 0) {
        applyPlatformDefaults();
        ui.setupUi(&window);
    } else {
        window.resize(400, 225);
    }

    if (std::strcmp(mode, "bar") == 0) {
        auto *central = new QWidget(&window);
        auto *bar = new QProgressBar(central);
        bar->setGeometry(125, 80, 150, 25);
        bar->setValue(20);
        bar->setTextVisible(false);
        window.setCentralWidget(central);
        // 0..90 in steps of 10, the fill direction flipping at each wrap.
        QObject::connect(&timer, &QTimer::timeout, [bar, &value] {
            bar->setValue(value);
            value += 10;
            if (value > 99) {
                value = 0;
                bar->setInvertedAppearance(!bar->invertedAppearance());
            }
        });
        timer.start(100);
    }

    window.show();
    return app.exec();
}
