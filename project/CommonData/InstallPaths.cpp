#include "InstallPaths.h"

#include "CLogger.h"
#include "ReviewConstants.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QStringList>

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

QString GetReviewDataPath()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + zr_review::state_file::kFileName;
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
