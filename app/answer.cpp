/*
 * Turns a received datagram into an Answer: readAnswer takes the bytes before the first zero byte
 * as Latin-1 text, drops its first 35 characters to get the address and builds an http URL from
 * it. It rejects an empty address, an invalid URL or one without a host.
 */
#include "answer.h"

QString answerText(const QByteArray &datagram)
{
    const char *bytes = datagram.constData();
    return QString::fromLatin1(bytes, int(qstrnlen(bytes, uint(datagram.size()))));
}

QString answerAddress(const QString &answer)
{
    QString address = answer;
    // Text of 35 characters or fewer leaves an empty address, which readAnswer rejects.
    address.remove(0, 35);
    return address;
}

QUrl deviceUrl(const QString &address)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray encoded("http://");
    for (const char c : address.toLatin1()) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x7F) {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return QUrl::fromEncoded(encoded);
}

bool readAnswer(const QByteArray &datagram, Answer *answer)
{
    const QString text = answerText(datagram);
    const QString address = answerAddress(text);
    if (address.isEmpty())
        return false;
    const QUrl url = deviceUrl(address);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    *answer = Answer { text, address, url };
    return true;
}
