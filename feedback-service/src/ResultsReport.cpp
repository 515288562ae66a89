/*
 * Gathers aggregated submission figures into a tree of products, versions and questions, then
 * hands them out sorted or as JSON. The add methods find or create their place in the tree through
 * hashes that hold positions in the vectors, so the vectors keep the order in which entries
 * arrived. Sorting is done on copies when the figures are read, which leaves those positions
 * valid. Once the rows are in, questions asked in several languages can be folded together by the
 * publication position they match; this rebuilds the question lists and drops the question hash,
 * so it has to come after the adds and before reading.
 */
#include "ResultsReport.h"

#include "PublicationIndex.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

// Weights each score by how often it was given. With two 5s, one 3 and four submissions without a
// score the sum is 13 over 3 rated ones, about 4.33.
double ResultsReport::Version::averageStars() const
{
    int sum = 0;
    for (int score = 1; score <= 5; ++score)
        sum += score * stars[score];
    const int rated = ratedCount();
    // Guards the division: a version without rated submissions yields 0, so callers that must tell
    // this from a real mean check ratedCount() first, as toJson() does.
    return rated ? double(sum) / rated : 0.0;
}

int ResultsReport::Version::ratedCount() const
{
    return count - stars[0];
}

// Finds the version or creates it, along with its product, on first mention. The reference points
// into a vector and can dangle once another product or version is appended, so callers use it at
// once and don't keep it.
ResultsReport::Version &ResultsReport::version(int pid, const QString &version)
{
    auto product = m_productIndex.constFind(pid);
    // A new product is appended and its position remembered. Positions are stored rather than
    // pointers because a growing vector may move its elements.
    if (product == m_productIndex.constEnd()) {
        Product entry;
        entry.pid = pid;
        m_products.append(entry);
        product = m_productIndex.insert(pid, m_products.size() - 1);
    }
    Product &owner = m_products[*product];
    // The stored position counts within the product's own list, so the key needs the pid too:
    // version "1.0" of two products may sit at different positions.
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

// Called once per score of a version, and the calls add up: 3 submissions with score 5 and then 2
// without a score give a count of 5, of which 3 are rated.
void ResultsReport::addScores(int pid, const QString &versionText, int stars, int count, const QString &firstReceived,
    const QString &lastReceived)
{
    Version &entry = version(pid, versionText);
    entry.count += count;
    // Keeps the index within the six slots of the array; slot 0 takes the submissions without a
    // score.
    if (stars >= 0 && stars <= 5)
        entry.stars[std::size_t(stars)] += count;
    // ISO 8601 times in UTC compare as text.
    if (entry.firstReceived.isEmpty() || firstReceived < entry.firstReceived)
        entry.firstReceived = firstReceived;
    // An empty text compares less than any time, so the first call needs no check for empty here.
    // For the earliest time above, an empty text would win every comparison, hence the check
    // there.
    if (lastReceived > entry.lastReceived)
        entry.lastReceived = lastReceived;
    // The lookup can't miss, since version() above has created the product if it was new.
    m_products[m_productIndex.value(pid)].count += count;
    m_total += count;
}

// Finds or creates a question within its version. The first add that names a question fixes its
// place in the list, so the order of the calls becomes the order shown. As with version(), the
// reference holds only until the list grows.
ResultsReport::Question &ResultsReport::question(
    int pid, const QString &versionText, int type, const QString &questionText)
{
    Version &entry = version(pid, versionText);
    QHash<QPair<int, QString>, int> &questions = m_questionIndex[qMakePair(pid, versionText)];
    // The type is part of the identity: the same words asked as two types are two questions.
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

// The numbers add up over repeated calls for the same question, while the language is that of the
// last call.
void ResultsReport::addQuestion(int pid, const QString &versionText, int type, const QString &questionText, int answers,
    int blank, int textCount, const QString &lang)
{
    Question &entry = question(pid, versionText, type, questionText);
    entry.answers += answers;
    entry.blank += blank;
    entry.textCount += textCount;
    entry.lang = lang;
}

// Appends without looking for the same option text, so the caller passes each option of a question
// once, with its full count. A question not yet known is created with zero answers.
void ResultsReport::addOption(
    int pid, const QString &versionText, int type, const QString &questionText, const QString &option, int count)
{
    question(pid, versionText, type, questionText).options.append({ option, count, {} });
}

// Days are kept in the order they are added and aren't sorted later, so they have to arrive oldest
// first.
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

// The pid is ignored: the choices are shared by all products, and a version text that two products
// have in common is listed once.
void ResultsReport::addChoice(int, const QString &versionText, const QString &lang)
{
    if (!m_versionChoices.contains(versionText))
        m_versionChoices.append(versionText);
    if (!m_languageChoices.contains(lang))
        m_languageChoices.append(lang);
}

QStringList ResultsReport::versionChoices() const
{
    QStringList sorted = m_versionChoices;
    // The arguments are swapped to sort in descending order, newest version first.
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) { return versionLess(b, a); });
    return sorted;
}

QStringList ResultsReport::languageChoices() const
{
    QStringList sorted = m_languageChoices;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Has to follow the call that created the question, otherwise the count is dropped. The counts
// gathered here are what mapToPublications() uses to learn which languages a text was asked in.
void ResultsReport::addQuestionLanguage(
    int pid, const QString &versionText, int type, const QString &questionText, const QString &lang, int answers)
{
    // Only for a question the report holds: the languages add no question.
    const auto questions = m_questionIndex.constFind(qMakePair(pid, versionText));
    // Tested with lookups that don't insert, because question() would create the entry.
    if (questions == m_questionIndex.constEnd() || !questions->contains(qMakePair(type, questionText)))
        return;
    question(pid, versionText, type, questionText).answersByLanguage[lang] += answers;
}

namespace {

const QString kPageLanguage = QStringLiteral("English");

} // namespace

// Folds the rows of each version in three passes: merge rows that match the same published
// question, put the options into the words of the heading, then sort the breakdowns. The new list
// replaces the old one only at the end, so the rows are read undisturbed.
void ResultsReport::mapToPublications(const PublicationIndex &index)
{
    // Without publications the questions stay as they were asked, and the question hash stays
    // usable as well.
    if (index.isEmpty())
        return;
    for (Product &product : m_products) {
        for (Version &version : product.versions) {
            QVector<Question> merged;
            // Per merged question: where each of its options went, by the
            // option's position in the publication or, for a text no
            // publication holds, by the text.
            QVector<QHash<QString, int>> optionPlaces;
            // Maps the matched question's number in the index to its place in merged, which is how
            // a later row in another language finds the entry to join.
            QHash<int, int> byQuestion;
            for (const Question &row : version.questions) {
                QStringList langs = row.answersByLanguage.keys();
                // Without counts per language, the row's own language is the one to look up.
                if (langs.isEmpty() && !row.lang.isEmpty())
                    langs.append(row.lang);
                // Hash keys come in no fixed order. Sorting makes both the joined name, such as
                // "English, German", and the language tried first the same on every run.
                std::sort(langs.begin(), langs.end());
                PublicationIndex::Match match;
                QString found;
                // One language that holds the text is enough. It is remembered, as the option
                // lookups below need the same language.
                for (const QString &lang : langs) {
                    match = index.find(product.pid, lang, row.type, row.question);
                    if (match.question >= 0) {
                        found = lang;
                        break;
                    }
                }
                if (match.question < 0) {
                    // An unmatched row is kept whole, options included. Its empty hash keeps
                    // optionPlaces in step with merged, since both are read by the same position.
                    merged.append(row);
                    optionPlaces.append(QHash<QString, int>());
                    continue;
                }
                const QString joined = langs.join(QStringLiteral(", "));
                auto at = byQuestion.constFind(match.question);
                if (at == byQuestion.constEnd()) {
                    // The copy brings the first row's totals, texts and counts per language along,
                    // so only later rows are added up. The options are emptied because the loop
                    // below places them again, and keeping them would count them twice.
                    Question entry = row;
                    entry.options.clear();
                    entry.publication = match.publication;
                    entry.position = match.position;
                    entry.languages.clear();
                    merged.append(entry);
                    optionPlaces.append(QHash<QString, int>());
                    at = byQuestion.insert(match.question, merged.size() - 1);
                } else {
                    Question &entry = merged[*at];
                    entry.answers += row.answers;
                    entry.blank += row.blank;
                    entry.textCount += row.textCount;
                    entry.texts += row.texts;
                    for (auto it = row.answersByLanguage.begin(); it != row.answersByLanguage.end(); ++it)
                        entry.answersByLanguage[it.key()] += it.value();
                    // The page is in English: the question shows in its
                    // English words where it was asked in English.
                    if (langs.contains(kPageLanguage) && entry.lang != kPageLanguage) {
                        // Done before the options are placed, so that this row counts as the
                        // source of the wording below and its option texts replace those of an
                        // earlier language.
                        entry.question = row.question;
                        entry.lang = kPageLanguage;
                    }
                }
                Question &entry = merged[*at];
                // True when this row's text is the heading now, which is the case for the first
                // row and for one that has just replaced it.
                const bool wording = entry.question == row.question;
                entry.languages.append({ joined, row.question, row.answers, row.blank, row.textCount });
                QHash<QString, int> &placed = optionPlaces[*at];
                for (const OptionCount &option : row.options) {
                    // Options are matched by position since their words differ between languages:
                    // "Yes" and "Ja", both at position 0, share the slot "p0". The prefixes keep
                    // the two kinds apart, as an option without a position whose text is "p0" gets
                    // the slot "tp0".
                    const int position = index.optionPosition(product.pid, found, row.type, row.question, option.text);
                    const QString slot
                        = position >= 0 ? QStringLiteral("p%1").arg(position) : QStringLiteral("t") + option.text;
                    auto known = placed.constFind(slot);
                    if (known == placed.constEnd()) {
                        OptionCount fresh;
                        fresh.text = option.text;
                        entry.options.append(fresh);
                        known = placed.insert(slot, entry.options.size() - 1);
                    }
                    // With "Yes" chosen 4 times and "Ja" 3 times the total is 7, and the breakdown
                    // keeps 4 and 3 beside their own words.
                    OptionCount &total = entry.options[*known];
                    total.count += option.count;
                    if (wording)
                        total.text = option.text;
                    total.languages.append({ joined, option.text, option.count });
                }
            }
            // Every option in the words of the question's heading, also
            // one that nobody chose in that language.
            for (int i = 0; i < merged.size(); ++i) {
                Question &entry = merged[i];
                for (auto it = optionPlaces.at(i).begin(); it != optionPlaces.at(i).end(); ++it) {
                    // Options placed by text have no position to translate from and keep their
                    // words, as do those of a heading without a single language.
                    if (entry.lang.isEmpty() || !it.key().startsWith(QLatin1Char('p')))
                        continue;
                    // Cuts the prefix off to get the position back, "p12" giving 12. An empty
                    // answer leaves the text as it was.
                    const QString words = index.optionText(
                        product.pid, entry.lang, entry.type, entry.question, it.key().mid(1).toInt());
                    if (!words.isEmpty())
                        entry.options[it.value()].text = words;
                }
            }
            // Each breakdown in the order of the language names, whatever
            // order the texts came in.
            for (Question &entry : merged) {
                std::sort(entry.languages.begin(), entry.languages.end(),
                    [](const LanguageAnswers &a, const LanguageAnswers &b) { return a.lang < b.lang; });
                for (OptionCount &option : entry.options)
                    std::sort(option.languages.begin(), option.languages.end(),
                        [](const LanguageCount &a, const LanguageCount &b) { return a.lang < b.lang; });
            }
            // The merged list has other positions than the rows it replaces, which is why the
            // question hash is cleared after the loops.
            version.questions = merged;
        }
    }
    // The questions moved; nothing is added after the mapping.
    m_questionIndex.clear();
}

// Rounds up: 120 texts at 50 a page make (120 + 49) / 50 = 3 pages, and no texts make 0.
int ResultsReport::Question::textPageCount() const
{
    int pages = (textCount + kTextsPerPage - 1) / kTextsPerPage;
    // Each language's texts come a page at a time of their own.
    if (!languages.isEmpty()) {
        // The longest language decides, as the languages are paged side by side. With 60 and 70
        // texts there are 2 pages, though the 130 together would fill 3.
        pages = 0;
        for (const LanguageAnswers &language : languages)
            pages = std::max(pages, (language.textCount + kTextsPerPage - 1) / kTextsPerPage);
    }
    return pages;
}

QVector<ResultsReport::Product> ResultsReport::products() const
{
    // Sorts a copy, because the hashes hold positions in m_products that sorting in place would
    // make wrong.
    QVector<Product> sorted = m_products;
    std::sort(sorted.begin(), sorted.end(), [](const Product &a, const Product &b) { return a.pid < b.pid; });
    for (Product &product : sorted) {
        std::stable_sort(product.versions.begin(), product.versions.end(),
            [](const Version &a, const Version &b) { return versionLess(b.version, a.version); });
        for (Version &version : product.versions) {
            for (Question &question : version.questions) {
                // The stable sort leaves options with equal counts in the order they were added.
                std::stable_sort(question.options.begin(), question.options.end(),
                    [](const OptionCount &a, const OptionCount &b) { return a.count > b.count; });
            }
        }
    }
    return sorted;
}

// Compares part by part and gives a strict order, as the sorts that use it require. Numeric parts
// compare as numbers, so "1.9" comes before "1.10" because 9 is less than 10.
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
            // If either part isn't a number, or is too large for 64 bits, the two compare as text.
            return left.at(i) < right.at(i);
        }
    }
    // With all shared parts equal, the shorter version comes first: "1.2" before "1.2.1".
    if (left.size() != right.size())
        return left.size() < right.size();
    // Settles versions whose parts are equal as numbers but written differently, such as "1.01"
    // and "1.1", so that only identical texts count as equal.
    return a < b;
}

// Reads through products(), so the JSON has the sorted order. Figures that can't be computed are
// written as null and not as 0.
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
                for (const OptionCount &option : question.options) {
                    QJsonObject entry { { QStringLiteral("text"), option.text },
                        { QStringLiteral("count"), option.count } };
                    // The breakdown by language is written only for questions matched to a
                    // publication; for others the key is left out, not written empty.
                    if (question.publication > 0) {
                        QJsonArray languages;
                        for (const LanguageCount &language : option.languages)
                            languages.append(QJsonObject { { QStringLiteral("lang"), language.lang },
                                { QStringLiteral("text"), language.text },
                                { QStringLiteral("count"), language.count } });
                        entry.insert(QStringLiteral("languages"), languages);
                    }
                    options.append(entry);
                }
                QJsonArray texts;
                for (const Text &text : question.texts)
                    texts.append(text.text);
                QJsonObject entry {
                    { QStringLiteral("type"), question.type },
                    { QStringLiteral("question"), question.question },
                    { QStringLiteral("answers"), question.answers },
                    { QStringLiteral("blank"), question.blank },
                    { QStringLiteral("options"), options },
                    { QStringLiteral("texts"), texts },
                    { QStringLiteral("text_count"), question.textCount },
                };
                if (question.publication > 0) {
                    QJsonArray languages;
                    for (const LanguageAnswers &language : question.languages)
                        languages.append(QJsonObject { { QStringLiteral("lang"), language.lang },
                            { QStringLiteral("question"), language.question },
                            { QStringLiteral("answers"), language.answers },
                            { QStringLiteral("blank"), language.blank },
                            { QStringLiteral("text_count"), language.textCount } });
                    entry.insert(QStringLiteral("publication"), question.publication);
                    entry.insert(QStringLiteral("position"), question.position);
                    entry.insert(QStringLiteral("languages"), languages);
                }
                questions.append(entry);
            }
            QJsonArray days;
            for (const Day &day : version.days) {
                // A day whose submissions all lack a score has a null average, which keeps it
                // apart from a day with a low one.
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
        QJsonObject entry {
            { QStringLiteral("pid"), product.pid },
            { QStringLiteral("count"), product.count },
            { QStringLiteral("versions"), versions },
        };
        // Two versions compared, where the product has both: their figures
        // in the order asked for, and the second's difference.
        const auto find = [&product](const QString &name) {
            return std::find_if(product.versions.begin(), product.versions.end(),
                [&name](const Version &version) { return version.version == name; });
        };
        // Needs exactly two names, both found by their exact text in this product. Otherwise the
        // product has no comparison entry at all. The test also makes it safe to dereference the
        // results below.
        if (m_filter.compared.size() == 2 && find(m_filter.compared.at(0)) != product.versions.end()
            && find(m_filter.compared.at(1)) != product.versions.end()) {
            const Version &first = *find(m_filter.compared.at(0));
            const Version &second = *find(m_filter.compared.at(1));
            const auto average = [](const Version &version) {
                return version.ratedCount() ? QJsonValue(version.averageStars()) : QJsonValue();
            };
            // The difference is the second mean minus the first: 3.5 and then 4.0 give 0.5, a
            // positive number when the second scored higher. It is null unless both versions have
            // rated submissions.
            entry.insert(QStringLiteral("comparison"),
                QJsonObject {
                    { QStringLiteral("versions"), QJsonArray::fromStringList(m_filter.compared) },
                    { QStringLiteral("count"), QJsonArray { first.count, second.count } },
                    { QStringLiteral("rated"), QJsonArray { first.ratedCount(), second.ratedCount() } },
                    { QStringLiteral("average_stars"), QJsonArray { average(first), average(second) } },
                    { QStringLiteral("average_difference"),
                        first.ratedCount() && second.ratedCount()
                            ? QJsonValue(second.averageStars() - first.averageStars())
                            : QJsonValue() },
                });
        }
        products.append(entry);
    }
    // What the figures were narrowed to, and what else could be chosen.
    const QJsonObject filter {
        { QStringLiteral("from"), countsRange() ? QJsonValue(m_trendFrom) : QJsonValue() },
        { QStringLiteral("to"), countsRange() ? QJsonValue(m_trendTo) : QJsonValue() },
        { QStringLiteral("versions"), QJsonArray::fromStringList(m_filter.versions) },
        { QStringLiteral("languages"), QJsonArray::fromStringList(m_filter.languages) },
        { QStringLiteral("compare"), QJsonArray::fromStringList(m_filter.compared) },
    };
    const QJsonObject choices {
        { QStringLiteral("versions"), QJsonArray::fromStringList(versionChoices()) },
        { QStringLiteral("languages"), QJsonArray::fromStringList(languageChoices()) },
    };
    return QJsonObject {
        { QStringLiteral("code"), 1 },
        { QStringLiteral("filter"), filter },
        { QStringLiteral("choices"), choices },
        { QStringLiteral("count"), m_total },
        { QStringLiteral("text_page"), m_textPage },
        { QStringLiteral("trend_from"), m_trendFrom },
        { QStringLiteral("trend_to"), m_trendTo },
        { QStringLiteral("texts_per_page"), kTextsPerPage },
        { QStringLiteral("products"), products },
        { QStringLiteral("responses"), m_responses.toJson() },
    };
}
