#include "FileReplace.h"

#include "platform/Platform.h"

#include <QDir>
#include <QTemporaryFile>

bool IsSymbolicLink(const QString &path)
{
    return zr_review::platform::isSymbolicLink(QDir::toNativeSeparators(path).toStdWString());
}

bool ReplaceFileContent(const QString &path, const QByteArray &content, QString *error)
{
    // QSaveFile would do the same but resolves a link first and replaces its
    // target. A temporary file is created exclusively, so it is never a link
    // someone else prepared.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        *error = file.errorString();
        return false;
    }
    if (file.write(content) != content.size() || !file.flush()) {
        *error = file.errorString();
        return false;
    }
    if (!zr_review::platform::syncFile(file.handle())) {
        *error = QStringLiteral("the data did not reach the disk");
        return false;
    }
    const QString temporary = file.fileName();
    file.close();
    if (!zr_review::platform::renameFile(
            QDir::toNativeSeparators(temporary).toStdWString(), QDir::toNativeSeparators(path).toStdWString())) {
        *error = QStringLiteral("the file could not be replaced");
        return false;
    }
    file.setAutoRemove(false);
    return true;
}
