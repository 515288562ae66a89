#include "QuestionnaireFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

const QString kFallbackLanguage = QStringLiteral("English");

} // namespace

QuestionnaireFolder::QuestionnaireFolder(const QString &root)
    : m_root(root)
{
}

bool QuestionnaireFolder::isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name.size() > 64 || name.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : name) {
        // ':' would name a drive or an alternate data stream on Windows.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20
            || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

QuestionnaireFolder::Lookup QuestionnaireFolder::lookup(int pid, const QString &language) const
{
    Lookup result;
    if (pid < 0)
        return result;
    // The folder name is rebuilt from the number, so the product id can never
    // carry a path of its own.
    const QDir product(QDir(m_root).filePath(QString::number(pid)));
    if (!product.exists())
        return result;

    QString chosen;
    if (isPlainFileName(language) && QFileInfo(product.filePath(language + QStringLiteral(".json"))).isFile())
        chosen = language;
    else if (QFileInfo(product.filePath(kFallbackLanguage + QStringLiteral(".json"))).isFile())
        chosen = kFallbackLanguage;
    else
        return result;

    const QString path = product.filePath(chosen + QStringLiteral(".json"));
    QFile file(path);
    result.outcome = Outcome::Unreadable;
    result.language = chosen;
    if (!file.open(QIODevice::ReadOnly)) {
        result.problem = QStringLiteral("%1: %2").arg(path, file.errorString());
        return result;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        result.problem
            = QStringLiteral("%1: %2 at offset %3").arg(path, error.errorString(), QString::number(error.offset));
        return result;
    }
    const QJsonValue data = document.object().value(QStringLiteral("data"));
    if (!document.isObject() || !data.isArray()) {
        result.problem = QStringLiteral("%1: not an object with a \"data\" array").arg(path);
        return result;
    }
    result.outcome = Outcome::Found;
    result.questions = data.toArray();
    return result;
}
