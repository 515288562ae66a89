#pragma once

#include <QString>
#include <QTemporaryFile>

#include <memory>

// A translator's language file made fit for QSettings, which reads INI text
// as UTF-8 only: a UTF-16 file (with its byte-order mark, as Windows editors
// save it) is converted into a temporary UTF-8 copy, a UTF-8 mark is dropped.
// A file past kMaxLanguageFileBytes is not a language file and is not read.
constexpr qint64 kMaxLanguageFileBytes = qint64 { 1024 } * 1024;

class LanguageFile {
public:
    explicit LanguageFile(const QString &path);

    // False when the file is missing, unreadable or too large, or when the
    // name on disk differs from the one asked for (in case only, say).
    bool isUsable() const { return !m_settingsPath.isEmpty(); }
    // The file to hand to QSettings: the original or its converted copy.
    QString settingsPath() const { return m_settingsPath; }

private:
    QString m_settingsPath;
    std::unique_ptr<QTemporaryFile> m_copy;
};
