/*
 * Gathers the counts of review dialogs shown, submitted and closed per product and version and
 * hands them out sorted or as JSON. The two add methods find or create their entry through
 * version() and append one row to it, in any order. versions() sorts a copy, so reading leaves the
 * stored order alone, and toJson() is built on that copy.
 */
#include "ResponseRates.h"

#include "ResultsReport.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace {

QJsonObject countsJson(const ResponseRates::Counts &counts)
{
    // JSON numbers are doubles in Qt, hence the casts; whole counts stay exact up to 2^53.
    return QJsonObject {
        { QStringLiteral("shown"), double(counts.shown) },
        { QStringLiteral("submitted"), double(counts.submitted) },
        { QStringLiteral("closed"), double(counts.closed) },
        // No rate without a showing, rather than a misleading 0.
        { QStringLiteral("response_rate"), counts.shown > 0 ? QJsonValue(counts.rate()) : QJsonValue() },
    };
}

} // namespace

// Scans the list for the pair and appends an empty entry when there is none. The reference points
// into m_versions, so it must not be kept across a call that may append another entry.
ResponseRates::Version &ResponseRates::version(int pid, const QString &versionText)
{
    const auto found = std::find_if(m_versions.begin(), m_versions.end(),
        [&](const Version &entry) { return entry.pid == pid && entry.version == versionText; });
    if (found != m_versions.end())
        return *found;
    Version entry;
    entry.pid = pid;
    entry.version = versionText;
    m_versions.append(entry);
    return m_versions.last();
}

void ResponseRates::addLanguage(int pid, const QString &versionText, const QString &lang, const Counts &counts)
{
    Version &entry = version(pid, versionText);
    // Only language rows feed the version's own counts. Day rows cover the same dialogs again, so
    // adding them as well would count those twice.
    entry.counts.add(counts);
    entry.languages.append({ lang, counts });
}

void ResponseRates::addDay(int pid, const QString &versionText, const QString &day, const Counts &counts)
{
    version(pid, versionText).days.append({ day, counts });
}

QVector<ResponseRates::Version> ResponseRates::versions() const
{
    QVector<Version> sorted = m_versions;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Version &a, const Version &b) {
        if (a.pid != b.pid)
            return a.pid < b.pid;
        // The swapped arguments turn "less" into newest first.
        return ResultsReport::versionLess(b.version, a.version);
    });
    for (Version &entry : sorted) {
        std::sort(entry.languages.begin(), entry.languages.end(),
            [](const Language &a, const Language &b) { return a.lang < b.lang; });
        std::sort(entry.days.begin(), entry.days.end(), [](const Day &a, const Day &b) { return a.day < b.day; });
    }
    return sorted;
}

QJsonArray ResponseRates::toJson() const
{
    QJsonArray list;
    for (const Version &entry : versions()) {
        QJsonObject object = countsJson(entry.counts);
        object.insert(QStringLiteral("pid"), entry.pid);
        object.insert(QStringLiteral("version"), entry.version);
        QJsonArray languages;
        for (const Language &language : entry.languages) {
            QJsonObject item = countsJson(language.counts);
            item.insert(QStringLiteral("lang"), language.lang);
            languages.append(item);
        }
        object.insert(QStringLiteral("languages"), languages);
        QJsonArray days;
        for (const Day &day : entry.days) {
            QJsonObject item = countsJson(day.counts);
            item.insert(QStringLiteral("day"), day.day);
            days.append(item);
        }
        object.insert(QStringLiteral("days"), days);
        list.append(object);
    }
    return list;
}
