/*
 * Counts ended review dialogs in review_event_counts, one row per product, version, language and
 * day, and sums those rows into ResponseRates, first per language and then per day.
 */
#include "ResponseQueries.h"

#include "ResponseRates.h"
#include "ReviewEvent.h"

namespace {

// RETURNING gives both runners a row to read: PostgreSQL's takes only
// statements that answer with rows.
const char *const kCount = "INSERT INTO review_event_counts (pid, version, lang, day, shown, closed, submitted)"
                           " VALUES (CAST($1 AS INTEGER), CAST($2 AS TEXT), CAST($3 AS TEXT), CAST($4 AS TEXT), 1,"
                           " CAST($5 AS BIGINT), CAST($6 AS BIGINT))"
                           " ON CONFLICT (pid, version, lang, day) DO UPDATE SET shown = review_event_counts.shown + 1,"
                           " closed = review_event_counts.closed + excluded.closed,"
                           " submitted = review_event_counts.submitted + excluded.submitted"
                           " RETURNING shown";

// Not limited to any days, so the language totals cover the whole history even when the daily ones
// cover a range.
const char *const kLanguages = "SELECT pid, version, lang, SUM(shown), SUM(closed), SUM(submitted)"
                               " FROM review_event_counts GROUP BY pid, version, lang";

const char *const kDays = "SELECT pid, version, day, SUM(shown), SUM(closed), SUM(submitted)"
                          " FROM review_event_counts WHERE day >= CAST($1 AS TEXT) AND day <= CAST($2 AS TEXT)"
                          " GROUP BY pid, version, day";

// Serves both queries above, which must therefore keep shown, closed and submitted in columns 3 to
// 5.
ResponseRates::Counts counts(const ReportQueries::Row &row)
{
    ResponseRates::Counts read;
    read.shown = row.integer(3);
    read.closed = row.integer(4);
    read.submitted = row.integer(5);
    return read;
}

} // namespace

namespace ResponseQueries {

bool count(const ReportQueries::Runner &run, const ReviewEvent &event, const QString &day)
{
    // Any outcome but Submitted counts as closed. A row at 4 shown, 3 closed, 1 submitted becomes
    // 5, 3, 2 after a submitted dialog.
    const bool submitted = event.outcome == ReviewEvent::Outcome::Submitted;
    return run(kCount,
        { qint64(event.pid), event.version, event.lang, day, qint64(submitted ? 0 : 1), qint64(submitted ? 1 : 0) },
        [](const ReportQueries::Row &) {});
}

bool fill(ResponseRates *rates, const QString &from, const QString &to, const ReportQueries::Runner &run)
{
    if (!run(kLanguages, {}, [rates](const ReportQueries::Row &row) {
            rates->addLanguage(int(row.integer(0)), row.text(1), row.text(2), counts(row));
        }))
        return false;
    // The language totals are already filled in by now, so leaving out the days is a success.
    if (from.isEmpty())
        return true;
    return run(kDays, { from, to }, [rates](const ReportQueries::Row &row) {
        rates->addDay(int(row.integer(0)), row.text(1), row.text(2), counts(row));
    });
}

} // namespace ResponseQueries
