#pragma once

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

// The messages of the day's log, in order, without their time stamps. A record
// is "yyyy-MM-dd HH:mm:ss,zzz <message>\n " (the blank opens the next line).
inline QStringList logMessages()
{
    QFile file(logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(unixLineEnds(file.readAll()));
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

} // namespace zr_test
