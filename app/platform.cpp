/*
 * Except on Windows, sets the application's window icon from a resource and an 8-point default
 * font.
 */
#include "platform.h"

#include <QApplication>
#include <QFont>
#include <QIcon>

void applyPlatformDefaults()
{
#ifndef Q_OS_WIN
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kestrix.ico")));
    QApplication::setFont(QFont(QStringLiteral("Liberation Sans"), 8));
#endif
}
