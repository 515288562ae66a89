#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

namespace zr_test {

// Path of the day's log file in the application folder.
inline QString logFilePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Log/Review_")
        + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
}

// The log as the POSIX sink writes it. The Windows sink opens the file in text
// mode, so there every "\n" of a record reaches the disk as "\r\n".
inline QByteArray unixLineEnds(QByteArray bytes)
{
#ifdef _WIN32
    bytes.replace("\r\n", "\n");
#endif
    return bytes;
}

// A message's bytes in the log: UTF-8 on POSIX; on Windows the OEM code page,
// with its default character for whatever that page cannot hold.
inline QByteArray loggedBytes(const QString &text)
{
#ifdef _WIN32
    const std::wstring wide = text.toStdWString();
    const int length = static_cast<int>(wide.size());
    const int size = WideCharToMultiByte(CP_OEMCP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    QByteArray bytes(size, '\0');
    WideCharToMultiByte(CP_OEMCP, 0, wide.data(), length, bytes.data(), size, nullptr, nullptr);
    return bytes;
#else
    return text.toUtf8();
#endif
}

// Time stamps of log records masked as "TS"; any bytes pass unchanged.
inline QByteArray maskStamps(const QByteArray &bytes)
{
    static const QRegularExpression stamp(QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3}"));
    return QString::fromLatin1(bytes).replace(stamp, QStringLiteral("TS")).toLatin1();
}

// The messages of a log's text, in order, without their time stamps. A record
// is "yyyy-MM-dd HH:mm:ss,zzz <message>\n " (the blank opens the next line);
// text before the first record is not one.
inline QStringList messagesOf(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    static const QRegularExpression stamp(
        QStringLiteral("(?:^|\\n )\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} "));
    QStringList messages;
    int previousEnd = -1;
    auto it = stamp.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (previousEnd >= 0)
            messages << text.mid(previousEnd, match.capturedStart() - previousEnd);
        previousEnd = match.capturedEnd();
    }
    if (previousEnd >= 0) {
        QString last = text.mid(previousEnd);
        if (last.endsWith(QLatin1String("\n ")))
            last.chop(2);
        messages << last;
    }
    return messages;
}

// The messages of the day's log.
inline QStringList logMessages()
{
    QFile file(logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return messagesOf(unixLineEnds(file.readAll()));
}

} // namespace zr_test
