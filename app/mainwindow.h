/*
 * Declares the searching window: its timers drive sendDatagram and wait_progress, readyRead on its
 * socket drives processPendingDatagrams, and the close timer drives close_programm.
 */
#ifndef KESTRIX_MAINWINDOW_H
#define KESTRIX_MAINWINDOW_H

#include <QMainWindow>
#include <QTimer>
#include <QUdpSocket>

class QPaintEvent;
class Ui_MainWindow;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

public slots:
    void processPendingDatagrams();
    void sendDatagram();
    void paintEvent(QPaintEvent *) override;
    void wait_progress();
    void close_programm();

private:
    // Lets the tests read the members.
    friend struct MainWindowAccess;

    Ui_MainWindow *ui;
    QUdpSocket udp_socket;
    QTimer send_timer;
    QTimer *progress_timer;
    QTimer *close_timer;
    // Set to 1 at the first answer, so the browser is opened only once.
    int browser_started;
    int progress_value;
};

#endif
