#include "LanguageFile.h"

#include "CLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// A file system that ignores case (Windows, macOS) opens "Arabic.ini" when
// "arabic.ini" is asked for, and the dialog would show Arabic texts left to
// right, since the right-to-left rule compares the exact name. Only a file
// whose name is exactly the one asked for is the language's file, as on Linux.
bool HasExactName(const QFileInfo &info)
{
    const QStringList names = info.dir().entryList(QDir::Files | QDir::Hidden | QDir::System);
    return names.contains(info.fileName(), Qt::CaseSensitive);
}

} // namespace

LanguageFile::LanguageFile(const QString &path)
{
    QFile file(path);
    const QFileInfo info(path);
    if (!info.isFile() || !HasExactName(info) || !file.open(QIODevice::ReadOnly))
        return;
    if (file.size() > kMaxLanguageFileBytes) {
        CLogger::PrintLogInfo(QStringLiteral("ZRReview language file of %1 bytes, more than %2: not read")
                                  .arg(file.size())
                                  .arg(kMaxLanguageFileBytes));
        return;
    }
    const QByteArray bytes = file.readAll();
    QByteArray utf8;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        const bool little = bytes.startsWith("\xFF\xFE");
        QString text;
        text.reserve(bytes.size() / 2);
        for (int i = 2; i + 1 < bytes.size(); i += 2) {
            const auto first = static_cast<uchar>(bytes.at(i));
            const auto second = static_cast<uchar>(bytes.at(i + 1));
            text.append(QChar(little ? (second << 8 | first) : (first << 8 | second)));
        }
        utf8 = text.toUtf8();
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        utf8 = bytes.mid(3);
    } else {
        m_settingsPath = path;
        return;
    }
    m_copy = std::make_unique<QTemporaryFile>();
    if (!m_copy->open() || m_copy->write(utf8) != utf8.size() || !m_copy->flush()) {
        m_copy.reset();
        return;
    }
    m_copy->close();
    m_settingsPath = m_copy->fileName();
}
