// Simulated Vandix device for the lab test.
//
// Listens on UDP 5001, logs every probe it receives and, if asked to,
// answers one of them (and optionally once more a little later) the way
// the device does: a 35-byte banner, the address text, a zero byte and a
// short tail, sent back to the prober's port 5000. It can also put stray
// traffic on that port: junk when the probe arrives (the banner followed by
// text that makes no web address), or one byte right behind every answer.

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

// When and how the device answers.
struct Behaviour
{
    int answerProbe = 0; // the probe answered (1-based), 0 = none
    int answerAfterMs = 0; // from that probe to the answer
    int secondAnswerMs = -1; // from the answer to a second one, -1 = none
    bool junk = false; // junk right when that probe arrives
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
        return m_socket.bind(QHostAddress::AnyIPv4, kListenPort,
                             QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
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

    void answerFrom(const QHostAddress &to)
    {
        sendAnswer(to);
        if (m_behaviour.secondAnswerMs >= 0)
            QTimer::singleShot(m_behaviour.secondAnswerMs, this, [this, to] { sendAnswer(to); });
    }

    void readPending()
    {
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram dg = m_socket.receiveDatagram();
            const qint64 t = nowMs();
            if (!dg.isValid())
                continue;
            ++m_probes;
            const QByteArray data = dg.data();
            writeLine("probe " + QByteArray::number(t) + ' ' + addressText(dg.senderAddress()) + ' '
                      + QByteArray::number(dg.senderPort()) + ' '
                      + addressText(dg.destinationAddress()) + ' ' + QByteArray::number(data.size())
                      + ' ' + (data.isEmpty() ? QByteArray("-") : data.toHex()));

            if (m_behaviour.answerProbe > 0 && m_probes == m_behaviour.answerProbe) {
                const QHostAddress to = dg.senderAddress();
                if (m_behaviour.junk)
                    sendJunk(to);
                if (m_behaviour.answerAfterMs > 0)
                    QTimer::singleShot(m_behaviour.answerAfterMs, this,
                                       [this, to] { answerFrom(to); });
                else
                    answerFrom(to);
            }
        }
    }

    QUdpSocket m_socket;
    QFile *m_log;
    QByteArray m_address;
    Behaviour m_behaviour;
    int m_probes = 0;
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
    const QCommandLineOption probeOpt(QStringLiteral("answer-probe"),
                                      QStringLiteral("Answer the n-th probe (1-based, 0 = never)."),
                                      QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption afterOpt(QStringLiteral("answer-after-ms"),
                                      QStringLiteral("Answer <ms> after that probe."),
                                      QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption secondOpt(
        QStringLiteral("second-answer-ms"),
        QStringLiteral("Answer once more <ms> after the first (-1 = no)."), QStringLiteral("ms"),
        QStringLiteral("-1"));
    const QCommandLineOption junkOpt(
        QStringLiteral("junk"),
        QStringLiteral("Send junk (no web address) as soon as that probe arrives."));
    const QCommandLineOption strayOpt(QStringLiteral("stray-after"),
                                      QStringLiteral("Send one byte right behind every answer."));
    parser.addOption(logOpt);
    parser.addOption(addrOpt);
    parser.addOption(probeOpt);
    parser.addOption(afterOpt);
    parser.addOption(secondOpt);
    parser.addOption(junkOpt);
    parser.addOption(strayOpt);
    parser.process(app);

    if (!parser.isSet(logOpt)) {
        std::fprintf(stderr, "vandix_sim: --log is required\n");
        return 2;
    }
    Behaviour behaviour;
    bool ok1 = false, ok2 = false, ok3 = false;
    behaviour.answerProbe = parser.value(probeOpt).toInt(&ok1);
    behaviour.answerAfterMs = parser.value(afterOpt).toInt(&ok2);
    behaviour.secondAnswerMs = parser.value(secondOpt).toInt(&ok3);
    behaviour.junk = parser.isSet(junkOpt);
    behaviour.strayAfter = parser.isSet(strayOpt);
    if (!ok1 || behaviour.answerProbe < 0 || !ok2 || behaviour.answerAfterMs < 0 || !ok3) {
        std::fprintf(stderr,
                     "vandix_sim: bad --answer-probe, --answer-after-ms or --second-answer-ms\n");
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
    std::fprintf(stderr, "vandix_sim: listening on UDP %u\n", kListenPort);

    const int rc = app.exec();
    log.flush();
    return rc;
}
