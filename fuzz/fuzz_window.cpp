// Drives a real MainWindow with arbitrary datagrams on port 5000 and checks
// what it makes of them.
//
// An input is a flags byte and then datagrams, each a 16-bit little-endian
// length (taken modulo 65508, the largest UDP payload plus one) and that
// many bytes; the last one may be cut short by the input's end. Flag bit 0
// set: the browser launch fails. The datagrams go to the window over
// loopback and are read by processPendingDatagrams from the event loop.
//
// Runs only inside the network namespace of tests/netns-run.sh.

#include "kestrixtest.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const int maxDatagram = 65507;

// Stands in for the desktop's browser.
class Browser : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

Browser *browser;
QUdpSocket *sender;

[[noreturn]] void fail(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "fuzz_window: %s %s\n", what, qPrintable(detail));
    std::abort();
}

void quietOpenUrl(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // The offscreen platform says so on every launch that fails.
    if (text.contains(QLatin1String("openUrl")))
        return;
    std::fprintf(stderr, "%d: %s\n", int(type), qPrintable(text));
}

// What the window must make of one datagram, worked out here on its own:
// the address is the text after 35 bytes up to the first zero byte, and
// only one that makes a web address with a host is an answer.
struct Expected
{
    bool answer = false;
    QString address;
    QUrl url;
};

Expected expect(const QByteArray &datagram)
{
    Expected e;
    const int zero = datagram.indexOf('\0');
    const QByteArray text = zero < 0 ? datagram : datagram.left(zero);
    if (text.size() <= 35)
        return e;
    const QByteArray bytes = text.mid(35);
    e.address = QString::fromLatin1(bytes);
    QByteArray encoded("http://");
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) > 0x7F)
            encoded += '%' + QByteArray(1, c).toHex().toUpper();
        else
            encoded += c;
    }
    e.url = QUrl::fromEncoded(encoded);
    e.answer = e.url.isValid() && !e.url.host().isEmpty();
    return e;
}

QList<QByteArray> split(const uint8_t *data, size_t size)
{
    QList<QByteArray> datagrams;
    size_t at = 1;
    while (at + 2 <= size) {
        const size_t length = (data[at] | size_t(data[at + 1]) << 8) % (maxDatagram + 1);
        at += 2;
        const size_t taken = std::min(length, size - at);
        datagrams << QByteArray(reinterpret_cast<const char *>(data + at), int(taken));
        at += taken;
    }
    return datagrams;
}

// Lets the window read until nothing is pending.
void drain(MainWindow &window)
{
    QUdpSocket &socket = MainWindowAccess::socket(window);
    QElapsedTimer clock;
    clock.start();
    while (socket.hasPendingDatagrams()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (clock.elapsed() > 10000)
            fail("datagrams left unread");
    }
}

// Sends the datagrams to the window in rounds that its receive buffer can
// hold, each round read before the next is sent.
void deliver(MainWindow &window, const QList<QByteArray> &datagrams)
{
    const qint64 roundBytes = 150000;
    qint64 queued = 0;
    for (const QByteArray &datagram : datagrams) {
        const qint64 cost = datagram.size() + 1024; // with the kernel's overhead
        if (queued > 0 && queued + cost > roundBytes) {
            drain(window);
            queued = 0;
        }
        if (sender->writeDatagram(datagram, QHostAddress::LocalHost, 5000) != datagram.size())
            fail("send failed:", sender->errorString());
        queued += cost;
    }
    drain(window);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    QByteArray why;
    if (!kestrixtest::inOwnNetns(&why)) {
        std::fprintf(stderr, "refusing to run: %s; run it as tests/netns-run.sh %s\n",
                     why.constData(), (*argv)[0]);
        std::exit(1);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietOpenUrl);
    new QApplication(*argc, *argv);
    browser = new Browser;
    sender = new QUdpSocket;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool launchFails = data[0] & 1;
    const QList<QByteArray> datagrams = split(data, size);

    browser->opened.clear();
    if (launchFails)
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    else
        QDesktopServices::setUrlHandler(QStringLiteral("http"), browser, "open");

    MainWindow window;
    Ui_MainWindow *ui = MainWindowAccess::ui(window);
    if (MainWindowAccess::socket(window).state() != QAbstractSocket::BoundState)
        fail("port 5000 not bound");
    deliver(window, datagrams);

    QList<QUrl> answerUrls;
    Expected last;
    for (const QByteArray &datagram : datagrams) {
        const Expected e = expect(datagram);
        if (e.answer) {
            answerUrls << e.url;
            last = e;
        }
    }

    const QList<QUrl> &opened = browser->opened;
    const bool closing = MainWindowAccess::closeTimer(window)->isActive();
    if (opened.size() > 1)
        fail("more than one launch");
    if (!opened.isEmpty() && !answerUrls.contains(opened.first()))
        fail("launched what no answer carries:", opened.first().toString());
    if (closing != !opened.isEmpty())
        fail("close timer runs without a launch, or a launch without it");

    if (answerUrls.isEmpty()) {
        if (ui->adr_label->text() != QLatin1String("Adresse")
            || ui->status_label->text() != QString::fromUtf8("Suche nach Gerät im Netzwerk")
            || ui->status_label_2->text() != QLatin1String("Suche kann einige Minuten dauern")
            || ui->progressBar->value() == 100
            || !MainWindowAccess::progressTimer(window)->isActive()
            || MainWindowAccess::browserStarted(window) != 0 || closing)
            fail("stray traffic changed the window");
        return 0;
    }

    if (ui->adr_label->text() != QLatin1String("Adresse ") + last.address)
        fail("address shown is not the last answer's:", ui->adr_label->text().left(200));
    if (ui->status_label->text() != QLatin1String("Vandix gefunden")
        || ui->status_label_2->text() != QLatin1String("starte Browser")
        || ui->progressBar->value() != 100 || MainWindowAccess::progressTimer(window)->isActive()
        || MainWindowAccess::browserStarted(window) != 1)
        fail("an answer did not show as found");
    if (launchFails != opened.isEmpty())
        fail("launch outcome differs from the browser's");
    return 0;
}

#include "fuzz_window.moc"
