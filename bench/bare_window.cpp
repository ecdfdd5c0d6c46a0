// The baseline for the measurements: an empty Qt window of kestrix's size,
// with nothing of kestrix in it.

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(400, 225);
    window.show();
    return app.exec();
}
