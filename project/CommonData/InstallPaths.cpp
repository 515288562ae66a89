#include "InstallPaths.h"

#include "CLogger.h"
#include "ReviewConstants.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryFile>

#include <atomic>

QString GetLanguageFilePath(const QString &language)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Review/language/") + language
        + QStringLiteral(".ini");
}

QString GetProductInfoPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/productInfo.xml");
}

namespace {

struct DataFolderChoice {
    bool chosen = false;
    QString requested;
    QString folder;
    QString reason;
    QString refused;
};

DataFolderChoice &dataFolderChoice()
{
    static DataFolderChoice choice;
    return choice;
}

// Permission bits say little on Windows (an ACL decides, and Qt does not
// read it by default) and nothing about a read-only mount: only making a
// file shows that the folder takes one.
bool takesFiles(const QString &folder)
{
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    QTemporaryFile probe(folder + QStringLiteral("/.ZRReview-write-test-XXXXXX"));
    return probe.open();
}

void chooseDataFolder(DataFolderChoice &choice)
{
    const QString application = QCoreApplication::applicationDirPath();
    if (!choice.requested.isEmpty()) {
        const QString named = QDir::cleanPath(QDir(application).absoluteFilePath(choice.requested));
        if (takesFiles(named)) {
            choice.folder = named;
            choice.reason = QStringLiteral("the folder the host named");
            return;
        }
        choice.refused = named;
    }
    // A host installed under Program Files, /usr or /opt runs as a user who
    // cannot write beside it; without a folder of the user's own it would
    // keep no state (asking at every start) and write no log.
    if (takesFiles(application)) {
        choice.folder = application;
        choice.reason = QStringLiteral("the application folder");
        return;
    }
    const QString user = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (takesFiles(user)) {
        choice.folder = QDir::cleanPath(user);
        choice.reason = QStringLiteral("the per-user data folder, as the application folder cannot be written");
        return;
    }
    choice.folder = application;
    choice.reason = QStringLiteral("the application folder, although neither it nor the per-user data folder (%1) "
                                   "can be written")
                        .arg(user);
}

} // namespace

QString GetDataFolder()
{
    DataFolderChoice &choice = dataFolderChoice();
    if (!choice.chosen) {
        // Without the application object there is no application folder yet;
        // the choice waits for it.
        if (!QCoreApplication::instance())
            return QCoreApplication::applicationDirPath();
        chooseDataFolder(choice);
        choice.chosen = true;
    }
    return choice.folder;
}

QString GetDataFolderReason()
{
    GetDataFolder();
    return dataFolderChoice().reason;
}

QString GetRefusedDataFolder()
{
    GetDataFolder();
    return dataFolderChoice().refused;
}

bool RequestDataFolder(const QString &folder)
{
    DataFolderChoice &choice = dataFolderChoice();
    if (choice.chosen)
        return false;
    choice.requested = folder;
    return true;
}

QString GetReviewDataPath()
{
    return GetDataFolder() + QLatin1Char('/') + zr_review::state_file::kFileName;
}

namespace {

// The version a Qt host declared with QCoreApplication::setApplicationVersion,
// in the four-number form of a version resource: a decimal without padding
// for each of the first four numbers, missing ones as 0.
QString DeclaredVersion()
{
    static const QRegularExpression leadingNumbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = leadingNumbers.match(QCoreApplication::applicationVersion());
    if (!match.hasMatch())
        return {};
    QStringList parts;
    for (int i = 1; i <= 4; ++i) {
        const QString part = match.captured(i);
        parts << (part.isEmpty() ? QStringLiteral("0") : QString::number(part.toUInt()));
    }
    return parts.join(QLatin1Char('.'));
}

void LogVersionSourceOnce(const char *source, const QString &version)
{
    static std::atomic_bool logged { false };
    if (logged.exchange(true))
        return;
    CLogger::PrintLogInfo(
        QStringLiteral("Product version \"%1\" read from the %2").arg(version, QLatin1String(source)));
}

} // namespace

QString GetProductVersion(const QString &executablePath)
{
    QString resource = QString::fromStdWString(
        zr_review::platform::productVersion(QDir::toNativeSeparators(executablePath).toStdWString()));
    if (!resource.isEmpty()) {
        LogVersionSourceOnce("executable's version resource", resource);
        return resource;
    }
    // Only the running executable has a declared version. Most hosts built
    // with CMake or MinGW carry no version resource, and without this they
    // would all report "" and never be asked again after one submission.
    if (!QCoreApplication::instance() || executablePath != QCoreApplication::applicationFilePath())
        return {};
    QString declared = DeclaredVersion();
    LogVersionSourceOnce("application version the host declared", declared);
    return declared;
}

bool IsPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}
