#include "ResultsReport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

double ResultsReport::Version::averageStars() const
{
    int sum = 0;
    for (int score = 1; score <= 5; ++score)
        sum += score * stars[score];
    const int rated = ratedCount();
    return rated ? double(sum) / rated : 0.0;
}

int ResultsReport::Version::ratedCount() const
{
    return count - stars[0];
}

ResultsReport::Version &ResultsReport::version(int pid, const QString &version)
{
    auto product = m_productIndex.constFind(pid);
    if (product == m_productIndex.constEnd()) {
        Product entry;
        entry.pid = pid;
        m_products.append(entry);
        product = m_productIndex.insert(pid, m_products.size() - 1);
    }
    Product &owner = m_products[*product];
    const QPair<int, QString> key(pid, version);
    auto index = m_versionIndex.constFind(key);
    if (index == m_versionIndex.constEnd()) {
        Version entry;
        entry.version = version;
        owner.versions.append(entry);
        index = m_versionIndex.insert(key, owner.versions.size() - 1);
    }
    return owner.versions[*index];
}

void ResultsReport::addScores(int pid, const QString &versionText, int stars, int count, const QString &firstReceived,
    const QString &lastReceived)
{
    Version &entry = version(pid, versionText);
    entry.count += count;
    if (stars >= 0 && stars <= 5)
        entry.stars[std::size_t(stars)] += count;
    // ISO 8601 times in UTC compare as text.
    if (entry.firstReceived.isEmpty() || firstReceived < entry.firstReceived)
        entry.firstReceived = firstReceived;
    if (lastReceived > entry.lastReceived)
        entry.lastReceived = lastReceived;
    m_products[m_productIndex.value(pid)].count += count;
    m_total += count;
}

ResultsReport::Question &ResultsReport::question(
    int pid, const QString &versionText, int type, const QString &questionText)
{
    Version &entry = version(pid, versionText);
    QHash<QPair<int, QString>, int> &questions = m_questionIndex[qMakePair(pid, versionText)];
    const QPair<int, QString> key(type, questionText);
    auto index = questions.constFind(key);
    if (index == questions.constEnd()) {
        Question question;
        question.type = type;
        question.question = questionText;
        entry.questions.append(question);
        index = questions.insert(key, entry.questions.size() - 1);
    }
    return entry.questions[*index];
}

void ResultsReport::addQuestion(int pid, const QString &versionText, int type, const QString &questionText, int answers,
    int blank, int textCount, const QString &lang)
{
    Question &entry = question(pid, versionText, type, questionText);
    entry.answers += answers;
    entry.blank += blank;
    entry.textCount += textCount;
    entry.lang = lang;
}

void ResultsReport::addOption(
    int pid, const QString &versionText, int type, const QString &questionText, const QString &option, int count)
{
    question(pid, versionText, type, questionText).options.append({ option, count });
}

void ResultsReport::addDay(
    int pid, const QString &versionText, const QString &day, int count, int rated, double averageStars)
{
    version(pid, versionText).days.append({ day, count, rated, averageStars });
}

void ResultsReport::addText(int pid, const QString &versionText, int type, const QString &questionText,
    const QString &text, const QString &lang)
{
    question(pid, versionText, type, questionText).texts.append({ text, lang });
}

QVector<ResultsReport::Product> ResultsReport::products() const
{
    QVector<Product> sorted = m_products;
    std::sort(sorted.begin(), sorted.end(), [](const Product &a, const Product &b) { return a.pid < b.pid; });
    for (Product &product : sorted) {
        std::stable_sort(product.versions.begin(), product.versions.end(),
            [](const Version &a, const Version &b) { return versionLess(b.version, a.version); });
        for (Version &version : product.versions) {
            for (Question &question : version.questions) {
                std::stable_sort(question.options.begin(), question.options.end(),
                    [](const OptionCount &a, const OptionCount &b) { return a.count > b.count; });
            }
        }
    }
    return sorted;
}

bool ResultsReport::versionLess(const QString &a, const QString &b)
{
    static const QRegularExpression separator(QStringLiteral("[.\\-+ ]"));
    const QStringList left = a.split(separator);
    const QStringList right = b.split(separator);
    for (int i = 0; i < std::min(left.size(), right.size()); ++i) {
        bool leftIsNumber = false;
        bool rightIsNumber = false;
        const qulonglong leftNumber = left.at(i).toULongLong(&leftIsNumber);
        const qulonglong rightNumber = right.at(i).toULongLong(&rightIsNumber);
        if (leftIsNumber && rightIsNumber) {
            if (leftNumber != rightNumber)
                return leftNumber < rightNumber;
        } else if (left.at(i) != right.at(i)) {
            return left.at(i) < right.at(i);
        }
    }
    if (left.size() != right.size())
        return left.size() < right.size();
    return a < b;
}

QJsonObject ResultsReport::toJson() const
{
    QJsonArray products;
    for (const Product &product : this->products()) {
        QJsonArray versions;
        for (const Version &version : product.versions) {
            QJsonArray stars;
            for (int count : version.stars)
                stars.append(count);
            QJsonArray questions;
            for (const Question &question : version.questions) {
                QJsonArray options;
                for (const OptionCount &option : question.options)
                    options.append(QJsonObject {
                        { QStringLiteral("text"), option.text }, { QStringLiteral("count"), option.count } });
                QJsonArray texts;
                for (const Text &text : question.texts)
                    texts.append(text.text);
                questions.append(QJsonObject {
                    { QStringLiteral("type"), question.type },
                    { QStringLiteral("question"), question.question },
                    { QStringLiteral("answers"), question.answers },
                    { QStringLiteral("blank"), question.blank },
                    { QStringLiteral("options"), options },
                    { QStringLiteral("texts"), texts },
                    { QStringLiteral("text_count"), question.textCount },
                });
            }
            QJsonArray days;
            for (const Day &day : version.days) {
                days.append(QJsonObject { { QStringLiteral("day"), day.day }, { QStringLiteral("count"), day.count },
                    { QStringLiteral("rated"), day.rated },
                    { QStringLiteral("average_stars"), day.rated ? QJsonValue(day.averageStars) : QJsonValue() } });
            }
            QJsonObject entry {
                { QStringLiteral("version"), version.version },
                { QStringLiteral("days"), days },
                { QStringLiteral("count"), version.count },
                { QStringLiteral("stars"), stars },
                { QStringLiteral("rated"), version.ratedCount() },
                { QStringLiteral("first_received"), version.firstReceived },
                { QStringLiteral("last_received"), version.lastReceived },
                { QStringLiteral("questions"), questions },
            };
            // No average without a single score, rather than a misleading 0.
            entry.insert(QStringLiteral("average_stars"),
                version.ratedCount() ? QJsonValue(version.averageStars()) : QJsonValue());
            versions.append(entry);
        }
        products.append(QJsonObject {
            { QStringLiteral("pid"), product.pid },
            { QStringLiteral("count"), product.count },
            { QStringLiteral("versions"), versions },
        });
    }
    return QJsonObject {
        { QStringLiteral("code"), 1 },
        { QStringLiteral("count"), m_total },
        { QStringLiteral("text_page"), m_textPage },
        { QStringLiteral("trend_from"), m_trendFrom },
        { QStringLiteral("trend_to"), m_trendTo },
        { QStringLiteral("texts_per_page"), kTextsPerPage },
        { QStringLiteral("products"), products },
        { QStringLiteral("responses"), m_responses.toJson() },
    };
}
