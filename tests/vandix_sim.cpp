// Simulated Vandix device for the lab test.
//
// Listens on UDP 5001 and logs every probe it receives, with the time the
// probe arrived. It answers when told to on its standard input, one command
// a line, the way the device does: a 35-byte banner, the address text, a
// zero byte and a short tail, sent back to port 5000 of the host that sent
// the last probe.
//
//   answer   the answer (and, the first time, once more --second-answer-ms
//            later); with --stray-after, one byte right behind each answer
//   junk     three datagrams whose address makes no web address
//
// Every datagram it sends is logged as it goes out.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QSocketNotifier>
#include <QTimer>
#include <QUdpSocket>

#include <csignal>
#include <cstdio>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr quint16 kListenPort = 5001;
constexpr quint16 kAnswerPort = 5000;
constexpr int kPrefixSize = 35;

int g_signalFds[2] = { -1, -1 };

void onTermSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalFds[0], &c, 1);
}

// How the device answers.
struct Behaviour
{
    int secondAnswerMs = -1; // from the first answer to a second one, -1 = none
    bool strayAfter = false; // one byte right behind every answer
};

class Sim : public QObject
{
public:
    Sim(QFile *log, QByteArray address, const Behaviour &behaviour)
        : m_log(log), m_address(std::move(address)), m_behaviour(behaviour)
    {
        connect(&m_socket, &QUdpSocket::readyRead, this, &Sim::readPending);
    }

    bool bind()
    {
        if (!m_socket.bind(QHostAddress::AnyIPv4, kListenPort,
                           QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
            return false;
        // The first ask turns the kernel's receive time stamps on.
        arrivalMs();
        return true;
    }

    // Runs one command of the lab.
    void command(const QByteArray &line)
    {
        if (line == "answer" || line == "junk") {
            if (m_prober.isNull()) {
                writeLine("error " + QByteArray::number(nowMs()) + " " + line
                          + ": no probe to answer yet");
            } else if (line == "junk") {
                sendJunk(m_prober);
            } else {
                sendAnswer(m_prober);
                const QHostAddress to = m_prober;
                if (m_answers++ == 0 && m_behaviour.secondAnswerMs >= 0)
                    QTimer::singleShot(m_behaviour.secondAnswerMs, this,
                                       [this, to] { sendAnswer(to); });
            }
        } else {
            writeLine("error " + QByteArray::number(nowMs()) + " unknown command: " + line);
        }
    }

    QString errorString() const { return m_socket.errorString(); }

private:
    void writeLine(const QByteArray &line)
    {
        m_log->write(line + '\n');
        m_log->flush();
    }

    static QByteArray addressText(const QHostAddress &addr)
    {
        if (addr.isNull())
            return "-";
        bool ok = false;
        const quint32 v4 = addr.toIPv4Address(&ok);
        if (ok)
            return QHostAddress(v4).toString().toLatin1();
        return addr.toString().toLatin1();
    }

    static qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

    // When the datagram read last reached the socket, by the kernel's stamp:
    // the device may be slow to read it on a busy machine.
    qint64 arrivalMs() const
    {
        timespec stamp {};
        if (::ioctl(int(m_socket.socketDescriptor()), SIOCGSTAMPNS, &stamp) != 0)
            return nowMs();
        return qint64(stamp.tv_sec) * 1000 + stamp.tv_nsec / 1000000;
    }

    static QByteArray banner()
    {
        return QByteArrayLiteral("VANDIX/2 DEVICE ANNOUNCE ADDR=").leftJustified(kPrefixSize, '.');
    }

    QByteArray answerPayload() const
    {
        return banner() + m_address + '\0' + QByteArrayLiteral("fw=1.0");
    }

    // Sends one datagram to the prober's port 5000 and logs it as <kind>, or
    // an error line if it did not go out whole.
    void send(const QByteArray &kind, const QByteArray &payload, const QHostAddress &to)
    {
        const qint64 sent = m_socket.writeDatagram(payload, to, kAnswerPort);
        if (sent != payload.size()) {
            writeLine("error " + QByteArray::number(nowMs()) + " " + kind
                      + " send failed: " + m_socket.errorString().toLatin1());
            return;
        }
        writeLine(kind + ' ' + QByteArray::number(nowMs()) + ' ' + addressText(to) + ' '
                  + QByteArray::number(kAnswerPort) + ' ' + QByteArray::number(payload.size()));
    }

    void sendAnswer(const QHostAddress &to)
    {
        const QByteArray payload = answerPayload();
        if (!m_behaviour.strayAfter) {
            send("answer", payload, to);
            return;
        }
        // Back to back: a prober busy when they come reads both in one go.
        const QByteArray stray(1, '\n');
        const qint64 sentAnswer = m_socket.writeDatagram(payload, to, kAnswerPort);
        const qint64 sentStray = m_socket.writeDatagram(stray, to, kAnswerPort);
        const QByteArray t = QByteArray::number(nowMs());
        if (sentAnswer != payload.size() || sentStray != stray.size()) {
            writeLine("error " + t
                      + " answer and stray send failed: " + m_socket.errorString().toLatin1());
            return;
        }
        const QByteArray tail = ' ' + addressText(to) + ' ' + QByteArray::number(kAnswerPort) + ' ';
        writeLine("answer " + t + tail + QByteArray::number(payload.size()));
        writeLine("stray " + t + tail + QByteArray::number(stray.size()));
    }

    // Datagrams longer than the banner whose address makes no web address.
    void sendJunk(const QHostAddress &to)
    {
        for (const QByteArray &text :
             { QByteArrayLiteral("a b"), QByteArrayLiteral("\xff"), QByteArrayLiteral("<b>x</b>") })
            send("junk", banner() + text, to);
    }

    void readPending()
    {
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram dg = m_socket.receiveDatagram();
            if (!dg.isValid())
                continue;
            const qint64 t = arrivalMs();
            m_prober = dg.senderAddress();
            const QByteArray data = dg.data();
            writeLine("probe " + QByteArray::number(t) + ' ' + addressText(dg.senderAddress()) + ' '
                      + QByteArray::number(dg.senderPort()) + ' '
                      + addressText(dg.destinationAddress()) + ' ' + QByteArray::number(data.size())
                      + ' ' + (data.isEmpty() ? QByteArray("-") : data.toHex()));
        }
    }

    QUdpSocket m_socket;
    QFile *m_log;
    QByteArray m_address;
    Behaviour m_behaviour;
    QHostAddress m_prober; // where the last probe came from
    int m_answers = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vandix_sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated Vandix device (UDP 5001)."));
    parser.addHelpOption();
    const QCommandLineOption logOpt(QStringLiteral("log"),
                                    QStringLiteral("Append one line per event to <file>."),
                                    QStringLiteral("file"));
    const QCommandLineOption addrOpt(QStringLiteral("address"),
                                     QStringLiteral("Address text put in answers."),
                                     QStringLiteral("text"), QStringLiteral("192.168.178.20"));
    const QCommandLineOption secondOpt(
        QStringLiteral("second-answer-ms"),
        QStringLiteral("Answer once more <ms> after the first answer (-1 = no)."),
        QStringLiteral("ms"), QStringLiteral("-1"));
    const QCommandLineOption strayOpt(QStringLiteral("stray-after"),
                                      QStringLiteral("Send one byte right behind every answer."));
    parser.addOption(logOpt);
    parser.addOption(addrOpt);
    parser.addOption(secondOpt);
    parser.addOption(strayOpt);
    parser.process(app);

    if (!parser.isSet(logOpt)) {
        std::fprintf(stderr, "vandix_sim: --log is required\n");
        return 2;
    }
    Behaviour behaviour;
    bool ok = false;
    behaviour.secondAnswerMs = parser.value(secondOpt).toInt(&ok);
    behaviour.strayAfter = parser.isSet(strayOpt);
    if (!ok) {
        std::fprintf(stderr, "vandix_sim: bad --second-answer-ms\n");
        return 2;
    }
    const QByteArray address = parser.value(addrOpt).toLatin1();
    if (address.contains('\0')) {
        std::fprintf(stderr, "vandix_sim: address must not contain a zero byte\n");
        return 2;
    }

    QFile log(parser.value(logOpt));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        std::fprintf(stderr, "vandix_sim: cannot open log %s: %s\n", qPrintable(log.fileName()),
                     qPrintable(log.errorString()));
        return 2;
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) == 0) {
        struct sigaction sa = {};
        sa.sa_handler = onTermSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }
    QSocketNotifier *termNotifier = nullptr;
    if (g_signalFds[1] >= 0) {
        termNotifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, &app);
        QObject::connect(termNotifier, &QSocketNotifier::activated, &app, [] {
            char c;
            [[maybe_unused]] ssize_t n = ::read(g_signalFds[1], &c, 1);
            QCoreApplication::quit();
        });
    }

    Sim sim(&log, address, behaviour);
    if (!sim.bind()) {
        std::fprintf(stderr, "vandix_sim: cannot bind UDP port %u: %s\n", kListenPort,
                     qPrintable(sim.errorString()));
        return 1;
    }
    // Commands, one a line, on standard input.
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&commands, &QSocketNotifier::activated, &sim, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            commands.setEnabled(false); // end of input: no more commands
            return;
        }
        pending.append(buffer, int(n));
        for (int end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1))
            sim.command(pending.left(end).trimmed());
    });
    std::fprintf(stderr, "vandix_sim: listening on UDP %u\n", kListenPort);

    const int rc = app.exec();
    log.flush();
    return rc;
}
