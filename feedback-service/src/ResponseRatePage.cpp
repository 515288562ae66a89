/*
 * Renders the response-rate section of a page as HTML, from counts that ResponseRates has already
 * gathered. render() walks the versions product by product, writing a table for each product and
 * then, when a date range is given, a trend() figure for each version. The numbers in tables and
 * captions go through percent(), so equal counts read the same everywhere. Text that comes from
 * the data is escaped on its way into the markup. No state is kept between calls.
 */
#include "ResponseRatePage.h"

#include "ResponseRates.h"
#include "ResultsPage.h"

#include <QDate>
#include <QStringList>

#include <algorithm>

namespace {

// The chart's 90px height equals plotHeight in trend(), so one vertical unit of the drawing is one
// pixel; change both together.
const char *const kStyle = R"css(
table.rates { margin-bottom: 6px; }
table.rates td, table.rates th { padding: 4px 10px 4px 0; }
table.rates td.languages { padding-top: 0; padding-bottom: 8px; }
table.rates td.rate { font-weight: 600; }
.rate-trend { margin-top: 16px; max-width: 720px; }
.rate-trend .trend-chart { height: 90px; }
.languages { color: #52606d; font-size: 13px; }
.responses h3 { margin: 20px 0 6px; font-size: 15px; }
@media (max-width: 640px) {
    table.rates td, table.rates th { padding: 4px 6px 4px 0; }
    table.rates .count { width: auto; }
}
)css";

// Returns markup, ready for a table cell. Where the version goes into plain text or an attribute,
// the raw value is used and escaped there.
QString versionName(const QString &version)
{
    return version.isEmpty() ? QStringLiteral("(none given)") : ResultsPage::escape(version);
}

// Three submitted of eight shown gives "3 of 8 (38%)".
QString shownOf(const ResponseRates::Counts &counts)
{
    return QStringLiteral("%1 of %2 (%3)")
        .arg(counts.submitted)
        .arg(counts.shown)
        .arg(ResponseRatePage::percent(counts.submitted, counts.shown));
}

// A version's rate per day as a figure: the line joins the days that had a
// showing, a dot marks each of them, and the caption is the text
// alternative, the drawing being hidden from assistive tools.
QString trend(const ResponseRates::Version &version, const QString &from, const QString &to)
{
    const QDate first = QDate::fromString(from, Qt::ISODate);
    const QDate last = QDate::fromString(to, Qt::ISODate);
    // At least 1, because the day offsets are divided by it: a range of a single day has a
    // distance of 0, and its dot then sits at the left edge.
    const int span = int(std::max<qint64>(1, first.daysTo(last)));
    const int left = 44;
    const int top = 8;
    const int plotWidth = 560;
    const int plotHeight = 90;
    const int baseline = top + plotHeight;

    ResponseRates::Counts range;
    const ResponseRates::Day *highest = nullptr;
    const ResponseRates::Day *lowest = nullptr;
    QString points;
    QString dots;
    for (const ResponseRates::Day &day : version.days) {
        // A day without a showing has no rate. It gets no point, and the line runs straight from
        // the day before it to the day after.
        if (day.counts.shown <= 0)
            continue;
        range.add(day.counts);
        // The strict comparisons keep the first of several equal days. When all the rates are
        // equal, `highest` and `lowest` therefore point to the same day.
        if (!highest || day.counts.rate() > highest->counts.rate())
            highest = &day;
        if (!lowest || day.counts.rate() < lowest->counts.rate())
            lowest = &day;
        // From the 1st to the 11th the span is 10, so the 4th lies at 44 + 3 * 560 / 10 = 212. A
        // rate of 0.25 is 22 units high after truncation, and as y grows downwards it lies at 98 -
        // 22 = 76.
        const QString at
            = QStringLiteral("%1,%2")
                  .arg(left + int(first.daysTo(QDate::fromString(day.day, Qt::ISODate)) * plotWidth / span))
                  .arg(baseline - int(day.counts.rate() * plotHeight));
        points += at + QLatin1Char(' ');
        // "M212,76h0" is a line of no length; the round caps of the path below make it visible as
        // a dot.
        dots += QStringLiteral("M%1h0").arg(at);
    }

    // The version goes in raw because the whole description is escaped once when it enters the
    // figure; escaping it here too would show the entities to the reader.
    QString description
        = QStringLiteral("Response rate per day of product %1 version %2 from %3 to %4: ")
              .arg(QString::number(version.pid),
                  version.version.isEmpty() ? QStringLiteral("(none given)") : version.version, from, to);
    // This branch also keeps the null pointers from being used: without a day that had a showing,
    // `highest` and `lowest` were never set.
    if (range.shown == 0) {
        description += QStringLiteral("no dialog shown in this range.");
    } else {
        description += QStringLiteral("%1 of %2 dialogs shown were submitted (%3)")
                           .arg(range.submitted)
                           .arg(range.shown)
                           .arg(ResponseRatePage::percent(range.submitted, range.shown));
        // Compares the pointers, not the rates. With one day, or the same rate on all of them,
        // there are no extremes to tell and the clause is left out.
        if (highest != lowest)
            description
                += QStringLiteral(", highest %1 on %2, lowest %3 on %4")
                       .arg(ResponseRatePage::percent(highest->counts.submitted, highest->counts.shown), highest->day,
                           ResponseRatePage::percent(lowest->counts.submitted, lowest->counts.shown), lowest->day);
        description += QLatin1Char('.');
    }

    QString html = QStringLiteral("<figure class=\"trend rate-trend\" data-pid=\"%1\" data-version=\"%2\">\n"
                                  "<figcaption class=\"trend-summary\">%3</figcaption>\n")
                       .arg(version.pid)
                       .arg(ResultsPage::escape(version.version), ResultsPage::escape(description));
    // The version and the description are filled in by a single arg() call, so a "%3" inside a
    // version is not mistaken for a placeholder.
    html += QStringLiteral("<div class=\"trend-plot\">\n<div class=\"trend-scale\" aria-hidden=\"true\">"
                           "<span class=\"chart-label\">100%</span><span class=\"chart-label\">0%</span></div>\n");
    // The viewBox starts at `left` and `top`, the offsets added to each point, so the plot fills
    // the drawing exactly. With preserveAspectRatio off it stretches to the width of the page, and
    // the non-scaling strokes keep lines and dots in shape.
    html += QStringLiteral("<svg class=\"trend-chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"%1 %2 %3 %4\" "
                           "preserveAspectRatio=\"none\" aria-hidden=\"true\" focusable=\"false\">\n")
                .arg(left)
                .arg(top)
                .arg(plotWidth)
                .arg(plotHeight);
    // Without points the figure keeps its empty plot, and the caption says that nothing was shown.
    if (!points.isEmpty()) {
        html += QStringLiteral("<polyline class=\"rates\" fill=\"none\" stroke=\"#2f855a\" stroke-width=\"2\" "
                               "vector-effect=\"non-scaling-stroke\" points=\"%1\"/>\n")
                    .arg(points.trimmed());
        html += QStringLiteral("<path class=\"rate-days\" fill=\"none\" stroke=\"#2f855a\" stroke-width=\"6\" "
                               "stroke-linecap=\"round\" vector-effect=\"non-scaling-stroke\" d=\"%1\"/>\n")
                    .arg(dots);
    }
    html += QStringLiteral("</svg>\n<div class=\"trend-scale right\" aria-hidden=\"true\"></div>\n</div>\n");
    html += QStringLiteral("<div class=\"trend-dates\" aria-hidden=\"true\"><span class=\"chart-label\">%1</span>"
                           "<span class=\"chart-label\">%2</span></div>\n</figure>\n")
                .arg(ResultsPage::escape(from), ResultsPage::escape(to));
    return html;
}

} // namespace

// Whole percent in integer arithmetic, halves rounded up: 1 of 8 is 12.5%, and (200 + 8) / 16
// gives 13. With nothing shown there is no rate, and a dash stands in for it, which also avoids
// dividing by zero.
QString ResponseRatePage::percent(qint64 submitted, qint64 shown)
{
    if (shown <= 0)
        return QStringLiteral("\u2013");
    return QStringLiteral("%1%").arg((submitted * 200 + shown) / (shown * 2));
}

const char *ResponseRatePage::style()
{
    return kStyle;
}

// Returns a complete section in every case: with no rates at all it closes early after a note. An
// empty `from` leaves out the trends and keeps the tables.
QString ResponseRatePage::render(const ResponseRates &rates, const QString &from, const QString &to)
{
    QString html = QStringLiteral("<section class=\"product responses\" aria-labelledby=\"response-rate\">\n"
                                  "<h2 id=\"response-rate\">Response rate</h2>\n<div class=\"version\">\n");
    html += QStringLiteral("<p class=\"meta\">Review dialogs that hosts reported as shown, and how many of them "
                           "ended with Submit. Hosts report them once they turn on SetReportReviewOutcome; the "
                           "reports carry product, version, language and outcome only.</p>\n");
    if (rates.isEmpty()) {
        html += QStringLiteral("<p class=\"empty\">No review dialog reported as shown yet.</p>\n</div>\n</section>\n");
        return html;
    }
    const QVector<ResponseRates::Version> versions = rates.versions();
    // One table per product, its versions newest first; the trends below it.
    for (int first = 0; first < versions.size();) {
        const int pid = versions.at(first).pid;
        int end = first;
        // Collects a run of neighbours with the same product id, so versions() must keep each
        // product's versions together; a product split in two would get two headings with the same
        // id. The first test is true for `first` itself, so each pass moves on by at least one
        // version.
        while (end < versions.size() && versions.at(end).pid == pid)
            ++end;
        // The table below names this heading's id in aria-labelledby, so the two ids must change
        // together.
        html += QStringLiteral("<h3 id=\"response-rate-%1\">Product %1</h3>\n").arg(pid);
        html += QStringLiteral("<table class=\"options rates\" aria-labelledby=\"response-rate-%1\">\n<thead><tr>"
                               "<th scope=\"col\">Version</th><th scope=\"col\" class=\"count\">Shown</th>"
                               "<th scope=\"col\" class=\"count\">Submitted</th><th scope=\"col\" class=\"count\">"
                               "Closed</th><th scope=\"col\" class=\"count\">Rate</th></tr></thead>\n<tbody>\n")
                    .arg(pid);
        for (int i = first; i < end; ++i) {
            const ResponseRates::Version &version = versions.at(i);
            QStringList languages;
            for (const ResponseRates::Language &language : version.languages)
                languages << QStringLiteral("%1 %2").arg(ResultsPage::escape(language.lang), shownOf(language.counts));
            // data-version carries the version as stored, empty if none was given, while the
            // visible cell shows the placeholder from versionName().
            html += QStringLiteral("<tr data-pid=\"%1\" data-version=\"%2\"><td>%3</td><td class=\"count\">%4</td>"
                                   "<td class=\"count\">%5</td><td class=\"count\">%6</td>"
                                   "<td class=\"count rate\">%7</td></tr>\n")
                        .arg(QString::number(version.pid), ResultsPage::escape(version.version),
                            versionName(version.version), QString::number(version.counts.shown),
                            QString::number(version.counts.submitted), QString::number(version.counts.closed),
                            percent(version.counts.submitted, version.counts.shown));
            // The languages under their version, across the whole row, so that
            // the figures' columns stay narrow.
            html += QStringLiteral("<tr><td class=\"languages\" colspan=\"5\">%1</td></tr>\n")
                        .arg(languages.join(QStringLiteral(" &middot; ")));
        }
        html += QStringLiteral("</tbody>\n</table>\n");
        // The figures follow the product's table in the same order as its rows.
        if (!from.isEmpty()) {
            for (int i = first; i < end; ++i)
                html += trend(versions.at(i), from, to);
        }
        first = end;
    }
    html += QStringLiteral("</div>\n</section>\n");
    return html;
}
