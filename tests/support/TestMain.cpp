#include "TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>

namespace zr_test {

namespace {
const char kRelocatedVariable[] = "ZR_TEST_RELOCATED";
}

int runRelocated(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kRelocatedVariable))
        return -1;
    // An application object of its own, gone before the test's is made, only
    // to find this executable and to start its copy; the copy alone runs tests.
    QCoreApplication launcher(argc, argv);
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/zrreview-test-XXXXXX"));
    if (!folder.isValid())
        return -1;
    if (qEnvironmentVariableIsSet("ZR_TEST_KEEP_FOLDER"))
        folder.setAutoRemove(false);
    const QString self = QCoreApplication::applicationFilePath();
    const QString copy = folder.filePath(QFileInfo(self).fileName());
    if (!QFile::copy(self, copy))
        return -1;

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kRelocatedVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.setInputChannelMode(QProcess::ForwardedInputChannel);
    child.setProgram(copy);
    child.setArguments(QCoreApplication::arguments().mid(1));
    child.start();
    if (!child.waitForFinished(-1) && child.error() == QProcess::FailedToStart)
        return 127;
    if (child.exitStatus() == QProcess::CrashExit)
        return 128 + (child.exitCode() ? child.exitCode() : 1);
    return child.exitCode();
}

void useOffscreenPlatformOnWindows()
{
#ifdef _WIN32
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
}

void clearAppFolder()
{
    const QDir folder(QCoreApplication::applicationDirPath());
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const auto entries = folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName() == self)
            continue;
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

void writeAppFile(const QString &relativePath, const QByteArray &content)
{
    const QString path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(content);
}

QByteArray readAppFile(const QString &relativePath)
{
    QFile file(QCoreApplication::applicationDirPath() + QLatin1Char('/') + relativePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace zr_test
