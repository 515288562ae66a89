/*
 * Maps a product id and a language to the questions of one JSON file on disk, and lists which such
 * files there are. lookup() chooses the file and read() opens, parses and measures it, reporting
 * failure through the outcome and problem text of the returned Lookup. entries() walks the same
 * folders without opening a file. Both entries() and lookup() apply isPlainFileName(), so they
 * agree on which languages can have a file. Only the root path is kept between calls.
 */
#include "QuestionnaireFolder.h"

#include "CommonData/ReviewConstants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>

namespace {

const QString kFallbackLanguage = QStringLiteral("English");

// What the library's dialog shows and accepts; a questionnaire beyond these
// is not served, or every client would refuse it anyway.
constexpr int kMaxQuestions = zr_review::questionnaire_limit::MaxQuestions;
constexpr int kMaxOptions = zr_review::questionnaire_limit::MaxOptions;
constexpr int kMaxTextLength = zr_review::questionnaire_limit::MaxTextLength;

// Empty when the questions keep within the limits, otherwise the first limit
// passed, in words.
QString exceededLimit(const QJsonArray &questions)
{
    if (questions.size() > kMaxQuestions)
        return QStringLiteral("%1 questions, more than %2").arg(questions.size()).arg(kMaxQuestions);
    // Only sizes are measured here. A member that is missing or of another type converts to an
    // empty object, array or string and passes. The messages count questions from 1, so array
    // index 0 is "question 1".
    for (int i = 0; i < questions.size(); ++i) {
        const QJsonObject question = questions.at(i).toObject();
        const QJsonArray options = question.value(QStringLiteral("options")).toArray();
        if (options.size() > kMaxOptions)
            return QStringLiteral("question %1 has %2 options, more than %3")
                .arg(i + 1)
                .arg(options.size())
                .arg(kMaxOptions);
        // The two single texts join a copy of the options, so one loop measures them all; the
        // question itself stays unchanged.
        QJsonArray texts = options;
        texts.append(question.value(QStringLiteral("question")));
        texts.append(question.value(QStringLiteral("box_prompt")));
        for (const QJsonValue text : texts) {
            if (text.toString().size() > kMaxTextLength)
                return QStringLiteral("question %1 has a text longer than %2 characters")
                    .arg(i + 1)
                    .arg(kMaxTextLength);
        }
    }
    return {};
}

} // namespace

QuestionnaireFolder::QuestionnaireFolder(const QString &root)
    : m_root(root)
{
}

bool QuestionnaireFolder::isPlainFileName(const QString &name)
{
    // The leading-dot test also refuses "." and "..", which would otherwise lead out of the
    // product's folder.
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
    // The name is tested before a path is built from it, so "../7/English" never reaches the disk
    // and falls through to English. With only English.json present, asking for "German" returns
    // that file with `language` set to "English".
    if (isPlainFileName(language) && QFileInfo(product.filePath(language + QStringLiteral(".json"))).isFile())
        chosen = language;
    else if (QFileInfo(product.filePath(kFallbackLanguage + QStringLiteral(".json"))).isFile())
        chosen = kFallbackLanguage;
    else
        return result;

    return read(product.filePath(chosen + QStringLiteral(".json")), chosen);
}

QuestionnaireFolder::Lookup QuestionnaireFolder::read(const QString &path, const QString &language)
{
    Lookup result;
    QFile file(path);
    // Failure is assumed from here on, so each early return only has to fill in `problem`; the
    // outcome becomes Found once every check has passed.
    result.outcome = Outcome::Unreadable;
    result.language = language;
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
    // For a document that is not an object, object() is empty and `data` undefined, so reading it
    // before the isObject() test does no harm.
    const QJsonValue data = document.object().value(QStringLiteral("data"));
    if (!document.isObject() || !data.isArray()) {
        result.problem = QStringLiteral("%1: not an object with a \"data\" array").arg(path);
        return result;
    }
    const QString exceeded = exceededLimit(data.toArray());
    if (!exceeded.isEmpty()) {
        result.problem = QStringLiteral("%1: %2").arg(path, exceeded);
        return result;
    }
    result.outcome = Outcome::Found;
    result.questions = data.toArray();
    return result;
}

std::vector<QuestionnaireFolder::Entry> QuestionnaireFolder::entries() const
{
    std::vector<Entry> found;
    const QDir root(m_root);
    for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isNumber = false;
        // "007" converts to 7, but 7 written back is "7", so that folder is skipped: lookup(7)
        // would open "7" instead.
        const int pid = name.toInt(&isNumber);
        // Only the folders lookup() would find: the id written as a number.
        if (!isNumber || pid < 0 || QString::number(pid) != name)
            continue;
        const QDir product(root.filePath(name));
        for (const QString &file : product.entryList({ QStringLiteral("*.json") }, QDir::Files)) {
            // Five characters are the length of ".json": "English.json" leaves "English".
            const QString language = file.chopped(5);
            if (isPlainFileName(language))
                found.push_back({ pid, language });
        }
    }
    // Ids are compared as numbers, so product 9 comes before product 10, which an order by folder
    // name would reverse.
    std::sort(found.begin(), found.end(),
        [](const Entry &a, const Entry &b) { return a.pid != b.pid ? a.pid < b.pid : a.language < b.language; });
    return found;
}
