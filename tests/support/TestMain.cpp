/*
 * Runs a test executable from a temporary folder of its own and gives the tests helpers for files
 * there. The first process copies itself, starts the copy with a marker variable in its
 * environment and hands back the exit code. In the copy the marker makes runRelocated return -1,
 * and the tests go on. The file helpers work below the application folder, so they need a live
 * application object.
 */
#include "TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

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
    // Only the executable is copied, so its folder holds nothing else at first. A failure returns
    // -1, which sends the caller on to run the tests in this process.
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
    // Waits without a limit. False alone does not prove a failure, since it also comes when the
    // child has already ended; only FailedToStart gives 127, as in a shell.
    if (!child.waitForFinished(-1) && child.error() == QProcess::FailedToStart)
        return 127;
    // A crash with exit code 11 gives 139, one with 0 gives 129.
    if (child.exitStatus() == QProcess::CrashExit)
        return 128 + (child.exitCode() ? child.exitCode() : 1);
    return child.exitCode();
}

void useOffscreenPlatformOnWindows()
{
#ifdef _WIN32
    // Has to happen before the application object is made, which is when Qt picks its platform
    // plugin.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
}

void clearAppFolder()
{
    const QDir folder(QCoreApplication::applicationDirPath());
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // On Unix, QDir::System also lists dangling symbolic links, which would otherwise stay behind
    // for the next test.
    const auto entries = folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName() == self)
            continue;
        // A link to a folder is removed as a link; descending into it would empty its target.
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
    // A missing file and an empty one both read as empty here.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool makeSymbolicLink(const QString &target, const QString &link)
{
#ifdef _WIN32
    // QFile::link makes a shell shortcut (.lnk) there, which no file open
    // follows; a real link needs the system call.
    const std::wstring nativeLink = QDir::toNativeSeparators(link).toStdWString();
    const std::wstring nativeTarget = QDir::toNativeSeparators(target).toStdWString();
    const DWORD unprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (!CreateSymbolicLinkW(nativeLink.c_str(), nativeTarget.c_str(), unprivileged))
        return false;
    // Wine answers success and makes a plain empty file instead.
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(nativeLink.c_str(), &entry);
    // dwReserved0 holds the tag only when the reparse attribute is set, hence the order of the
    // tests.
    const bool real = search != INVALID_HANDLE_VALUE && (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        && entry.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
    if (!real)
        DeleteFileW(nativeLink.c_str());
    return real;
#else
    return QFile::link(target, link);
#endif
}

} // namespace zr_test
