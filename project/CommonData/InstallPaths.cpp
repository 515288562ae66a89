#include "InstallPaths.h"

#include "platform/Platform.h"

#include <QCoreApplication>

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
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ReviewData");
}

QString GetProductVersion(const QString &executablePath)
{
    return QString::fromStdWString(zr_review::platform::productVersion(executablePath.toStdWString()));
}

bool IsPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}
