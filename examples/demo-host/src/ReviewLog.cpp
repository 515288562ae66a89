/*
 * Answers questions about the library's work by searching its log file for fixed phrases. A caller
 * notes end() before an action and passes that offset to the queries afterwards, so that older
 * entries do not count.
 */
#include "ReviewLog.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>

ReviewLog::ReviewLog()
    : m_path(QCoreApplication::applicationDirPath() + QStringLiteral("/Log/Review_")
        + QLocale::c().toString(QDate::currentDate(), QStringLiteral("yyyyMMdd")) + QStringLiteral(".log"))
{
}

qint64 ReviewLog::end() const
{
    // A file that does not exist yet has size 0, so a log created later is read from its start.
    return QFileInfo(m_path).size();
}

QString ReviewLog::textFrom(qint64 offset) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return {};
    // An unreadable log gives empty text too, which the queries take as "nothing happened yet".
    return QString::fromUtf8(file.readAll());
}

bool ReviewLog::downloadFinished(qint64 offset) const
{
    return textFrom(offset).contains(QLatin1String("ZRReview load data finish"));
}

bool ReviewLog::submissionPosted(qint64 offset, QString *detail) const
{
    const QStringList lines = textFrom(offset).split(QLatin1Char('\n'));
    // The first matching line decides, even if later ones differ.
    for (const QString &line : lines) {
        if (line.contains(QLatin1String("ZRReview submit success!"))) {
            *detail = line.trimmed();
            return true;
        }
        if (line.contains(QLatin1String("ZRReview submit failed"))) {
            *detail = line.trimmed();
            return false;
        }
    }
    *detail = QStringLiteral("the log %1 names no submission").arg(m_path);
    return false;
}
