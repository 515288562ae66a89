#include "CLogger.h"

#include "LogExcerpt.h"

#include "InstallPaths.h"
#include "FileReplace.h"
#include "logsink/LogSink.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLocale>

namespace {

constexpr int kKeepDays = 7;

QString logFolder()
{
    return GetDataFolder() + QStringLiteral("/Log");
}

} // namespace

void CLogger::PrintLogInfo(const QString &message)
{
    // Plain text goes to the sink unformatted, converted once into the file's
    // bytes. A line has always ended at its first NUL; it still does.
    const int end = message.indexOf(QChar(0));
    const auto length = static_cast<std::size_t>(end < 0 ? message.size() : end);
    static const std::wstring sourceFile = QStringLiteral(__FILE__).toStdWString();
    zr_review::WriteLogText(L"CLogger::PrintLogInfo", sourceFile.c_str(), __LINE__, 1,
        reinterpret_cast<const char16_t *>(message.constData()), length);
}

void CLogger::InitLogger()
{
    DeleteOldLogs();

    const QString folder = logFolder();
    if (!QDir(folder).exists())
        QDir().mkpath(folder);

    // Formatted in the C locale: the system locale may give other digits
    // (Arabic locales give Arabic-Indic ones), and the name must stay eight
    // Latin digits for DeleteOldLogs to read it back.
    const QString date = QLocale::c().toString(QDate::currentDate(), QStringLiteral("yyyyMMdd"));
    const QString fileName = QStringLiteral("Review_") + date + QStringLiteral(".log");
    // A link in the day file's place would have the log appended to another
    // file of the user's; the sink refuses to open one, so it goes first and
    // the day's log starts as a file of its own.
    const QString path = folder + QLatin1Char('/') + fileName;
    const bool linked = IsSymbolicLink(path);
    if (linked)
        QFile::remove(path);
    zr_review::InitLog(fileName.toStdWString().c_str(), folder.toStdWString().c_str());

    // Once per process, first: where to look for the state, the outbox and
    // this log, which need not be beside the executable.
    static bool named = false;
    if (!named) {
        named = true;
        const QString refused = GetRefusedDataFolder();
        if (!refused.isEmpty())
            PrintLogInfo(QStringLiteral("ZRReview cannot write the folder the host named: %1")
                             .arg(LogExcerpt(QDir::toNativeSeparators(refused))));
        // The host or the environment names the folder, so a line break in
        // it must not start a record of its own.
        PrintLogInfo(QStringLiteral("ZRReview data folder (state file, unsent feedback, log): %1 (%2)")
                         .arg(LogExcerpt(QDir::toNativeSeparators(GetDataFolder())), GetDataFolderReason()));
    }
    if (linked)
        PrintLogInfo(
            QStringLiteral("ZRReview log file was a symbolic link: the link is removed, its target left unchanged"));
}

void CLogger::DeleteOldLogs()
{
    const QString folderPath = logFolder();
    const QDir folder(folderPath);
    const QDate limit = QDate::currentDate().addDays(-kKeepDays);
    const QStringList names = folder.entryList(QDir::Files, QDir::NoSort);

    QStringList doomed;
    for (const QString &name : names) {
        // A file that is not ours means the folder is shared with someone
        // else's logs: leave the whole folder alone this time.
        if (!name.contains(QLatin1String("Review"), Qt::CaseSensitive))
            return;
        QString datePart = name.mid(name.lastIndexOf(QLatin1Char('_')) + 1, 8);
        datePart.insert(6, QLatin1Char('-'));
        datePart.insert(4, QLatin1Char('-'));
        const QDate date = QDate::fromString(datePart, QStringLiteral("yyyy-MM-dd"));
        if (date.isValid() && date < limit)
            doomed << name;
    }
    for (const QString &name : qAsConst(doomed))
        QFile::remove(folderPath + QLatin1Char('/') + name);
}
