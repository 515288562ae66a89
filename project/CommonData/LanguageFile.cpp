#include "LanguageFile.h"

#include "CLogger.h"

#include <QFile>
#include <QFileInfo>

LanguageFile::LanguageFile(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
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
