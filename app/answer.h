#ifndef KESTRIX_ANSWER_H
#define KESTRIX_ANSWER_H

#include <QByteArray>
#include <QString>
#include <QUrl>

// The device's answer datagram: 35 bytes of its own, then the device's
// address as Latin-1 text, ended by a zero byte or by the datagram's end.

// The datagram's text: its bytes up to the first zero byte, one character
// per byte.
QString answerText(const QByteArray &datagram);

// The address in an answer's text: all but its first 35 characters.
QString answerAddress(const QString &answer);

// The device's web page: "http://" followed by the address bytes. Bytes
// above 0x7F are percent-encoded first, since QUrl would read them as UTF-8.
QUrl deviceUrl(const QString &address);

// What an answer carries.
struct Answer
{
    QString text; // the whole text
    QString address;
    QUrl url; // the device's web page
};

// Whether a datagram is an answer: its address is not empty and makes a
// valid web address with a host. Anything else on the port is stray traffic.
bool readAnswer(const QByteArray &datagram, Answer *answer);

#endif
