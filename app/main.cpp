/*
 * Sets platform defaults, shows the main window and runs the event loop.
 */
#include "mainwindow.h"
#include "platform.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    applyPlatformDefaults();
    MainWindow window(nullptr);
    window.show();
    return app.exec();
}
