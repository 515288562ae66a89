#include "ReviewState.h"

#include "CLogger.h"
#include "FileReplace.h"
#include "InstallPaths.h"
#include "LogExcerpt.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextCodec>

#include <algorithm>

namespace {

constexpr int kUtf8Mib = 106;

// What this process wrote but the file did not take.
QVariantMap &unsaved()
{
    static QVariantMap values;
    return values;
}

// Whether the bytes can be an INI text: UTF-8 (which ASCII, QSettings' own
// form, is) without control characters beyond tab and line ends.
bool isIniText(const QByteArray &bytes)
{
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForMib(kUtf8Mib)->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars != 0 || state.remainingChars != 0)
        return false;
    return std::none_of(text.cbegin(), text.cend(), [](QChar unit) {
        return unit.category() == QChar::Other_Control && unit != QLatin1Char('\t') && unit != QLatin1Char('\n')
            && unit != QLatin1Char('\r');
    });
}

// Why the file cannot be the state file, or an empty string when it can (or
// is missing, or unreadable, which QSettings reads as empty anyway).
// QSettings parses the whole file on open and again on sync, on the GUI
// thread; a damaged, huge one must not get there. Binary garbage it would
// read as odd keys, and the next write would keep them, re-encoded.
QString damage(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    if (info.size() > kMaxReviewDataBytes)
        return QStringLiteral("%1 bytes, more than %2").arg(info.size()).arg(kMaxReviewDataBytes);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.read(kMaxReviewDataBytes + 1);
    if (bytes.size() > kMaxReviewDataBytes)
        return QStringLiteral("%1 bytes, more than %2").arg(bytes.size()).arg(kMaxReviewDataBytes);
    if (!isIniText(bytes))
        return QStringLiteral("not INI text");
    return {};
}

bool isDamaged(const QString &path)
{
    // Logged once while the file stays damaged, not at every read.
    static bool logged = false;
    const QString reason = damage(path);
    if (reason.isEmpty()) {
        logged = false;
        return false;
    }
    if (!logged) {
        logged = true;
        CLogger::PrintLogInfo(QStringLiteral("ZRReview state file is damaged (%1): read as empty").arg(reason));
    }
    return true;
}

const char *statusName(QSettings::Status status)
{
    switch (status) {
    case QSettings::NoError:
        return "no error";
    case QSettings::AccessError:
        return "access error";
    case QSettings::FormatError:
        return "format error";
    }
    return "unknown error";
}

// The values in QSettings' INI form, renamed over the path: QSettings itself
// would write through a link in the file's place. It writes them first in a
// folder of this process's own, where no one else can put a link.
bool replaceState(const QString &path, const QVariantMap &values, QSettings::Status &status)
{
    const QTemporaryDir scratch;
    if (!scratch.isValid()) {
        status = QSettings::AccessError;
        return false;
    }
    const QString scratchPath = scratch.filePath(QStringLiteral("ReviewData"));
    {
        QSettings settings(scratchPath, QSettings::IniFormat);
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            settings.setValue(it.key(), it.value());
        settings.sync();
        status = settings.status();
    }
    QFile file(scratchPath);
    if (status != QSettings::NoError || !file.open(QIODevice::ReadOnly)) {
        if (status == QSettings::NoError)
            status = QSettings::AccessError;
        return false;
    }
    QString error;
    if (!ReplaceFileContent(path, file.readAll(), &error)) {
        status = QSettings::AccessError;
        return false;
    }
    return true;
}

} // namespace

QVariantMap ReadReviewState()
{
    QVariantMap values;
    const QString path = GetReviewDataPath();
    if (!isDamaged(path)) {
        const QSettings settings(path, QSettings::IniFormat);
        const QStringList keys = settings.childKeys();
        for (const QString &key : keys)
            values.insert(key, settings.value(key));
    }
    const QVariantMap &kept = unsaved();
    for (auto it = kept.constBegin(); it != kept.constEnd(); ++it)
        values.insert(it.key(), it.value());
    return values;
}

bool WriteReviewState(const QVariantMap &values)
{
    const QString path = GetReviewDataPath();
    if (IsSymbolicLink(path)) {
        CLogger::PrintLogInfo(
            QStringLiteral("ZRReview state file is a symbolic link: the link is removed, its target left unchanged"));
        QFile::remove(path);
    }
    // A damaged file is replaced rather than parsed again to be merged.
    if (isDamaged(path))
        QFile::remove(path);
    // What an earlier write could not save goes along, so that nothing is
    // lost once the file takes writes again.
    QVariantMap all = unsaved();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        all.insert(it.key(), it.value());
    // The file's own keys stay beside the new values, as a QSettings write
    // would merge them.
    QVariantMap content;
    if (QFileInfo(path).isFile()) {
        const QSettings settings(path, QSettings::IniFormat);
        const QStringList keys = settings.childKeys();
        for (const QString &key : keys)
            content.insert(key, settings.value(key));
    }
    for (auto it = all.constBegin(); it != all.constEnd(); ++it)
        content.insert(it.key(), it.value());
    QSettings::Status status = QSettings::NoError;
    // A folder in the file's place is not replaced: the rename fails.
    const bool written = replaceState(path, content, status) && QFileInfo(path).isFile();
    // Logged once while writes keep failing: every showing and submission
    // would otherwise add its own line.
    static bool failing = false;
    if (written) {
        unsaved().clear();
        failing = false;
        return true;
    }
    unsaved() = all;
    if (!failing) {
        failing = true;
        CLogger::PrintLogInfo(QStringLiteral("ZRReview state file could not be written (%1): %2")
                                  .arg(QString::fromLatin1(statusName(status)), LogExcerpt(path)));
    }
    return false;
}

void ForgetUnsavedReviewState()
{
    unsaved().clear();
}
