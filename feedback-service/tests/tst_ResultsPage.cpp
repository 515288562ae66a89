// The results page as rendered from a report: what a screen reader and a
// reader with low vision need from it.

#include "CsvExport.h"
#include "ResultsPage.h"
#include "ResultsReport.h"

#include <QColor>
#include <QRegularExpression>
#include <QTest>

#include <cmath>

namespace {

// Works out relative luminance: each sRGB channel, 0 to 1 from redF() and its siblings, is made
// linear and then weighted. The weights add up to 1, so black gives 0 and white gives 1. Green
// counts most and blue least, as the eye sees them.
double luminance(const QColor &colour)
{
    // Undoes the sRGB gamma. Very dark values lie on a straight segment, the rest on a power
    // curve, so the halfway value 0.5 becomes about 0.21 and not 0.5. Weighting the raw channels
    // would give wrong ratios for mid tones.
    const auto channel
        = [](double value) { return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// Gives the contrast ratio of two colours, from 1 for equal ones to 21 for black on white. The
// order of the arguments does not matter, because the lighter one always goes on top of the
// fraction.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 on both sides keeps the divisor above 0 when the darker colour is black: white on
    // black is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Renders the whole page with a fixed time, so that a test's result does not depend on when it
// runs. The bytes are read as UTF-8, which the Arabic and Chinese texts and the star in the chart
// labels rely on.
QString page(const ResultsReport &report)
{
    return QString::fromUtf8(ResultsPage::render(report, QStringLiteral("2026-01-01T00:00:00.000Z")));
}

} // namespace

// QTest keeps the data columns as QVariant, so the element type has to be known to the metatype
// system before trendMeanScore_data() can have a column of QVector<Day>. The macro must stand
// outside any namespace, and ahead of that use.
Q_DECLARE_METATYPE(ResultsReport::Day)

class tst_ResultsPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each user's text carries the language of the questionnaire it
    // answered, so that it is read out in that language and not as English.
    void textsCarryTheirLanguage_data()
    {
        // The values of each row are streamed in the order in which the columns are added here,
        // and QFETCH finds them again by column name and type. A column that is moved or renamed
        // must be changed in the rows and in the test function too.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tag");
        QTest::addRow("Arabic") << QStringLiteral("Arabic") << QStringLiteral("\u062c\u064a\u062f")
                                << QStringLiteral("ar");
        QTest::addRow("Chinese") << QStringLiteral("Chinese") << QStringLiteral("\u5f88\u597d") << QStringLiteral("zh");
        QTest::addRow("German") << QStringLiteral("German") << QStringLiteral("Sehr gut") << QStringLiteral("de");
        // A value that already is a language tag is expected unchanged, beside the rows where an
        // English language name is turned into its tag.
        QTest::addRow("tag") << QStringLiteral("pt-BR") << QStringLiteral("Muito bom") << QStringLiteral("pt-BR");
        // A name that is not known must give an empty lang attribute instead of its own text. The
        // quotes in the name would end the attribute early if it were copied, and the apostrophe
        // in the answer makes escape() matter for the expected item.
        QTest::addRow("unknown") << QStringLiteral("Klingon \"x\"") << QStringLiteral("Qapla'") << QString();
    }
    void textsCarryTheirLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, text);
        QFETCH(QString, tag);
        ResultsReport report;
        // A score for the same product and version comes before the question and the text. The
        // question's own text, "Why?", is repeated in addText() with the same number 2, so both
        // calls speak of the same question.
        report.addScores(1, QStringLiteral("1.0"), 5, 1, QStringLiteral("t"), QStringLiteral("t"));
        report.addQuestion(1, QStringLiteral("1.0"), 2, QStringLiteral("Why?"), 1, 0, 1, language);
        report.addText(1, QStringLiteral("1.0"), 2, QStringLiteral("Why?"), text, language);
        const QString html = page(report);
        // The page itself is in English, so an answer without a lang of its own would inherit "en"
        // and be read out with English pronunciation.
        QVERIFY(html.contains(QStringLiteral("<html lang=\"en\">")));
        // The two-argument arg() fills both places in one pass, so a percent sign in an answer
        // could not be taken for a place marker. With dir="auto" the browser takes the direction
        // from the text's own letters, so the Arabic answer runs from right to left.
        QVERIFY2(
            html.contains(QStringLiteral("<li dir=\"auto\" lang=\"%1\">%2</li>").arg(tag, ResultsPage::escape(text))),
            qPrintable(html));
        // The question was asked in the same language as the answer, so its heading carries the
        // same tag.
        QVERIFY(html.contains(QStringLiteral("<h4 dir=\"auto\" lang=\"%1\">Why?</h4>").arg(tag)));
    }

    // The share of an option is text, not only a tooltip on the bar, under
    // column headers that a screen reader names with each cell.
    void optionShareIsText()
    {
        ResultsReport report;
        report.addScores(1, QStringLiteral("1.0"), 4, 3, QStringLiteral("t"), QStringLiteral("t"));
        report.addQuestion(
            1, QStringLiteral("1.0"), 3, QStringLiteral("How often?"), 3, 0, 0, QStringLiteral("English"));
        report.addOption(1, QStringLiteral("1.0"), 3, QStringLiteral("How often?"), QStringLiteral("Daily"), 2);
        report.addOption(1, QStringLiteral("1.0"), 3, QStringLiteral("How often?"), QStringLiteral("Weekly"), 1);
        const QString html = page(report);
        // 2 of 3 answers are 66.7 %, written as 67%, and 1 of 3 is 33%. The count and the share
        // have cells of their own, so each is read out under its own header.
        QVERIFY(html.contains(QStringLiteral("<td class=\"count\">2</td><td class=\"share\">67%</td>")));
        QVERIFY(html.contains(QStringLiteral("<td class=\"count\">1</td><td class=\"share\">33%</td>")));
        QVERIFY(html.contains(QStringLiteral("aria-hidden=\"true\"")));
        QVERIFY(html.contains(QStringLiteral("<th scope=\"col\">Option</th>")));
        QVERIFY(html.contains(QStringLiteral("<th scope=\"col\" class=\"share\">Share</th>")));
    }

    // Every text colour of the style sheet against the white of the cards,
    // at the 4.5:1 that normal-sized text needs.
    void textColoursHaveContrast()
    {
        ResultsReport report;
        report.addScores(1, QStringLiteral("1.0"), 4, 1, QStringLiteral("t"), QStringLiteral("t"));
        const QString html = page(report);
        // The character before "color:" must not be a hyphen, which leaves out background-color
        // and border-color. The second branch takes the fill of SVG text. Only colours written
        // with six hex digits are caught, so a colour in the short form or given by name is not
        // measured here.
        static const QRegularExpression colours(
            QStringLiteral("(?:[^-]color:|<text [^>]*fill=\")\\s*(#[0-9a-fA-F]{6})"));
        int checked = 0;
        for (auto it = colours.globalMatch(html); it.hasNext();) {
            const QString colour = it.next().captured(1);
            // The header's own light texts sit on its dark blue.
            const QColor background = colour.compare(QLatin1String("#ffffff"), Qt::CaseInsensitive) == 0
                    || colour.compare(QLatin1String("#c9d6e8"), Qt::CaseInsensitive) == 0
                ? QColor(QStringLiteral("#1f3a5f"))
                : QColor(Qt::white);
            // On white, #767676 reaches about 4.54 and passes, while #777777 stays at about 4.48
            // and fails. A small change of a grey in the style sheet can therefore tip this test.
            const double ratio = contrast(QColor(colour), background);
            // QVERIFY2 leaves the test function at the first colour that fails, so the message
            // names that colour and its ratio with two decimals.
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 has %2:1").arg(colour).arg(ratio, 0, 'f', 2)));
            ++checked;
        }
        // Without a lower bound the test would pass with nothing measured, for example after the
        // style sheet changed its way of writing colours and the pattern no longer matched.
        QVERIFY(checked >= 5);
    }

    void trendChart()
    {
        // Each day holds its date, its submissions, how many of them were rated, and their mean
        // score. The second day has no rated submission, so its 0 is a placeholder that must not
        // pull the mean of 4.50 down.
        const QVector<ResultsReport::Day> days { { QStringLiteral("2026-03-02"), 4, 2, 4.5 },
            { QStringLiteral("2026-03-05"), 1, 0, 0 } };
        // The range is ten days but the list holds only the two with submissions, so the chart has
        // to fill in the other eight itself.
        const QString svg = ResultsPage::trendChart(days, QStringLiteral("2026-03-01"), QStringLiteral("2026-03-10"));
        // The caption is the text alternative, the mean score of the rated
        // submissions in it; the drawing is hidden from assistive tools.
        QVERIFY2(svg.contains(QStringLiteral("<figcaption class=\"trend-summary\">Submissions per day from 2026-03-01 "
                                             "to 2026-03-10: 5 in all, most on 2026-03-02 with 4; mean score 4.50 of 5 "
                                             "from 2 rated submissions.</figcaption>")),
            qPrintable(svg));
        QVERIFY(svg.contains(QStringLiteral("aria-hidden=\"true\" focusable=\"false\"")));
        // A legend names both lines and their scales.
        QVERIFY(
            svg.contains(QStringLiteral("<li><span class=\"swatch\"></span>Submissions per day (left scale)</li>")));
        QVERIFY(svg.contains(QStringLiteral("<span class=\"swatch means\"></span>Mean score")));
        // Stretches without submissions lie at 0: a point where each begins
        // and ends, none between.
        const QString counts = svg.section(QStringLiteral("class=\"counts\""), 1)
                                   .section(QStringLiteral("points=\""), 1)
                                   .section(QLatin1Char('"'), 0, 0);
        // The counts are the points attribute of the line with class "counts", one x,y pair
        // between blanks. The seven points are 1 March at 0, 2 March at 4, 3 and 4 March at 0, 5
        // March at 1, then 6 and 10 March at 0. The days from 7 to 9 March lie inside a flat
        // stretch and get no point.
        QCOMPARE(counts.split(QLatin1Char(' ')).size(), 7);
        // The first and the last day have no submissions, so both ends lie on the zero line at y =
        // 136. The ten days span x from 44 to 604, and a change of the plot's margins or size has
        // to be followed here.
        QVERIFY(counts.startsWith(QStringLiteral("44,136 ")));
        QVERIFY(counts.endsWith(QStringLiteral(" 604,136")));
        // One rated day: one point of the mean score.
        QVERIFY(svg.contains(QStringLiteral("class=\"means\"")));
    }

    // The mean over the range weighs each day by its rated submissions; a
    // range without scores says so.
    void trendMeanScore_data()
    {
        QTest::addColumn<QVector<ResultsReport::Day>>("days");
        QTest::addColumn<QString>("said");
        // (3 × 5.0 + 1 × 1.0) / 4 = 4.00. Averaging the two days without weights would give 3.00,
        // so this row tells the two ways apart.
        QTest::addRow("weighted") << QVector<ResultsReport::Day> { { QStringLiteral("2026-03-02"), 3, 3, 5.0 },
            { QStringLiteral("2026-03-03"), 1, 1, 1.0 } }
                                  << QStringLiteral("; mean score 4.00 of 5 from 4 rated submissions.");
        // Pins the singular "submission" for a count of one, and that the mean goes by the 1 rated
        // submission and not by the 2 sent.
        QTest::addRow("one rated") << QVector<ResultsReport::Day> { { QStringLiteral("2026-03-02"), 2, 1, 3.0 } }
                                   << QStringLiteral("; mean score 3.00 of 5 from 1 rated submission.");
        // With nothing rated the weights add up to 0, so there is no mean to divide out and the
        // caption has to say so in words.
        QTest::addRow("none rated") << QVector<ResultsReport::Day> { { QStringLiteral("2026-03-02"), 2, 0, 0 } }
                                    << QStringLiteral("; none with a score.");
        // An empty list has no busiest day either, so the total is followed directly by the note
        // on scores.
        QTest::addRow("no submissions") << QVector<ResultsReport::Day>()
                                        << QStringLiteral(": 0 in all; none with a score.");
    }
    void trendMeanScore()
    {
        QFETCH(QVector<ResultsReport::Day>, days);
        QFETCH(QString, said);
        const QString html = ResultsPage::trendChart(days, QStringLiteral("2026-03-01"), QStringLiteral("2026-03-10"));
        const QString caption = html.section(QStringLiteral("<figcaption class=\"trend-summary\">"), 1)
                                    .section(QStringLiteral("</figcaption>"), 0, 0);
        // Only the end of the caption is compared, which lets the rows differ in their totals and
        // busiest days without spelling those out.
        QVERIFY2(caption.endsWith(said), qPrintable(caption));
    }

    // Both charts stretch to the width they get; no label is drawn inside
    // them, where the stretch would scale it, and they carry no fixed size.
    void chartsScaleWithoutTheirLabels()
    {
        ResultsReport report;
        // The range, the scores and one day are all given because both drawings are wanted on the
        // page: the bars of the scores and the trend over the days.
        report.setTrendRange(QStringLiteral("2026-03-01"), QStringLiteral("2026-03-30"));
        report.addScores(1, QStringLiteral("1.0"), 4, 3, QStringLiteral("t"), QStringLiteral("t"));
        report.addDay(1, QStringLiteral("1.0"), QStringLiteral("2026-03-04"), 3, 3, 4.0);
        const QString html = page(report);
        QVERIFY(html.contains(QStringLiteral("<svg class=\"score-chart\"")));
        QVERIFY(html.contains(QStringLiteral("<svg class=\"trend-chart\"")));
        QVERIFY(!html.contains(QStringLiteral("<text")));
        // Matches the opening tag alone, so the attributes of shapes inside the drawing are not
        // mistaken for those of the svg element.
        static const QRegularExpression svgTag(QStringLiteral("<svg [^>]*>"));
        int charts = 0;
        for (auto it = svgTag.globalMatch(html); it.hasNext(); ++charts) {
            const QString tag = it.next().captured();
            // The blank before each name matters: it keeps attributes such as stroke-width from
            // counting as a fixed width.
            QVERIFY2(
                !tag.contains(QStringLiteral(" width=")) && !tag.contains(QStringLiteral(" height=")), qPrintable(tag));
            // The viewBox gives the drawing its own coordinates, and preserveAspectRatio="none"
            // lets width and height stretch independently. Without the latter the browser would
            // keep the proportions and leave empty space beside the plot.
            QVERIFY2(tag.contains(QStringLiteral("viewBox="))
                    && tag.contains(QStringLiteral("preserveAspectRatio=\"none\"")),
                qPrintable(tag));
        }
        // Also makes sure that the loop above really looked at both charts and did not pass for
        // want of a match.
        QCOMPARE(charts, 2);
        // Lines keep their width however the plot is stretched.
        QCOMPARE(html.count(QStringLiteral("<polyline")),
            html.count(QStringLiteral("vector-effect=\"non-scaling-stroke\" points=")));
        // The labels are page text, in CSS pixels of 12 or more.
        QVERIFY(html.contains(QStringLiteral(".chart-label { font-size: 13px;")));
        QVERIFY(html.contains(
            QStringLiteral("<span class=\"chart-label\">4\u2605<span class=\"chart-count\">3</span></span>")));
    }

    // The page links the export with its range and, for each version, that
    // version's export; text pages link to their neighbours with the range
    // kept. Values in the links are encoded for the address, then for HTML.
    void pageLinks()
    {
        ResultsReport report;
        report.setTrendRange(QStringLiteral("2026-03-01"), QStringLiteral("2026-03-30"));
        // Text pages count from 0, so this is the second of three and has a neighbour on either
        // side.
        report.setTextPage(1);
        // The version holds a blank, an ampersand and quotes, which need different treatment in
        // the address and in the visible text: the ampersand is %26 in the first and &amp; in the
        // second.
        report.addScores(7, QStringLiteral("2.1 beta&\"x\""), 4, 120, QStringLiteral("t"), QStringLiteral("t"));
        // The same product with no version at all, whose export link has to leave the version
        // parameter out.
        report.addScores(7, QString(), 4, 1, QStringLiteral("t"), QStringLiteral("t"));
        // The 120 is the total over all text pages. At 50 texts a page that makes three pages, the
        // last with 20.
        report.addQuestion(
            7, QStringLiteral("2.1 beta&\"x\""), 2, QStringLiteral("Why?"), 120, 0, 120, QStringLiteral("English"));
        // The report is given just the texts of the page shown, not all 120, so the number of
        // pages has to come from the total in addQuestion().
        for (int i = 0; i < ResultsReport::kTextsPerPage; ++i)
            report.addText(7, QStringLiteral("2.1 beta&\"x\""), 2, QStringLiteral("Why?"), QStringLiteral("t%1").arg(i),
                QStringLiteral("English"));
        const QString html = page(report);
        // The ampersand between parameters stands as &amp; because the address is an HTML
        // attribute value; the browser turns it back before following the link.
        QVERIFY2(html.contains(QStringLiteral("<a href=\"v2/export.csv?from=2026-03-01&amp;to=2026-03-30\" download>"
                                              "Download all submissions from 2026-03-01 to 2026-03-30 (CSV)</a>")),
            qPrintable(html));
        QVERIFY(html.contains(
            QStringLiteral("<a href=\"v2/export.csv?pid=7&amp;version=2.1%20beta%26%22x%22&amp;"
                           "from=2026-03-01&amp;to=2026-03-30\" download>Download version 2.1 "
                           "beta&amp;&quot;x&quot;&#39;s submissions from 2026-03-01 to 2026-03-30 (CSV)</a>")));
        // Without a version the export brings the product's submissions,
        // and the link says so.
        QVERIFY(html.contains(QStringLiteral("<a href=\"v2/export.csv?pid=7&amp;from=2026-03-01&amp;to=2026-03-30\" "
                                             "download>Download product 7&#39;s submissions")));
        // Page 1 of 3 (counted from 0): one newer, one older.
        QVERIFY(html.contains(QStringLiteral("<a href=\"?texts=0&amp;from=2026-03-01&amp;to=2026-03-30\">Newer texts "
                                             "(page 1 of 3)</a>")));
        QVERIFY(html.contains(QStringLiteral("<a href=\"?texts=2&amp;from=2026-03-01&amp;to=2026-03-30\">Older texts "
                                             "(page 3 of 3)</a>")));
    }

    // Every link carries what the page was narrowed to, in the same
    // names the form sends, so that the export and the next text page show
    // the same submissions; a page of every day carries no range.
    void linksKeepTheFilters_data()
    {
        QTest::addColumn<bool>("wholeHistory");
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QStringList>("compared");
        QTest::addColumn<QString>("exportAll");
        QTest::addColumn<QString>("exportVersion");
        QTest::addColumn<QString>("olderTexts");
        const QStringList none;
        // The second language has blanks and an ampersand, which would split the parameter in two
        // if it were not encoded as %20%26%20.
        const QStringList languages { QStringLiteral("English"), QStringLiteral("Deutsch & mehr") };
        // The expected addresses are beginnings, compared from the opening quote of the href.
        // Those that end in a quote also pin the end of the address, so that no further parameter
        // may follow.
        QTest::addRow("range and languages")
            << false << none << languages << none
            << "v2/export.csv?from=2026-03-01&amp;to=2026-03-30&amp;lang=English&amp;lang=Deutsch%20%26%20mehr"
            << "v2/export.csv?pid=7&amp;version=2.1&amp;from=2026-03-01&amp;to=2026-03-30&amp;lang=English&amp;"
               "lang=Deutsch%20%26%20mehr"
            << "?texts=2&amp;from=2026-03-01&amp;to=2026-03-30&amp;lang=English&amp;lang=Deutsch%20%26%20mehr";
        // Both versions go into the export of everything and into the text links, in the order
        // given. The export of one version names that version alone, together with its product.
        QTest::addRow("every day, versions") << true << QStringList { QStringLiteral("2.1"), QStringLiteral("2.0") }
                                             << none << none << "v2/export.csv?version=2.1&amp;version=2.0"
                                             << "v2/export.csv?pid=7&amp;version=2.1\""
                                             << "?texts=2&amp;version=2.1&amp;version=2.0\"";
        // A comparison reaches the export as two version parameters, but the text page link as one
        // compare parameter with the comma encoded as %2C. The pair is set both as versions and as
        // compared, and the text link must not repeat it as versions.
        QTest::addRow("compared") << false << QStringList { QStringLiteral("2.0"), QStringLiteral("2.1") } << none
                                  << QStringList { QStringLiteral("2.0"), QStringLiteral("2.1") }
                                  << "v2/export.csv?version=2.0&amp;version=2.1&amp;from=2026-03-01&amp;to=2026-03-30\""
                                  << "v2/export.csv?pid=7&amp;version=2.1&amp;from=2026-03-01&amp;to=2026-03-30\""
                                  << "?texts=2&amp;from=2026-03-01&amp;to=2026-03-30&amp;compare=2.0%2C2.1\"";
        // With no filter and no range the addresses shrink to their bare form, with no empty
        // parameters left over.
        QTest::addRow("nothing") << true << none << none << none << "v2/export.csv\""
                                 << "v2/export.csv?pid=7&amp;version=2.1\""
                                 << "?texts=2\"";
    }
    void linksKeepTheFilters()
    {
        QFETCH(bool, wholeHistory);
        QFETCH(QStringList, versions);
        QFETCH(QStringList, languages);
        QFETCH(QStringList, compared);
        QFETCH(QString, exportAll);
        QFETCH(QString, exportVersion);
        QFETCH(QString, olderTexts);
        ResultsReport report;
        // The days are set in every row, also where the whole history is asked for, so it is the
        // flag in the filter that must keep them out of the links and the form.
        report.setTrendRange(QStringLiteral("2026-03-01"), QStringLiteral("2026-03-30"));
        // The values are taken by position: whole history, versions, languages, compared. The last
        // three have the same type, so swapping two of them would still compile.
        report.setFilter({ wholeHistory, versions, languages, compared });
        report.setTextPage(1);
        // Version 2.1 comes first, and each version has a full page of texts out of 120, so that
        // page 1 has an older page to link to.
        for (const QString &version : { QStringLiteral("2.1"), QStringLiteral("2.0") }) {
            report.addScores(7, version, 4, 120, QStringLiteral("t"), QStringLiteral("t"));
            report.addQuestion(7, version, 2, QStringLiteral("Why?"), 120, 0, 120, QStringLiteral("English"));
            for (int i = 0; i < ResultsReport::kTextsPerPage; ++i)
                report.addText(
                    7, version, 2, QStringLiteral("Why?"), QStringLiteral("t%1").arg(i), QStringLiteral("English"));
        }
        const QString html = page(report);
        QVERIFY2(html.contains(QStringLiteral("<a href=\"") + exportAll), qPrintable(html));
        QVERIFY2(html.contains(QStringLiteral("<a href=\"") + exportVersion), qPrintable(exportVersion));
        QVERIFY2(html.contains(QStringLiteral("<a href=\"") + olderTexts), qPrintable(olderTexts));
        // Without a range the links say no days, and the form leaves its
        // days empty.
        QCOMPARE(html.contains(QStringLiteral("submissions from 2026-03-01 to 2026-03-30")), !wholeHistory);
        QCOMPARE(html.contains(QStringLiteral("name=\"from\" value=\"2026-03-01\"")), !wholeHistory);
        QCOMPARE(html.contains(QStringLiteral("name=\"to\" value=\"2026-03-30\"")), !wholeHistory);
    }

    // The form opens as the address left it: the days, the versions and
    // languages ticked, the pair compared chosen; every field has its
    // label, each list its legend.
    void formShowsTheFilters()
    {
        ResultsReport report;
        report.setTrendRange(QStringLiteral("2026-03-01"), QStringLiteral("2026-03-30"));
        report.setFilter({ false, { QStringLiteral("2.0") }, { QStringLiteral("Arabic") }, {} });
        // Each of the three versions is offered with both languages, so versions and languages
        // reach the report more than once. The counts further down hold only if the form lists
        // each of them once.
        for (const QString &version : { QStringLiteral("2.1"), QStringLiteral("2.0"), QStringLiteral("1.9") }) {
            for (const QString &lang : { QStringLiteral("English"), QStringLiteral("Arabic") })
                report.addChoice(7, version, lang);
        }
        report.addScores(7, QStringLiteral("2.0"), 4, 3, QStringLiteral("t"), QStringLiteral("t"));
        const QString html = page(report);
        QVERIFY(html.contains(QStringLiteral("<form class=\"filters\" method=\"get\"")));
        QVERIFY(html.contains(QStringLiteral("<label for=\"filter-from\">From</label><input type=\"date\" "
                                             "id=\"filter-from\" name=\"from\" value=\"2026-03-01\"")));
        QVERIFY(html.contains(QStringLiteral("<label for=\"filter-to\">To</label><input type=\"date\" "
                                             "id=\"filter-to\" name=\"to\" value=\"2026-03-30\"")));
        QVERIFY(html.contains(QStringLiteral("<input type=\"checkbox\" name=\"version\" value=\"2.0\" checked>")));
        // The bracket directly after the value shows that the box is not ticked; a ticked one has
        // "checked" in between, as for 2.0.
        QVERIFY(html.contains(QStringLiteral("<input type=\"checkbox\" name=\"version\" value=\"2.1\">")));
        QVERIFY(html.contains(QStringLiteral("<input type=\"checkbox\" name=\"lang\" value=\"Arabic\" checked>"
                                             "<span lang=\"ar\">Arabic</span>")));
        QVERIFY(html.contains(QStringLiteral("<input type=\"checkbox\" name=\"lang\" value=\"English\">")));
        QCOMPARE(html.count(QStringLiteral("<legend>")), 3);
        // Every pair, the older version first: three versions, three pairs.
        QCOMPARE(html.count(QStringLiteral("<option value=\"")), 4);
        // The choices were added from 2.1 down to 1.9, so the older version stands first because
        // the form orders them and not because of the order of the calls.
        QVERIFY(html.contains(QStringLiteral("<option value=\"1.9,2.1\">1.9 beside 2.1</option>")));
        // A link to a bare question mark stays on the same page and drops the whole query, and
        // with it each filter.
        QVERIFY(html.contains(QStringLiteral("<a href=\"?\">Clear the filters</a>")));
        QVERIFY(html.contains(
            QStringLiteral("Shown: submissions from 2026-03-01 to 2026-03-30, versions 2.0, in Arabic.")));

        // A pair asked for is chosen, and stays on offer when unknown.
        ResultsReport compared;
        compared.setTrendRange(QStringLiteral("2026-03-01"), QStringLiteral("2026-03-30"));
        // Version 0.1 is never added as a choice, only 2.1 is. The pair must still be listed and
        // selected, or sending the form again would silently lose the comparison.
        compared.setFilter({ true, { QStringLiteral("0.1"), QStringLiteral("2.1") }, {},
            { QStringLiteral("0.1"), QStringLiteral("2.1") } });
        compared.addChoice(7, QStringLiteral("2.1"), QStringLiteral("English"));
        QVERIFY(page(compared).contains(QStringLiteral("<option value=\"0.1,2.1\" selected>0.1 beside 2.1</option>")));
        // The whole history was asked for, so the day field is empty although a range is set on
        // this report.
        QVERIFY(page(compared).contains(QStringLiteral("name=\"from\" value=\"\"")));
    }

    // Two versions compared stand side by side in the order asked for,
    // under a table of their figures and the second's difference.
    void comparedSideBySide()
    {
        ResultsReport report;
        report.setTrendRange(QStringLiteral("2026-03-01"), QStringLiteral("2026-03-30"));
        report.setFilter({ false, { QStringLiteral("1.9"), QStringLiteral("2.1") }, {},
            { QStringLiteral("1.9"), QStringLiteral("2.1") } });
        // Version 2.1 is added before 1.9 on purpose: the columns have to follow the pair in the
        // filter and not the order in which scores arrive.
        report.addScores(7, QStringLiteral("2.1"), 5, 3, QStringLiteral("t"), QStringLiteral("t"));
        // A score of 0 stands for a submission without a rating. It counts among the 4 submissions
        // but not among the 3 with a score, and it leaves the average at 5.00, where counting it
        // in would give 15 / 4 = 3.75.
        report.addScores(7, QStringLiteral("2.1"), 0, 1, QStringLiteral("t"), QStringLiteral("t"));
        report.addScores(7, QStringLiteral("1.9"), 3, 4, QStringLiteral("t"), QStringLiteral("t"));
        // A product with one of the two only is shown as usual.
        report.addScores(8, QStringLiteral("2.1"), 4, 1, QStringLiteral("t"), QStringLiteral("t"));
        const QString html = page(report);
        QCOMPARE(html.count(QStringLiteral("<div class=\"compare-columns\">")), 1);
        // The search for the two headings starts at the columns, so a heading earlier on the page
        // cannot decide the order. The count just before has made sure that this position exists.
        const int columns = html.indexOf(QStringLiteral("<div class=\"compare-columns\">"));
        QVERIFY(html.indexOf(QStringLiteral("<h3>Version 1.9</h3>"), columns)
            < html.indexOf(QStringLiteral("<h3>Version 2.1</h3>"), columns));
        QVERIFY(html.contains(
            QStringLiteral("<caption>Version 1.9 beside version 2.1 (the change: 2.1 less 1.9)</caption>")));
        // The change is the second version less the first: 4 − 4 = 0 without a sign, 3 − 4 = −1
        // with the true minus sign U+2212 instead of a hyphen, and 5.00 − 3.00 = +2.00 with a
        // plus.
        QVERIFY(
            html.contains(QStringLiteral("<tr><th scope=\"row\">Submissions</th><td>4</td><td>4</td><td>0</td></tr>")));
        QVERIFY(html.contains(
            QStringLiteral("<tr><th scope=\"row\">With a score</th><td>4</td><td>3</td><td>\u22121</td></tr>")));
        QVERIFY(html.contains(
            QStringLiteral("<tr><th scope=\"row\">Average score</th><td>3.00</td><td>5.00</td><td>+2.00</td></tr>")));
        // Product 8 has only version 2.1, so just one table of figures may appear on the page.
        QCOMPARE(html.count(QStringLiteral("<table class=\"comparison\">")), 1);
    }

    void textPageLinksAtTheEnds_data()
    {
        QTest::addColumn<int>("textPage");
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("newer");
        QTest::addColumn<bool>("older");
        // With 120 texts at 50 a page the pages are 0, 1 and 2. The number shown is what each
        // holds: 50 on the first, 20 on the last.
        QTest::addRow("first") << 0 << 50 << false << true;
        QTest::addRow("last") << 2 << 20 << true << false;
        // Page 5 does not exist, so no texts are added. Its link to newer texts has to go to page
        // 2, where simply taking one off would lead to page 4, which is empty as well.
        QTest::addRow("past the last") << 5 << 0 << true << false;
    }
    void textPageLinksAtTheEnds()
    {
        QFETCH(int, textPage);
        QFETCH(int, shown);
        QFETCH(bool, newer);
        QFETCH(bool, older);
        ResultsReport report;
        report.setTrendRange(QStringLiteral("2026-03-01"), QStringLiteral("2026-03-30"));
        report.setTextPage(textPage);
        report.addScores(1, QStringLiteral("1.0"), 4, 120, QStringLiteral("t"), QStringLiteral("t"));
        report.addQuestion(1, QStringLiteral("1.0"), 2, QStringLiteral("Why?"), 120, 0, 120, QStringLiteral("English"));
        for (int i = 0; i < shown; ++i)
            report.addText(1, QStringLiteral("1.0"), 2, QStringLiteral("Why?"), QStringLiteral("t%1").arg(i),
                QStringLiteral("English"));
        const QString html = page(report);
        // The closing bracket of the link tag is part of the search, so only the link's own text
        // counts and not the same words elsewhere in a sentence.
        QCOMPARE(html.contains(QStringLiteral(">Newer texts")), newer);
        QCOMPARE(html.contains(QStringLiteral(">Older texts")), older);
        // Past the end, "newer" leads back to the last page there is.
        if (textPage == 5)
            QVERIFY(html.contains(QStringLiteral("?texts=2&amp;")));
    }

    // A cell that a spreadsheet would run as a formula is made plain text.
    void csvCells_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        // Every cell is put in quotes, also a plain one that would not need them.
        QTest::addRow("plain") << QStringLiteral("Sehr gut") << QStringLiteral("\"Sehr gut\"");
        // The apostrophe goes inside the opening quote, so that it becomes the first character of
        // the cell, and each quote in the text is doubled as CSV requires.
        QTest::addRow("equals") << QStringLiteral("=HYPERLINK(\"http://x\")")
                                << QStringLiteral("\"'=HYPERLINK(\"\"http://x\"\")\"");
        QTest::addRow("plus") << QStringLiteral("+1+1") << QStringLiteral("\"'+1+1\"");
        QTest::addRow("minus") << QStringLiteral("-2+3") << QStringLiteral("\"'-2+3\"");
        QTest::addRow("at") << QStringLiteral("@SUM(A1)") << QStringLiteral("\"'@SUM(A1)\"");
        QTest::addRow("tab") << QStringLiteral("\t=1") << QStringLiteral("\"'\t=1\"");
        // A formula sign after other text is harmless and gets no apostrophe. The line break is
        // kept as it is, since the quotes hold it inside the cell.
        QTest::addRow("inside") << QStringLiteral("a=b, \"c\"\r\nd") << QStringLiteral("\"a=b, \"\"c\"\"\r\nd\"");
        QTest::addRow("empty") << QString() << QStringLiteral("\"\"");
        // A carriage return at the start is enough for the apostrophe, even with an ordinary
        // letter after it.
        QTest::addRow("carriage return") << QStringLiteral("\rx") << QStringLiteral("\"'\rx\"");
        // Blanks with nothing after them start no formula and stay unchanged, whereas a blank
        // before a minus is marked even if a word follows.
        QTest::addRow("only blanks") << QStringLiteral("  ") << QStringLiteral("\"  \"");
        QTest::addRow("blank before a minus") << QStringLiteral(" -ish") << QStringLiteral("\"' -ish\"");
        QTest::addRow("minus inside after blank") << QStringLiteral("a -1") << QStringLiteral("\"a -1\"");

        // What spreadsheets pass over before a formula, and the other forms
        // of its first characters that they read as the ASCII ones.
        const struct {
            const char *name;
            // Each character is one UTF-16 unit, so it fits a single QChar; one outside the basic
            // plane would not.
            char16_t unit;
        } before[] = { { "blank", u' ' }, { "line feed", u'\n' }, { "vertical tab", u'\v' }, { "form feed", u'\f' },
            { "no-break space", u'\u00a0' }, { "zero-width space", u'\u200b' }, { "byte order mark", u'\ufeff' },
            { "line separator", u'\u2028' }, { "ideographic space", u'\u3000' }, { "word joiner", u'\u2060' } },
          starts[] = { { "=", u'=' }, { "+", u'+' }, { "-", u'-' }, { "@", u'@' }, { "full-width =", u'\uff1d' },
              { "full-width +", u'\uff0b' }, { "full-width -", u'\uff0d' }, { "full-width @", u'\uff20' },
              { "small +", u'\ufe62' }, { "small -", u'\ufe63' }, { "small =", u'\ufe66' }, { "small @", u'\ufe6b' },
              { "minus sign", u'\u2212' } };
        // Each of the 13 starts is tried alone and after each of the 10 blanks, which makes 143
        // rows beside the 12 written out above. The row names are built from both parts, so a
        // failure says which combination it was.
        for (const auto &start : starts) {
            // The formula holds apostrophes but no double quotes, so the expected cell needs no
            // doubling and is simply the text behind an apostrophe, in quotes.
            const QString formula = QChar(start.unit) + QStringLiteral("cmd|' /C calc'!A0");
            QTest::addRow("%s first", start.name) << formula << QStringLiteral("\"'%1\"").arg(formula);
            for (const auto &blank : before) {
                // Two blanks are used, so that code which passes over only one character before
                // looking for the sign would fail.
                const QString text = QString(2, QChar(blank.unit)) + formula;
                // The apostrophe stands ahead of the blanks, which are kept, so the text can still
                // be read as it was entered.
                QTest::addRow("%s after two %s", start.name, blank.name) << text << QStringLiteral("\"'%1\"").arg(text);
            }
        }
    }
    void csvCells()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        QCOMPARE(CsvExport::cell(text), written);
    }

    void pagedTextsSayWhereTheyAre()
    {
        ResultsReport report;
        // Page 1 starts after the 50 texts of page 0, so it runs from 1 × 50 + 1 = 51 to 100, out
        // of the total of 120 given with the question.
        report.setTextPage(1);
        report.addScores(1, QStringLiteral("1.0"), 4, 120, QStringLiteral("t"), QStringLiteral("t"));
        report.addQuestion(1, QStringLiteral("1.0"), 2, QStringLiteral("Why?"), 120, 0, 120, QStringLiteral("English"));
        for (int i = 0; i < ResultsReport::kTextsPerPage; ++i)
            report.addText(1, QStringLiteral("1.0"), 2, QStringLiteral("Why?"), QStringLiteral("t%1").arg(i),
                QStringLiteral("English"));
        QVERIFY(page(report).contains(QStringLiteral("Texts 51 to 100 of 120, newest first")));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed; QColor is a plain value type
// and works without one. As the class with Q_OBJECT is defined in a .cpp file, its moc output has
// to be included after it.
QTEST_GUILESS_MAIN(tst_ResultsPage)
#include "tst_ResultsPage.moc"
