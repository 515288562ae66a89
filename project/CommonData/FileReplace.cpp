#include "FileReplace.h"

#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace {

// A name someone else has taken is passed over, a few times.
constexpr int kNameAttempts = 16;

// A new file of a random name beside the path, open for writing. Not a
// QTemporaryFile: that keeps its handle open after close(), and Windows
// renames no open file.
bool openNewFileBeside(const QString &path, QFile &file)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const quint64 suffix = QRandomGenerator::global()->generate64();
        file.setFileName(path + QLatin1Char('.') + QString::number(suffix, 16));
        // NewOnly creates the file exclusively: never an entry someone else
        // prepared, a link included.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
        if (QFile::exists(file.fileName()) || IsSymbolicLink(file.fileName()))
            continue;
        return false;
    }
    return false;
}

} // namespace

bool IsSymbolicLink(const QString &path)
{
    return zr_review::platform::isSymbolicLink(QDir::toNativeSeparators(path).toStdWString());
}

bool ReplaceFileContent(const QString &path, const QByteArray &content, QString *error)
{
    // QSaveFile would do the same but resolves a link first and replaces its
    // target.
    QFile file;
    if (!openNewFileBeside(path, file)) {
        *error = file.errorString();
        return false;
    }
    const QString temporary = file.fileName();
    const bool written = file.write(content) == content.size() && file.flush();
    if (!written || !zr_review::platform::syncFile(file.handle())) {
        *error = written ? QStringLiteral("the data did not reach the disk") : file.errorString();
        file.close();
        QFile::remove(temporary);
        return false;
    }
    file.close();
    if (!zr_review::platform::renameFile(
            QDir::toNativeSeparators(temporary).toStdWString(), QDir::toNativeSeparators(path).toStdWString())) {
        *error = QStringLiteral("the file could not be replaced");
        QFile::remove(temporary);
        return false;
    }
    return true;
}
