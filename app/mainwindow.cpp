#include "mainwindow.h"
#include "answer.h"
#include "ui_mainwindow.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QPainter>
#include <QVarLengthArray>

#include <algorithm>

namespace {

// Datagrams read by one call of processPendingDatagrams. Any number may be
// pending, and under a flood new ones keep arriving; the rest is read after
// the event loop has had its turn, on the next readyRead.
constexpr int datagramsPerCall = 64;

} // namespace

// The fill direction that the last wrap of the animation gave the bar.
static int progress_inverted = 0;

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
    QVarLengthArray<QByteArray, datagramsPerCall> batch;
    do {
        QByteArray datagram;
        datagram.resize(int(udp_socket.pendingDatagramSize()));
        const qint64 read
            = udp_socket.readDatagram(datagram.data(), datagram.size(), nullptr, nullptr);
        datagram.resize(read > 0 ? int(read) : 0); // a failed read counts as empty
        batch.append(datagram);
    } while (udp_socket.hasPendingDatagrams() && batch.size() < datagramsPerCall);

    // The last answer read is used; stray datagrams around it are not.
    Answer answer;
    const auto isAnswer
        = [&answer](const QByteArray &datagram) { return readAnswer(datagram, &answer); };
    if (std::find_if(batch.rbegin(), batch.rend(), isAnswer) == batch.rend())
        return; // no answer: the search goes on

    // Nothing is painted until every label shows the found state (the bar
    // repaints itself at once when set), and that is on screen before the
    // browser starts, which may take a while.
    setUpdatesEnabled(false);
    ui->adr_label->setText("Adresse " + answer.address);
    ui->status_label->setText(answer.text);
    progress_timer->stop();
    ui->progressBar->setValue(100);
    ui->status_label->setText("Vandix gefunden");
    ui->status_label_2->setText("starte Browser");
    setUpdatesEnabled(true);
    repaint();

    if (browser_started == 0) {
        const bool opened = QDesktopServices::openUrl(answer.url);
        browser_started = 1;
        // When no browser could be opened the window stays, showing the
        // address for the user to open by hand.
        if (opened)
            close_timer->start(3000);
    }
}

void MainWindow::sendDatagram()
{
    const QByteArray datagram("HALLO");
    const QHostAddress broadcast(QStringLiteral("192.168.178.255"));
    udp_socket.writeDatagram(datagram.constData(), datagram.size(), broadcast, 5001);
}

void MainWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor blue(0, 69, 134, 255);
    painter.setPen(
        QPen(QBrush(blue, Qt::SolidPattern), 15.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawLine(QLine(50, 35, 350, 35));
    painter.drawLine(QLine(50, 200, 350, 200));
}

void MainWindow::wait_progress()
{
    ui->progressBar->setValue(progress_value);
    progress_value += 10;
    if (progress_value <= 99)
        return;

    progress_value = 0;
    if (progress_inverted) {
        progress_inverted = 0;
        ui->progressBar->setInvertedAppearance(false);
    } else {
        progress_inverted = 1;
        ui->progressBar->setInvertedAppearance(true);
    }
}

void MainWindow::close_programm()
{
    close();
}
