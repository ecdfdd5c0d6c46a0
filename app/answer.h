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

#endif
