#include "TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace zr_test {

namespace {
const char kRelocatedVariable[] = "ZR_TEST_RELOCATED";
}

int runRelocated(int argc, char **argv)
{
    if (std::getenv(kRelocatedVariable))
        return -1;
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return -1;
    std::string folderTemplate = (fs::temp_directory_path() / "zrreview-test-XXXXXX").string();
    if (!mkdtemp(folderTemplate.data()))
        return -1;
    const fs::path folder(folderTemplate);
    const fs::path copy = folder / self.filename();
    fs::copy_file(self, copy, error);
    if (error) {
        fs::remove_all(folder, error);
        return -1;
    }

    const pid_t child = fork();
    if (child == 0) {
        setenv(kRelocatedVariable, "1", 1);
        argv[0] = const_cast<char *>(copy.c_str());
        execv(copy.c_str(), argv);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (!std::getenv("ZR_TEST_KEEP_FOLDER"))
        fs::remove_all(folder, error);
    (void)argc;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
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
