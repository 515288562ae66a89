/*
 * Turns the query's range, version, language and comparison values into the report's trend range
 * and filter, or into a reason for refusing them. read() settles the days first, then the lists,
 * and lets a comparison replace the version list last.
 */
#include "ResultsFilter.h"

#include "ResultsReport.h"
#include "Submission.h"
#include "http/QueryString.h"

#include <QDate>

namespace {

bool readList(const QueryString &query, const char *name, int longest, QStringList *out, QString *reason)
{
    for (const QByteArray &raw : query.values(name)) {
        // Decoded bytes that are not UTF-8 would not match any stored text.
        const QString value = QString::fromUtf8(raw);
        if (value.isEmpty() || out->contains(value))
            continue;
        // fromUtf8() puts a replacement character where bytes are malformed, so encoding the text
        // again gives other bytes than came in.
        if (value.size() > longest || value.toUtf8() != raw) {
            *reason = QStringLiteral("each \"%1\" must be UTF-8 text of at most %2 characters")
                          .arg(QLatin1String(name))
                          .arg(longest);
            return false;
        }
        // Checked after empty and repeated values were skipped, so those do not use up the limit.
        if (out->size() == ResultsFilter::kMaxValues) {
            *reason
                = QStringLiteral("at most %1 values of \"%2\"").arg(ResultsFilter::kMaxValues).arg(QLatin1String(name));
            return false;
        }
        out->append(value);
    }
    return true;
}

} // namespace

namespace ResultsFilter {

bool readLists(const QueryString &query, QStringList *versions, QStringList *languages, QString *reason)
{
    return readList(query, "version", Submission::kMaxVersion, versions, reason)
        && readList(query, "lang", Submission::kMaxLang, languages, reason);
}

bool read(const QueryString &query, const QDate &today, ResultsReport *report, QString *reason)
{
    const auto day = [&query](const char *name, const QDate &fallback) {
        const QByteArray text = query.value(name);
        return text.isEmpty() ? fallback : QDate::fromString(QString::fromUtf8(text), Qt::ISODate);
    };
    const QDate to = day("to", today);
    // Both ends count, so 29 days back makes 30: "to" 2026-03-30 alone gives "from" 2026-03-01. An
    // invalid "to" is refused by the check below.
    const QDate from = day("from", to.isValid() ? to.addDays(-29) : today);
    if (!from.isValid() || !to.isValid() || from > to || from.daysTo(to) > 3660) {
        *reason = QStringLiteral(
            "\"from\" and \"to\" must be days YYYY-MM-DD, \"from\" not after \"to\", at most ten years apart");
        return false;
    }
    report->setTrendRange(from.toString(Qt::ISODate), to.toString(Qt::ISODate));

    ResultsReport::Filter filter;
    // Judged by the raw values, because the dates above are already filled with defaults and no
    // longer tell whether the address named a range.
    filter.wholeHistory = query.value("from").isEmpty() && query.value("to").isEmpty();
    if (!readLists(query, &filter.versions, &filter.languages, reason))
        return false;
    const QString compare = QString::fromUtf8(query.value("compare"));
    if (!compare.isEmpty()) {
        // Two versions and no more: a version with a comma in it cannot be
        // compared this way.
        const QStringList pair = compare.split(QLatin1Char(','));
        if (pair.size() != 2 || pair.at(0).isEmpty() || pair.at(1).isEmpty() || pair.at(0) == pair.at(1)
            || pair.at(0).size() > Submission::kMaxVersion || pair.at(1).size() > Submission::kMaxVersion) {
            *reason = QStringLiteral("\"compare\" must be two different versions separated by a comma");
            return false;
        }
        // The two compared are the versions shown.
        filter.compared = pair;
        // This replaces whatever version= values were read above, so a comparison wins over ticked
        // versions.
        filter.versions = pair;
    }
    report->setFilter(filter);
    return true;
}

} // namespace ResultsFilter
