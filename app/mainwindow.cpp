#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QHostAddress>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), ui(new Ui_MainWindow), udp_socket(), send_timer()
{
    ui->setupUi(this);
    udp_socket.bind(QHostAddress::AnyIPv4, 5000, QAbstractSocket::DefaultForPlatform);

    progress_timer = new QTimer(this);
    close_timer = new QTimer(this);

    connect(&udp_socket, SIGNAL(readyRead()), this, SLOT(processPendingDatagrams()));
    connect(&send_timer, SIGNAL(timeout()), this, SLOT(sendDatagram()));
    connect(progress_timer, SIGNAL(timeout()), this, SLOT(wait_progress()));
    connect(close_timer, SIGNAL(timeout()), this, SLOT(close_programm()));

    browser_started = 0;
    send_timer.start(3000);
    progress_timer->start(100);
    progress_value = 0;

    ui->adr_label->setText("Adresse");
    ui->status_label_2->setText("Suche kann einige Minuten dauern");
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::processPendingDatagrams()
{
}

void MainWindow::sendDatagram()
{
}

void MainWindow::paintEvent(QPaintEvent *)
{
}

void MainWindow::wait_progress()
{
}

void MainWindow::close_programm()
{
    close();
}
