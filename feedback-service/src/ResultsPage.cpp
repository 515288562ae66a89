/*
 * Builds the whole results page as one HTML string, without scripts. render() copies the report's
 * range and filters into a PageFilter, which then travels down to the filter form, the versions
 * and their questions, so that the links they write keep the current view. The charts are inline
 * SVG drawn from the report's counts. Stored text goes through escape() where it enters the
 * markup, and several values are usually filled in by one arg() call, so that a percent sign
 * inside one value is not taken for the place of another.
 */
#include "ResultsPage.h"

#include "ResponseRatePage.h"
#include "ResultsReport.h"

#include <QDate>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

// The class names here are the ones the functions below write, so a rename has to be made in both
// places. The six columns of .chart-columns match the six bars of scoreChart(), and the visible
// overflow of .trend-chart keeps lines and dots at the plot's edge from being cut. The pre-wrap on
// the answers' list items keeps the line breaks people typed.
const char *const kStyle = R"css(
:root { color-scheme: light; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.45 "DejaVu Sans", "Noto Sans", "Segoe UI", Arial, sans-serif;
       color: #1f2933; background: #f3f5f8; }
a { color: #1d5fb4; }
header { background: #1f3a5f; color: #fff; padding: 18px 32px; }
header h1 { margin: 0; font-size: 22px; font-weight: 600; }
header p { margin: 4px 0 0; color: #c9d6e8; font-size: 13px; }
header a { color: #ffffff; }
main { max-width: 1080px; margin: 0 auto; padding: 24px 32px 48px; }
.product > h2 { font-size: 19px; margin: 28px 0 12px; }
.version { background: #fff; border: 1px solid #dde3ea; border-radius: 10px;
           padding: 20px 24px; margin-bottom: 20px; }
.version h3 { margin: 0 0 4px; font-size: 17px; }
.meta { margin: 0 0 16px; color: #52606d; font-size: 13px; }
.meta a { color: #1d5fb4; }
.summary { display: flex; flex-wrap: wrap; gap: 28px; align-items: flex-start; }
figure { margin: 0; }
.score-figure { flex: 1 1 240px; max-width: 396px; min-width: 0; }
.score-chart { display: block; width: 100%; height: 140px; }
.chart-columns { display: grid; grid-template-columns: repeat(6, minmax(0, 1fr)); text-align: center;
                 border-top: 1px solid #7b8794; padding-top: 4px; }
.chart-label { font-size: 13px; line-height: 1.3; color: #52606d; }
.chart-count { display: block; font-size: 13px; color: #1f2933; font-weight: 600; }
.trend { margin-top: 18px; max-width: 720px; }
.trend-summary { font-size: 14px; margin: 0 0 8px; }
.trend-plot { display: grid; grid-template-columns: auto minmax(0, 1fr) auto; gap: 6px; align-items: stretch; }
.trend-scale { display: flex; flex-direction: column; justify-content: space-between; }
.trend-scale.right { text-align: left; }
.trend-scale:first-child { text-align: right; }
.trend-chart { display: block; width: 100%; height: 120px; overflow: visible; border-bottom: 1px solid #7b8794; }
.trend-dates { display: flex; justify-content: space-between; gap: 12px; flex-wrap: wrap; margin-top: 2px; }
.legend { list-style: none; margin: 8px 0 0; padding: 0; display: flex; flex-wrap: wrap; gap: 4px 20px;
          font-size: 13px; color: #52606d; }
.legend li { display: flex; align-items: center; gap: 8px; }
.swatch { display: inline-block; width: 28px; border-top: 3px solid #3e7cb1; }
.swatch.means { border-top: 3px dashed #b7791f; }
.figures { margin: 0; display: grid; grid-template-columns: auto auto; gap: 4px 16px; font-size: 14px; }
.figures dt { color: #52606d; }
.figures dd { margin: 0; font-weight: 600; }
.question { border-top: 1px solid #e4e8ee; margin-top: 18px; padding-top: 14px; }
.question h4 { margin: 0 0 2px; font-size: 15px; font-weight: 600; overflow-wrap: anywhere; }
.kind { color: #52606d; font-size: 12px; margin: 0 0 8px; }
table.options { border-collapse: collapse; width: 100%; font-size: 14px; }
table.options td, table.options th { padding: 3px 0; vertical-align: middle; }
table.options th { text-align: left; font-size: 12px; font-weight: 600; color: #52606d; }
table.options td.text { width: 55%; padding-right: 14px; overflow-wrap: anywhere; }
table.options .count, table.options .share { width: 3.5em; text-align: right; padding-right: 10px;
                                                font-variant-numeric: tabular-nums; }
table.options td.share { color: #52606d; }
.meter { height: 10px; background: #e4e8ee; border-radius: 5px; overflow: hidden; }
.meter span { display: block; height: 100%; background: #3e7cb1; }
ul.texts { margin: 6px 0 0; padding-left: 20px; font-size: 14px; }
ul.texts li { margin: 3px 0; white-space: pre-wrap; overflow-wrap: anywhere; }
.empty { color: #52606d; font-style: italic; }
.more { color: #52606d; font-size: 13px; margin: 6px 0 0; }
.publications { font-size: 14px; }
.publications p, .publications ul { margin: 4px 0; }
.publications li { overflow-wrap: anywhere; }
.split { display: block; color: #52606d; font-size: 12px; }
table.languages { border-collapse: collapse; width: 100%; font-size: 13px; margin: 0 0 10px; }
table.languages caption { text-align: left; font-size: 12px; font-weight: 600; color: #52606d; padding-bottom: 2px; }
table.languages th { text-align: left; font-size: 12px; font-weight: 600; color: #52606d; }
table.languages td, table.languages th { padding: 2px 10px 2px 0; vertical-align: top; overflow-wrap: anywhere; }
table.languages .count { text-align: right; font-variant-numeric: tabular-nums; }
.more a, .meta a, header a { display: inline-block; padding: 4px 0; margin-right: 12px; }
.filters { background: #fff; border: 1px solid #dde3ea; border-radius: 10px; padding: 14px 24px 16px;
           margin-bottom: 24px; }
.filters h2 { font-size: 17px; margin: 0 0 4px; }
.filters .scope { margin: 0 0 12px; color: #52606d; font-size: 14px; }
.filters fieldset { border: 0; margin: 0 0 10px; padding: 0; min-width: 0; }
.filters legend { font-weight: 600; font-size: 14px; padding: 0; margin-bottom: 4px; }
.filter-days { display: flex; flex-wrap: wrap; gap: 8px 24px; }
.filter-field label { display: block; font-weight: 600; font-size: 14px; }
.filters input[type=date], .filters select { font: inherit; color: #1f2933; background: #fff;
    border: 1px solid #7b8794; border-radius: 4px; padding: 4px 6px; min-height: 32px; max-width: 100%; }
.choices { display: flex; flex-wrap: wrap; gap: 4px 18px; }
.choices label { display: inline-flex; align-items: center; gap: 6px; min-height: 32px; overflow-wrap: anywhere; }
.choices input { width: 24px; height: 24px; margin: 0; flex: none; }
.filter-field { margin: 0 0 12px; }
.filter-actions { margin: 0; display: flex; flex-wrap: wrap; align-items: center; gap: 8px 18px; }
.filter-actions button { font: inherit; font-weight: 600; color: #fff; background: #1d5fb4; border: 0;
    border-radius: 4px; padding: 6px 18px; min-height: 36px; cursor: pointer; }
.filter-actions a { display: inline-block; padding: 4px 0; }
.compare-columns { display: grid; grid-template-columns: repeat(2, minmax(0, 1fr)); gap: 16px; }
.compare-columns > .version { margin-bottom: 0; }
table.comparison { border-collapse: collapse; table-layout: fixed; width: 100%; font-size: 14px; margin: 0 0 16px;
                   background: #fff;
                   border: 1px solid #dde3ea; }
table.comparison caption { text-align: left; font-weight: 600; padding: 0 0 6px; }
table.comparison th, table.comparison td { padding: 4px 10px; text-align: right; border-top: 1px solid #e4e8ee;
                                           font-variant-numeric: tabular-nums; }
table.comparison thead th { overflow-wrap: anywhere; }
table.comparison thead th:first-child { width: 34%; }
table.comparison th[scope=row], table.comparison thead th:first-child { text-align: left; }
@media (max-width: 640px) {
    .filters { padding: 12px; }
    .compare-columns { grid-template-columns: minmax(0, 1fr); }
    table.comparison { font-size: 13px; }
    table.comparison th, table.comparison td { padding: 4px 4px; }
    header { padding: 14px 16px; }
    main { padding: 16px 10px 32px; }
    .version { padding: 14px 12px; }
    .summary { gap: 16px; }
    table.options td.text { width: 45%; padding-right: 8px; }
    table.options .count, table.options .share { width: 3em; padding-right: 6px; }
}
)css";

// A type without a name here is shown by its number, such as "kind 7", rather than hidden. The
// result is built from fixed words and a number, so renderQuestion() inserts it without escaping.
QString kindName(int type)
{
    switch (type) {
    case 1:
        return QStringLiteral("multiple choice");
    case 2:
        return QStringLiteral("free text");
    case 3:
        return QStringLiteral("single choice");
    default:
        return QStringLiteral("kind %1").arg(type);
    }
}

// The language names the library sends, as the tags a browser or screen
// reader understands. A value that already is a tag stays; anything else is
// marked unknown (lang=""), which is better than inheriting the page's "en".
QString languageTag(const QString &name)
{
    static const QHash<QString, QString> tags {
        { QStringLiteral("arabic"), QStringLiteral("ar") },
        { QStringLiteral("chinese"), QStringLiteral("zh") },
        { QStringLiteral("dutch"), QStringLiteral("nl") },
        { QStringLiteral("english"), QStringLiteral("en") },
        { QStringLiteral("french"), QStringLiteral("fr") },
        { QStringLiteral("german"), QStringLiteral("de") },
        { QStringLiteral("italian"), QStringLiteral("it") },
        { QStringLiteral("japanese"), QStringLiteral("ja") },
        { QStringLiteral("korean"), QStringLiteral("ko") },
        { QStringLiteral("polish"), QStringLiteral("pl") },
        { QStringLiteral("portuguese"), QStringLiteral("pt") },
        { QStringLiteral("russian"), QStringLiteral("ru") },
        { QStringLiteral("spanish"), QStringLiteral("es") },
        { QStringLiteral("turkish"), QStringLiteral("tr") },
    };
    // Names are looked up without regard to case or outer spaces, so " German" finds "de".
    const QString found = tags.value(name.trimmed().toLower());
    if (!found.isEmpty())
        return found;
    // Two or three letters, then any number of parts of two to eight letters or digits: "de" and
    // "pt-BR" pass unchanged, while "klingon" does not fit and ends as an empty tag.
    static const QRegularExpression tag(QStringLiteral("^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*$"));
    return tag.match(name).hasMatch() ? name : QString();
}

// The leading space is part of the result, so callers place it directly behind a tag name or
// another attribute. An unknown language still yields an attribute, an empty one; a caller that
// wants none at all has to pass its own empty string.
QString langAttribute(const QString &name)
{
    return QStringLiteral(" lang=\"%1\"").arg(ResultsPage::escape(languageTag(name)));
}

// Only exactly 1 takes the singular, so zero reads "0 answers". The words are inserted as given,
// which is why callers pass fixed text.
QString plural(int count, const QString &one, const QString &many)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

// A query string from name and value pairs, each value percent-encoded; the
// result still needs escape() to stand in an attribute.
QString query(const QVector<QPair<QString, QString>> &pairs)
{
    QStringList parts;
    for (const auto &pair : pairs) {
        // A pair with an empty value is dropped whole, which exportLink() relies on for versions
        // without a name. Encoding turns "&" and "=" inside a value into escapes, so a version
        // such as "1&2" cannot split into two parameters. The names are not encoded and must be
        // plain words.
        if (!pair.second.isEmpty())
            parts << pair.first + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(pair.second));
    }
    return parts.join(QLatin1Char('&'));
}

// What the page was asked for, carried into its links. `from` and `to`
// are the trend's range; `ranged` says whether they narrow the figures
// too, and so go into the links.
struct PageFilter {
    QString from;
    QString to;
    // render() overwrites this from the report. While it is false, from and to still bound the
    // trend, but the other figures count every day.
    bool ranged = true;
    QStringList versions;
    QStringList languages;
    QStringList compared;
    // Counted from 0; the texts on the page show it plus one.
    int textPage = 0;

    // A comparison needs no test of its own for the figures, since ResultsFilter::read() stores
    // the compared pair in the versions as well.
    bool narrowed() const { return ranged || !versions.isEmpty() || !languages.isEmpty(); }
};

QVector<QPair<QString, QString>> rangePairs(const PageFilter &filter)
{
    // Without a chosen range the links must stay without dates. Writing the trend's default days
    // into them would turn a view of every day into one of 30 days on the next click.
    if (!filter.ranged)
        return {};
    return { { QStringLiteral("from"), filter.from }, { QStringLiteral("to"), filter.to } };
}

QVector<QPair<QString, QString>> languagePairs(const PageFilter &filter)
{
    QVector<QPair<QString, QString>> pairs;
    // One pair per language, giving lang=a&lang=b, the repeated form that ResultsFilter reads as a
    // list.
    for (const QString &lang : filter.languages)
        pairs.append({ QStringLiteral("lang"), lang });
    return pairs;
}

// The export of what the page shows, narrowed further by `narrowing`
// (a product and version) where it is given.
QString exportLink(const PageFilter &filter, const QVector<QPair<QString, QString>> &narrowing)
{
    QVector<QPair<QString, QString>> pairs = narrowing;
    // The page's version list goes in only when no narrowing is given. A version's own link names
    // its version already, and adding the others would widen the export again.
    if (narrowing.isEmpty()) {
        for (const QString &version : filter.versions)
            pairs.append({ QStringLiteral("version"), version });
    }
    pairs += rangePairs(filter);
    pairs += languagePairs(filter);
    // Relative, so that the link still works where a proxy serves the page
    // below a path of its own.
    const QString rest = query(pairs);
    // Without any pair the question mark is left off too.
    return rest.isEmpty() ? QStringLiteral("v2/export.csv") : QStringLiteral("v2/export.csv?") + rest;
}

QString textPageLink(const PageFilter &filter, int page)
{
    // The page number is written even when it is 0, so the query is never empty. A link that
    // starts with "?" keeps the current path and replaces the whole query, which is why the range,
    // versions and languages have to be repeated here.
    QVector<QPair<QString, QString>> pairs { { QStringLiteral("texts"), QString::number(page) } };
    pairs += rangePairs(filter);
    // The compared versions are the ones shown; the pair says both.
    if (filter.compared.size() == 2) {
        // The comma joining the pair is percent-encoded by query() and decoded again before
        // ResultsFilter splits at it.
        pairs.append({ QStringLiteral("compare"), filter.compared.join(QLatin1Char(',')) });
    } else {
        for (const QString &version : filter.versions)
            pairs.append({ QStringLiteral("version"), version });
    }
    pairs += languagePairs(filter);
    return QStringLiteral("?") + query(pairs);
}

// " from 2026-03-01 to 2026-03-30 in English", or nothing when every day
// and language counts.
QString rangeWords(const PageFilter &filter)
{
    // The leading space lets callers append the words directly to a sentence. The result is plain
    // text, language values included, so it has to be escaped before it goes into the page.
    QString words = filter.ranged ? QStringLiteral(" from %1 to %2").arg(filter.from, filter.to) : QString();
    if (!filter.languages.isEmpty())
        words += QStringLiteral(" in ") + filter.languages.join(QStringLiteral(", "));
    return words;
}

QString renderQuestion(const ResultsReport::Question &question, const PageFilter &filter)
{
    const int textPage = filter.textPage;
    using E = ResultsPage;
    QString html;
    // The question and its options are in the questionnaire's language when
    // every answer came from one.
    const QString questionLang = question.lang.isEmpty() ? QString() : langAttribute(question.lang);
    // Both values are filled in by one call, so a question that itself contains "%2" is printed as
    // written. dir="auto" lets the browser take the writing direction from the text, as needed for
    // Arabic.
    html += QStringLiteral("<section class=\"question\">\n<h4 dir=\"auto\"%2>%1</h4>\n")
                .arg(question.question.isEmpty() ? QStringLiteral("(no question text)") : E::escape(question.question),
                    questionLang);
    html += QStringLiteral("<p class=\"kind\">%1 &middot; %2 &middot; %3 left blank</p>\n")
                .arg(kindName(question.type),
                    plural(question.answers, QStringLiteral("answer"), QStringLiteral("answers")))
                .arg(question.blank);
    // A question asked in several languages: one table of every answer,
    // and each language's part beside it.
    const bool severalLanguages = question.languages.size() > 1;
    // With a single language the table would only repeat the line above it, so it is left out.
    if (severalLanguages) {
        html += QStringLiteral("<table class=\"languages\">\n<caption>Answers by language (publication %1, "
                               "question %2)</caption>\n<thead><tr><th scope=\"col\">Language</th>"
                               "<th scope=\"col\">Asked as</th><th scope=\"col\" class=\"count\">Answers</th>"
                               "<th scope=\"col\" class=\"count\">Left blank</th></tr></thead>\n<tbody>\n")
                    .arg(question.publication)
                    .arg(question.position + 1);
        // Each row carries its own lang attribute, because the wording beside the language's name
        // is in that language while the page is in English.
        for (const ResultsReport::LanguageAnswers &language : question.languages)
            html += QStringLiteral("<tr><th scope=\"row\">%1</th><td dir=\"auto\"%2>%3</td>"
                                   "<td class=\"count\">%4</td><td class=\"count\">%5</td></tr>\n")
                        .arg(E::escape(language.lang), langAttribute(language.lang), E::escape(language.question))
                        .arg(language.answers)
                        .arg(language.blank);
        html += QStringLiteral("</tbody>\n</table>\n");
    }
    if (!question.options.isEmpty()) {
        // Headers name the columns for a screen reader walking the cells;
        // the bar's column repeats the share and has none.
        html += QStringLiteral("<table class=\"options\">\n<thead><tr><th scope=\"col\">Option</th>"
                               "<th scope=\"col\" class=\"count\">Count</th>"
                               "<th scope=\"col\" class=\"share\">Share</th><td></td></tr></thead>\n<tbody>\n");
        for (const ResultsReport::OptionCount &option : question.options) {
            // Adding half the divisor before the integer division rounds to the nearest percent: 2
            // of 3 answers give (200 + 1) / 3 = 67, and 1 of 8 gives (100 + 4) / 8 = 13. The
            // divisor is the question's answers and not the sum of the options' counts, so the
            // shares need not add up to 100. A question without answers shows 0 instead of
            // dividing by zero.
            const int percent = question.answers ? (option.count * 100 + question.answers / 2) / question.answers : 0;
            // The share is written out; the bar only repeats it for the eye.
            QString split;
            // An option no English answer chose keeps the words of a
            // language that did, and says which.
            QString optionLang = questionLang;
            for (const ResultsReport::LanguageCount &language : option.languages) {
                // The first language whose wording equals the one shown gives the attribute. When
                // none matches, the question's own language, or no attribute, stays in place.
                if (language.text == option.text) {
                    optionLang = langAttribute(language.lang);
                    break;
                }
            }
            if (severalLanguages) {
                QStringList parts;
                for (const ResultsReport::LanguageCount &language : option.languages)
                    parts += QStringLiteral("%1: <span dir=\"auto\"%2>%3</span> %4")
                                 .arg(E::escape(language.lang), langAttribute(language.lang), E::escape(language.text))
                                 .arg(language.count);
                // The line sits inside the option's cell but is set to English, since it starts
                // with names the page writes; the inner spans then mark each wording with its own
                // language.
                split = QStringLiteral("<span class=\"split\" lang=\"en\">%1</span>")
                            .arg(parts.join(QStringLiteral(" &middot; ")));
            }
            // All five values go in together, because an option's text may contain a percent sign
            // with a digit. In "%3%" the first part is the place of the number and the last sign
            // is printed, giving "67%" in the share, the title and the bar's width.
            html += QStringLiteral("<tr><td class=\"text\"><span dir=\"auto\"%4>%1</span>%5</td>"
                                   "<td class=\"count\">%2</td><td class=\"share\">%3%</td>"
                                   "<td><div class=\"meter\" aria-hidden=\"true\" title=\"%3% of the answers\">"
                                   "<span style=\"width:%3%\"></span></div></td></tr>\n")
                        .arg(E::escape(option.text), QString::number(option.count), QString::number(percent),
                            optionLang, split);
        }
        html += QStringLiteral("</tbody>\n</table>\n");
    }
    if (!question.texts.isEmpty()) {
        html += QStringLiteral("<ul class=\"texts\">\n");
        // Each answer is marked with the language it was given in, as one list can mix several.
        for (const ResultsReport::Text &text : question.texts)
            html += QStringLiteral("<li dir=\"auto\"%2>%1</li>\n").arg(E::escape(text.text), langAttribute(text.lang));
        html += QStringLiteral("</ul>\n");
    }
    // The texts on the earlier pages. If a page held 20 texts, the third one, textPage 2, would
    // have 40 before it and begin at text 41.
    const int shownBefore = textPage * ResultsReport::kTextsPerPage;
    // More texts exist than this page holds. This is also true on the last page, where the link
    // back to newer texts is still needed.
    if (question.textCount > question.texts.size()) {
        // With several languages each one fills its own share of the page, so the texts shown are
        // no single run from one position to another, and only their number can be given.
        if (question.languages.size() > 1)
            html += QStringLiteral("<p class=\"more\">%1 of %2 texts, up to %3 of each language, newest first.")
                        .arg(question.texts.size())
                        .arg(question.textCount)
                        .arg(ResultsReport::kTextsPerPage);
        else
            html += QStringLiteral("<p class=\"more\">Texts %1 to %2 of %3, newest first.")
                        .arg(question.texts.isEmpty() ? 0 : shownBefore + 1)
                        .arg(shownBefore + question.texts.size())
                        .arg(question.textCount);
        // The pages hold the same number of texts for every question.
        const int lastPage = question.textPageCount() - 1;
        // In one pass: a link's escapes such as %2C must not be taken for
        // the places of the numbers after it.
        if (textPage > 0)
            html += QStringLiteral(" <a href=\"%1\">Newer texts (page %2 of %3)</a>")
                        .arg(ResultsPage::escape(textPageLink(filter, std::min(textPage - 1, lastPage))),
                            QString::number(std::min(textPage - 1, lastPage) + 1), QString::number(lastPage + 1));
        // Both numbers in the label count from 1, so the next page, at index textPage + 1, is
        // written as textPage + 2.
        if (textPage < lastPage)
            html += QStringLiteral(" <a href=\"%1\">Older texts (page %2 of %3)</a>")
                        .arg(ResultsPage::escape(textPageLink(filter, textPage + 1)), QString::number(textPage + 2),
                            QString::number(lastPage + 1));
        html += QStringLiteral("</p>\n");
    }
    html += QStringLiteral("</section>\n");
    return html;
}

QString renderVersion(int pid, const ResultsReport::Version &version, const PageFilter &filter)
{
    using E = ResultsPage;
    QString html;
    html += QStringLiteral("<article class=\"version\">\n<h3>Version %1</h3>\n")
                .arg(version.version.isEmpty() ? QStringLiteral("(none given)") : E::escape(version.version));
    // The export cannot ask for submissions without a version: their link
    // says that it brings the product's.
    const QString whose = version.version.isEmpty() ? QStringLiteral("product %1's").arg(pid)
                                                    : QStringLiteral("version %1's").arg(version.version);
    // The address is built with plain "&" and escaped as a whole for the attribute. It goes in by
    // the same call as the other values, so its percent escapes are not read as places. For a
    // submission without a version query() drops the empty pair, leaving the product's id to
    // narrow the export, as the words in "whose" say.
    html += QStringLiteral("<p class=\"meta\">%1, first %2, latest %3.<br><a href=\"%4\" download>Download "
                           "%5 submissions%6 (CSV)</a></p>\n")
                .arg(plural(version.count, QStringLiteral("submission"), QStringLiteral("submissions")),
                    E::escape(version.firstReceived), E::escape(version.lastReceived),
                    E::escape(exportLink(filter,
                        { { QStringLiteral("pid"), QString::number(pid) },
                            { QStringLiteral("version"), version.version } })),
                    E::escape(whose), E::escape(rangeWords(filter)));
    html += QStringLiteral("<div class=\"summary\">\n");
    html += ResultsPage::scoreChart(version.stars);
    html
        += QStringLiteral("<dl class=\"figures\">\n<dt>Submissions</dt><dd>%1</dd>\n<dt>With a score</dt><dd>%2</dd>\n")
               .arg(version.count)
               .arg(version.ratedCount());
    // A dash stands for the average while no submission has a score, as 0.00 would read like a
    // real and very bad result.
    html
        += QStringLiteral("<dt>Average score</dt><dd>%1</dd>\n</dl>\n</div>\n")
               .arg(version.ratedCount() ? QString::number(version.averageStars(), 'f', 2) : QStringLiteral("&ndash;"));
    // The chart turns both ends of the range into dates and measures between them, so it is drawn
    // only when the report has a range.
    if (!filter.from.isEmpty())
        html += ResultsPage::trendChart(version.days, filter.from, filter.to);
    for (const ResultsReport::Question &question : version.questions)
        html += renderQuestion(question, filter);
    html += QStringLiteral("</article>\n");
    return html;
}

} // namespace

// Replaces the five characters that have a meaning in HTML, both kinds of quotes included, so the
// result fits element text as well as quoted attributes. Text must pass through once only: a
// second pass would turn "&lt;" into "&amp;lt;" and show the escape to the reader. It does not
// make a value fit for a URL; query() does that first.
QString ResultsPage::escape(const QString &text)
{
    QString escaped;
    // Room for an eighth more than the input, so that text with few special characters is copied
    // without growing the buffer again.
    escaped.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            escaped += QLatin1String("&amp;");
            break;
        case '<':
            escaped += QLatin1String("&lt;");
            break;
        case '>':
            escaped += QLatin1String("&gt;");
            break;
        case '"':
            escaped += QLatin1String("&quot;");
            break;
        case '\'':
            escaped += QLatin1String("&#39;");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Draws six bars, index 0 of `stars` holding the submissions without a score and 1 to 5 those with
// that many stars. One loop writes bars and labels, which keeps the two in the same order. Each
// bar's slot is a sixth of the drawing's width, so the six equal columns of labels line up below
// the bars at every width.
QString ResultsPage::scoreChart(const std::array<int, 6> &stars)
{
    // The bars are drawn in a box of fixed height that stretches to the
    // width it is given; the labels are page text below it, so that they keep
    // their size however narrow the chart gets.
    const int slot = 60;
    const int barWidth = 40;
    const int plotHeight = 140;
    const int width = 6 * slot;
    // At least 1, because every bar height is divided by it; with no submissions at all the bars
    // simply have no height.
    const int highest = std::max(1, *std::max_element(stars.begin(), stars.end()));

    // Counts of {2, 0, 1, 0, 3, 4} read "no score 2, 1 stars 0, 2 stars 1, 3 stars 0, 4 stars 3, 5
    // stars 4".
    QString description = QStringLiteral("Score distribution: ");
    for (int score = 0; score <= 5; ++score) {
        description += score == 0 ? QStringLiteral("no score %1").arg(stars[0])
                                  : QStringLiteral(", %1 stars %2").arg(score).arg(stars[score]);
    }

    QString html = QStringLiteral("<figure class=\"score-figure\">\n");
    html += QStringLiteral("<svg class=\"score-chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %1 %2\" "
                           "preserveAspectRatio=\"none\" role=\"img\" aria-label=\"%3\">\n<title>%3</title>\n")
                .arg(width)
                .arg(plotHeight)
                .arg(escape(description));
    // A light guide line at the top of the scale and, where that is a whole
    // count, half way.
    for (int step = highest % 2 == 0 ? 1 : 2; step <= 2; ++step) {
        const int y = plotHeight - plotHeight * step / 2;
        html += QStringLiteral("<line x1=\"0\" y1=\"%1\" x2=\"%2\" y2=\"%1\" stroke=\"#e4e8ee\" "
                               "vector-effect=\"non-scaling-stroke\"/>\n")
                    .arg(std::max(y, 1))
                    .arg(width);
    }
    QString columns;
    for (int score = 0; score <= 5; ++score) {
        // Centres the bar in its slot, with (60 - 40) / 2 = 10 units on each side; the bar for 2
        // stars starts at 130.
        const int x = score * slot + (slot - barWidth) / 2;
        // Scaled to the highest count and rounded down: 3 where the highest is 7 gives 60 units,
        // drawn from y 80 because SVG counts downwards. A count of 1 beside 200 gets no visible
        // bar, but its number still stands below.
        const int barHeight = stars[score] * plotHeight / highest;
        const QString label = score == 0 ? QStringLiteral("none") : QStringLiteral("%1\u2605").arg(score);
        // The grey of the "none" bar keeps the 3:1 a graphic needs against white.
        const QString colour = score == 0 ? QStringLiteral("#7b8794") : QStringLiteral("#e8a317");
        html += QStringLiteral("<rect class=\"bar\" data-score=\"%1\" data-count=\"%2\" x=\"%3\" y=\"%4\" width=\"%5\""
                               " height=\"%6\" rx=\"3\" fill=\"%7\"><title>%8: %2</title></rect>\n")
                    .arg(score)
                    .arg(stars[score])
                    .arg(x)
                    .arg(plotHeight - barHeight)
                    .arg(barWidth)
                    .arg(barHeight)
                    .arg(colour, label);
        columns += QStringLiteral("<span class=\"chart-label\">%1<span class=\"chart-count\">%2</span></span>")
                       .arg(label)
                       .arg(stars[score]);
    }
    html += QStringLiteral("</svg>\n");
    // The chart's name says all of this already.
    html += QStringLiteral("<div class=\"chart-columns\" aria-hidden=\"true\">%1</div>\n</figure>\n").arg(columns);
    return html;
}

// Draws the submissions per day as a solid line on a scale up to the busiest day, and the mean
// score as a dashed line on a fixed scale of 0 to 5. `days` needs to be in ascending order and lie
// within the range, as gaps are found by comparing each day with the one before it. Days missing
// from it count as days without submissions.
QString ResultsPage::trendChart(const QVector<ResultsReport::Day> &days, const QString &from, const QString &to)
{
    const QDate first = QDate::fromString(from, Qt::ISODate);
    const QDate last = QDate::fromString(to, Qt::ISODate);
    // A range of a single day has a distance of 0, which would be a division by zero when days are
    // placed.
    const int span = int(std::max<qint64>(1, first.daysTo(last)));
    // The plot's own coordinates; it stretches to the page's width at a
    // fixed height, its lines keep their width, and the scales, dates and
    // legend around it are page text of a fixed size.
    const int left = 44;
    const int top = 16;
    const int plotWidth = 560;
    const int plotHeight = 120;
    const int baseline = top + plotHeight;

    // Starts at 1 so that an empty range still has a scale to divide by.
    int highest = 1;
    int total = 0;
    int rated = 0;
    double starSum = 0;
    const ResultsReport::Day *busiest = nullptr;
    for (const ResultsReport::Day &day : days) {
        highest = std::max(highest, day.count);
        total += day.count;
        rated += day.rated;
        // Weighted by the number of rated submissions. One submission with 5 stars on one day and
        // three averaging 3 on another give (5 + 9) / 4 = 3.5, where a plain mean of the two days
        // would say 4.
        starSum += day.averageStars * day.rated;
        // Only a higher count replaces the day held, so among equal days the first in the list is
        // named. The pointer refers into `days`, which stays unchanged here.
        if (!busiest || day.count > busiest->count)
            busiest = &day;
    }
    const auto x = [&](const QString &day) {
        // Multiplied before it is divided, to keep the precision of whole numbers: in a range of
        // 30 days, with a span of 29, the tenth day after the first lies at 44 + 5600 / 29 = 237.
        return left + int(first.daysTo(QDate::fromString(day, Qt::ISODate)) * plotWidth / span);
    };

    QString description = QStringLiteral("Submissions per day from %1 to %2: %3 in all").arg(from, to).arg(total);
    // Without any day there is no busiest one to name, and the sentence goes on with the score.
    if (busiest)
        description += QStringLiteral(", most on %1 with %2").arg(busiest->day).arg(busiest->count);
    description += rated > 0
        ? QStringLiteral("; mean score %1 of 5 from %2")
              .arg(QString::number(starSum / rated, 'f', 2),
                  plural(rated, QStringLiteral("rated submission"), QStringLiteral("rated submissions")))
        : QStringLiteral("; none with a score");
    description += QLatin1Char('.');

    // The caption is the chart's text alternative: it names the figure, and
    // the drawing itself is hidden from assistive tools.
    QString html = QStringLiteral("<figure class=\"trend\">\n<figcaption class=\"trend-summary\">%1</figcaption>\n")
                       .arg(escape(description));
    html += QStringLiteral("<div class=\"trend-plot\">\n<div class=\"trend-scale\" aria-hidden=\"true\">"
                           "<span class=\"chart-label\">%1</span><span class=\"chart-label\">0</span></div>\n")
                .arg(highest);
    // With these values the viewBox is "44 16 560 120", exactly the plot. Stretching it without
    // keeping the proportions would thicken lines unevenly, which the non-scaling strokes below
    // prevent.
    html += QStringLiteral("<svg class=\"trend-chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"%1 %2 %3 %4\" "
                           "preserveAspectRatio=\"none\" aria-hidden=\"true\" focusable=\"false\">\n")
                .arg(left)
                .arg(top)
                .arg(plotWidth)
                .arg(plotHeight);

    // Days without submissions count 0; the mean score only joins days
    // that have one.
    QString counts;
    // The day before the range, so that the first day is treated like every later one: data
    // starting after it leaves a gap that is filled with zeros from the range's first day on.
    QDate previous = first.addDays(-1);
    const auto point = [&](const QDate &day, int count) {
        counts += QStringLiteral("%1,%2 ")
                      .arg(left + int(first.daysTo(day) * plotWidth / span))
                      .arg(baseline - count * plotHeight / highest);
    };
    for (const ResultsReport::Day &day : days) {
        const QDate date = QDate::fromString(day.day, Qt::ISODate);
        // A gap needs a zero at its start and at its end only, since the line between them is
        // flat. From March 4 to March 10 the points are March 5 and March 9; from March 4 to March
        // 6 one point on March 5 does. Without them the line would slope from one busy day to the
        // next and suggest submissions in between.
        if (previous.daysTo(date) > 1) {
            point(previous.addDays(1), 0);
            if (previous.daysTo(date) > 2)
                point(date.addDays(-1), 0);
        }
        point(date, day.count);
        previous = date;
    }
    // Brings the line down to zero after the last day with data and on to the range's end. With no
    // days at all this draws the flat line over the whole range.
    if (previous < last) {
        point(previous.addDays(1), 0);
        point(last, 0);
    }
    html += QStringLiteral("<polyline class=\"counts\" fill=\"none\" stroke=\"#3e7cb1\" stroke-width=\"2\" "
                           "vector-effect=\"non-scaling-stroke\" points=\"%1\"/>\n")
                .arg(counts.trimmed());
    QString means;
    QString dots;
    for (const ResultsReport::Day &day : days) {
        // A day without a score is skipped and not drawn at 0, which would look like the worst
        // rating; the line runs on to the next rated day.
        if (day.rated > 0) {
            const QString at
                = QStringLiteral("%1,%2").arg(x(day.day)).arg(baseline - int(day.averageStars * plotHeight / 5.0));
            means += at + QLatin1Char(' ');
            // Moves to the point and draws a line of no length. With the round line ends set on
            // the path below, that shows as a dot.
            dots += QStringLiteral("M%1h0").arg(at);
        }
    }
    if (!means.isEmpty()) {
        html += QStringLiteral("<polyline class=\"means\" fill=\"none\" stroke=\"#b7791f\" stroke-width=\"2\" "
                               "stroke-dasharray=\"5 3\" vector-effect=\"non-scaling-stroke\" points=\"%1\"/>\n")
                    .arg(means.trimmed());
        // A dot on each rated day, so that a lone day shows too; drawn in
        // the page's pixels, it stays round however the plot stretches.
        html += QStringLiteral("<path class=\"mean-days\" fill=\"none\" stroke=\"#b7791f\" stroke-width=\"6\" "
                               "stroke-linecap=\"round\" vector-effect=\"non-scaling-stroke\" d=\"%1\"/>\n")
                    .arg(dots);
    }
    html += QStringLiteral("</svg>\n");
    // The right scale has fixed ends, matching the division by 5 above, while the left one shows
    // the highest count.
    html += QStringLiteral("<div class=\"trend-scale right\" aria-hidden=\"true\"><span class=\"chart-label\">"
                           "5\u2605</span><span class=\"chart-label\">0\u2605</span></div>\n</div>\n");
    html += QStringLiteral("<div class=\"trend-dates\" aria-hidden=\"true\"><span class=\"chart-label\">%1</span>"
                           "<span class=\"chart-label\">%2</span></div>\n")
                .arg(escape(from), escape(to));
    html += QStringLiteral("<ul class=\"legend\">\n<li><span class=\"swatch\"></span>Submissions per day "
                           "(left scale)</li>\n<li><span class=\"swatch means\"></span>Mean score of the day's "
                           "rated submissions (right scale, 0 to 5 stars)</li>\n</ul>\n</figure>\n");
    return html;
}

namespace {

// The filters as a plain form that reloads the page with them in its
// address, so that a link or a bookmark keeps them.
QString renderFilters(const ResultsReport &report, const PageFilter &filter)
{
    using E = ResultsPage;
    QString html = QStringLiteral("<form class=\"filters\" method=\"get\" aria-labelledby=\"filters-title\">\n"
                                  "<h2 id=\"filters-title\">Filters</h2>\n");
    // The sentence is put together as plain text and escaped once where it is written out.
    QString scope = filter.ranged
        ? QStringLiteral("Shown: submissions from %1 to %2").arg(filter.from, filter.to)
        : QStringLiteral("Shown: submissions of every day, the trend from %1 to %2").arg(filter.from, filter.to);
    // Asked before the versions, because a comparison fills that list too and would otherwise be
    // described as an ordinary choice of versions.
    if (filter.compared.size() == 2)
        scope += QStringLiteral(", version %1 beside version %2").arg(filter.compared.at(0), filter.compared.at(1));
    else if (!filter.versions.isEmpty())
        scope += QStringLiteral(", versions ") + filter.versions.join(QStringLiteral(", "));
    if (!filter.languages.isEmpty())
        scope += QStringLiteral(", in ") + filter.languages.join(QStringLiteral(", "));
    html += QStringLiteral("<p class=\"scope\">%1.</p>\n").arg(E::escape(scope));

    // The fields stay empty while no range was chosen. Filled with the trend's days, they would be
    // sent along with the form and narrow every figure to them.
    const QString from = filter.ranged ? filter.from : QString();
    const QString to = filter.ranged ? filter.to : QString();
    html += QStringLiteral("<fieldset>\n<legend>Days (UTC)</legend>\n<p class=\"scope\" id=\"days-hint\">Leave both "
                           "empty for every day; the trend then shows the last 30.</p>\n<div class=\"filter-days\">\n"
                           "<p class=\"filter-field\"><label for=\"filter-from\">From</label><input type=\"date\" "
                           "id=\"filter-from\" name=\"from\" value=\"%1\" aria-describedby=\"days-hint\"></p>\n"
                           "<p class=\"filter-field\"><label for=\"filter-to\">To</label><input type=\"date\" "
                           "id=\"filter-to\" name=\"to\" value=\"%2\" aria-describedby=\"days-hint\"></p>\n"
                           "</div>\n</fieldset>\n")
                .arg(E::escape(from), E::escape(to));

    // A chosen value stays on offer even where nothing is stored for it.
    QStringList versions = report.versionChoices();
    // Otherwise its box would be missing from the form, and sending it again would silently drop
    // that part of the filter. Values already on offer are not added twice.
    for (const QString &version : filter.versions) {
        if (!versions.contains(version))
            versions.append(version);
    }
    QStringList languages = report.languageChoices();
    for (const QString &lang : filter.languages) {
        if (!languages.contains(lang))
            languages.append(lang);
    }
    // Writes one group of checkboxes sharing a name, so that ticked values arrive as repeated
    // parameters. `marked` is set for the languages, whose names get a lang attribute of their
    // own. The legend is inserted as it stands and has to be ready for HTML, while values are
    // escaped here.
    const auto choices = [](const QString &legend, const char *name, const QStringList &values,
                             const QStringList &chosen, bool marked) {
        QString list = QStringLiteral("<fieldset>\n<legend>%1</legend>\n<div class=\"choices\">\n").arg(legend);
        for (const QString &value : values) {
            list += QStringLiteral("<label><input type=\"checkbox\" name=\"%1\" value=\"%2\"%3><span%4>%5</span>"
                                   "</label>\n")
                        .arg(QLatin1String(name), E::escape(value),
                            chosen.contains(value) ? QStringLiteral(" checked") : QString(),
                            marked ? langAttribute(value) : QString(),
                            value.isEmpty() ? QStringLiteral("(none given)") : E::escape(value));
        }
        if (values.isEmpty())
            list += QStringLiteral("<span class=\"empty\">none stored yet</span>\n");
        return list + QStringLiteral("</div>\n</fieldset>\n");
    };
    // A version left empty cannot be asked for: the export reads an empty
    // value as "any".
    QStringList named = versions;
    // `versions` itself stays complete; the checkboxes and the comparison both use this shortened
    // list.
    named.removeAll(QString());
    // During a comparison no version is ticked, although the filter holds the pair. Ticked boxes
    // would remain as a version filter after "No comparison" is picked.
    html += choices(QStringLiteral("Versions (none ticked: every version)"), "version", named,
        filter.compared.size() == 2 ? QStringList() : filter.versions, false);
    html += choices(
        QStringLiteral("Languages (none ticked: every language)"), "lang", languages, filter.languages, true);

    // The pairs to compare, the older version first; a version with a
    // comma in it cannot be named in a pair.
    html += QStringLiteral("<p class=\"filter-field\"><label for=\"filter-compare\">Compare two versions side by "
                           "side</label><select id=\"filter-compare\" name=\"compare\">\n<option value=\"\">No "
                           "comparison</option>\n");
    QStringList pairs;
    // The number of pairs grows with the square of the versions: 20 give 190 options. Versions
    // after the twentieth are still offered as checkboxes.
    const int offered = std::min<int>(int(named.size()), 20);
    for (int newer = 0; newer < offered; ++newer) {
        // Takes the list to run from newest to oldest, so the later entry goes first in the pair.
        // From 3.0, 2.0 and 1.0 come "2.0,3.0", "1.0,3.0" and "1.0,2.0": each pair once and no
        // version with itself.
        for (int older = newer + 1; older < offered; ++older) {
            if (!named.at(newer).contains(QLatin1Char(',')) && !named.at(older).contains(QLatin1Char(',')))
                pairs.append(named.at(older) + QLatin1Char(',') + named.at(newer));
        }
    }
    const QString current = filter.compared.join(QLatin1Char(','));
    // A pair asked for in the other order, or with a version beyond those offered, is put in
    // front. Without it the list would show "No comparison" beside a page that compares. With no
    // comparison `current` is empty and matches no option, so the first entry stays chosen.
    if (filter.compared.size() == 2 && !pairs.contains(current))
        pairs.prepend(current);
    for (const QString &pair : pairs) {
        html += QStringLiteral("<option value=\"%1\"%2>%3 beside %4</option>\n")
                    .arg(E::escape(pair), pair == current ? QStringLiteral(" selected") : QString(),
                        E::escape(pair.section(QLatin1Char(','), 0, 0)), E::escape(pair.section(QLatin1Char(','), 1)));
    }
    html += QStringLiteral("</select></p>\n<p class=\"filter-actions\"><button type=\"submit\">Show</button>");
    if (filter.narrowed() || filter.compared.size() == 2)
        html += QStringLiteral("<a href=\"?\">Clear the filters</a>");
    html += QStringLiteral("</p>\n</form>\n");
    return html;
}

// Two versions' figures beside each other, the second's difference from
// the first in the last column.
QString renderComparison(const ResultsReport::Version &first, const ResultsReport::Version &second)
{
    using E = ResultsPage;
    // The sign is written by hand to get a plus and a true minus sign; zero has neither. From 5 to
    // 3 gives "−2" and from 3 to 5 "+2".
    const auto signedNumber = [](double value, int decimals) {
        const QString number = QString::number(std::abs(value), 'f', decimals);
        return value > 0 ? QStringLiteral("+") + number : value < 0 ? QStringLiteral("\u2212") + number : number;
    };
    // The two versions are filled in by one call although each appears several times, so a percent
    // sign in the first cannot disturb the second.
    QString html = QStringLiteral(
        "<table class=\"comparison\">\n<caption>Version %1 beside version %2 (the change: %2 less %1)</caption>\n"
        "<thead><tr><th scope=\"col\">Figure</th><th scope=\"col\">%1</th>"
        "<th scope=\"col\">%2</th><th scope=\"col\">Change</th></tr></thead>\n<tbody>\n")
                       .arg(E::escape(first.version), E::escape(second.version));
    // The cells are inserted as finished HTML, since the dash for a missing average is an entity;
    // whatever is passed here has to be escaped already.
    const auto row = [&html](const QString &name, const QString &a, const QString &b, const QString &difference) {
        html += QStringLiteral("<tr><th scope=\"row\">%1</th><td>%2</td><td>%3</td><td>%4</td></tr>\n")
                    .arg(name, a, b, difference);
    };
    row(QStringLiteral("Submissions"), QString::number(first.count), QString::number(second.count),
        signedNumber(second.count - first.count, 0));
    row(QStringLiteral("With a score"), QString::number(first.ratedCount()), QString::number(second.ratedCount()),
        signedNumber(second.ratedCount() - first.ratedCount(), 0));
    const auto average = [](const ResultsReport::Version &version) {
        return version.ratedCount() ? QString::number(version.averageStars(), 'f', 2) : QStringLiteral("&ndash;");
    };
    // The change is taken from the unrounded averages, so it may differ slightly from what the two
    // cells suggest: 3.994 and 4.006 show as 3.99 and 4.01, yet the change reads "+0.01". When
    // either side has no score there is nothing to subtract, and a dash is shown.
    row(QStringLiteral("Average score"), average(first), average(second),
        first.ratedCount() && second.ratedCount() ? signedNumber(second.averageStars() - first.averageStars(), 2)
                                                  : QStringLiteral("&ndash;"));
    html += QStringLiteral("</tbody>\n</table>\n");
    return html;
}

// One line of links, each language to its document behind the token (the
// page's cookie opens it).
QString renderQuestionnaireLinks(const std::vector<ResultsPage::QuestionnaireLink> &links, int pid)
{
    QStringList items;
    for (const ResultsPage::QuestionnaireLink &link : links) {
        // The list covers all products, so the others are passed over, as are entries whose source
        // says that there is no document.
        if (link.pid != pid || link.source == QLatin1String("none"))
            continue;
        const QString served = link.source == QLatin1String("database") ? QStringLiteral("version %1").arg(link.version)
                                                                        : QStringLiteral("folder file");
        // The language appears twice: percent-encoded as a part of the path, and escaped as the
        // words of the link. The three texts go in by one call after the number, so an escape such
        // as "%20" in the path stays as it is.
        items += QStringLiteral("<a href=\"/v2/questionnaires/%1/%2\">%3</a> (%4)")
                     .arg(pid)
                     .arg(QString::fromUtf8(QUrl::toPercentEncoding(link.language)).toHtmlEscaped(),
                         ResultsPage::escape(link.language), served);
    }
    // Nothing at all is returned for a product without documents, so callers can append the result
    // without a test.
    if (items.isEmpty())
        return {};
    return QStringLiteral("<p class=\"questionnaires\">Questionnaires: %1</p>\n").arg(items.join(QStringLiteral(", ")));
}

// The publications served now, each with whom it asks; the earlier ones
// are a link away.
QString renderPublications(const std::vector<ResultsPage::PublicationRules> &publications, int pid)
{
    QString items;
    int earlier = 0;
    for (const ResultsPage::PublicationRules &publication : publications) {
        if (publication.pid != pid)
            continue;
        // Publications no longer served are only counted, for the link below the list.
        if (!publication.serving) {
            ++earlier;
            continue;
        }
        items += QStringLiteral("<li>Publication %1 (%2), published %3: asks %4</li>\n")
                     .arg(publication.publication)
                     .arg(ResultsPage::escape(publication.languages), ResultsPage::escape(publication.publishedAt),
                         ResultsPage::escape(publication.rules));
    }
    // As with the questionnaire links, a product without any publication adds no empty block. One
    // that has only earlier publications still gets the block, with just the link to them.
    if (items.isEmpty() && earlier == 0)
        return {};
    QString html = QStringLiteral("<div class=\"publications\">\n");
    if (!items.isEmpty())
        html += QStringLiteral("<p>Served now:</p>\n<ul>\n%1</ul>\n").arg(items);
    if (earlier > 0)
        html
            += QStringLiteral("<p><a href=\"/v2/questionnaires/%1/publications\">%2</a></p>\n")
                   .arg(pid)
                   .arg(plural(earlier, QStringLiteral("earlier publication"), QStringLiteral("earlier publications")));
    return html + QStringLiteral("</div>\n");
}

} // namespace

QByteArray ResultsPage::render(const ResultsReport &report, const QString &generatedAt,
    const std::vector<QuestionnaireLink> &questionnaires, const std::vector<PublicationRules> &publications)
{
    QString html;
    html += QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                           "<title>Feedback results</title>\n<style>");
    // Styles are appended and not passed through arg(), as they are full of percent signs.
    html += QString::fromUtf8(kStyle);
    html += QString::fromUtf8(ResponseRatePage::style());
    // Copied once from the report, so the form, the links and the sections below all describe the
    // same view.
    PageFilter filter;
    filter.from = report.trendFrom();
    filter.to = report.trendTo();
    filter.ranged = report.countsRange();
    filter.versions = report.filter().versions;
    filter.languages = report.filter().languages;
    filter.compared = report.filter().compared;
    filter.textPage = report.textPage();
    html += QStringLiteral("</style>\n</head>\n<body>\n<header>\n<h1>Feedback results</h1>\n<p>%1, generated %2</p>\n")
                .arg(plural(report.totalCount(), QStringLiteral("submission"), QStringLiteral("submissions")),
                    escape(generatedAt));
    // Without a range neither this link nor the filter form is written.
    if (!filter.from.isEmpty()) {
        const QString which = filter.versions.isEmpty() && filter.languages.isEmpty()
            ? QStringLiteral("all submissions")
            : QStringLiteral("the submissions shown");
        html += QStringLiteral("<p><a href=\"%1\" download>Download %2%3 (CSV)</a></p>\n")
                    .arg(escape(exportLink(filter, {})), which, escape(rangeWords(filter)));
    }
    html += QStringLiteral("</header>\n<main>\n");
    if (!filter.from.isEmpty())
        html += renderFilters(report, filter);
    // Called even without a range, in which case this section leaves out its own trend.
    html += ResponseRatePage::render(report.responses(), filter.from, filter.to);
    const QVector<ResultsReport::Product> products = report.products();
    if (products.isEmpty())
        html += QStringLiteral("<p class=\"empty\">%1</p>\n")
                    .arg(filter.narrowed() ? QStringLiteral("No submissions match the filters.")
                                           : QStringLiteral("No submissions yet."));
    for (const ResultsReport::Product &product : products) {
        html += QStringLiteral("<section class=\"product\">\n<h2>Product %1 &middot; %2</h2>\n")
                    .arg(product.pid)
                    .arg(plural(product.count, QStringLiteral("submission"), QStringLiteral("submissions")));
        html += renderQuestionnaireLinks(questionnaires, product.pid);
        html += renderPublications(publications, product.pid);
        // Two versions compared stand side by side, in the order asked
        // for, where the product has both.
        const auto find = [&product](const QString &version) {
            // Compares the stored text exactly, so "1.0" does not find "1.0.0".
            return std::find_if(product.versions.begin(), product.versions.end(),
                [&version](const ResultsReport::Version &v) { return v.version == version; });
        };
        // A product that has only one of the two falls through to the plain list, which shows what
        // it has instead of half a comparison. Each product is decided on its own.
        if (filter.compared.size() == 2 && find(filter.compared.at(0)) != product.versions.end()
            && find(filter.compared.at(1)) != product.versions.end()) {
            // References into `products`, which lives until the page is finished. They follow the
            // order of the request and not that of the report, since the last column of the
            // comparison depends on it.
            const ResultsReport::Version &first = *find(filter.compared.at(0));
            const ResultsReport::Version &second = *find(filter.compared.at(1));
            html += renderComparison(first, second);
            html += QStringLiteral("<div class=\"compare-columns\">\n") + renderVersion(product.pid, first, filter)
                + renderVersion(product.pid, second, filter) + QStringLiteral("</div>\n");
        } else {
            for (const ResultsReport::Version &version : product.versions)
                html += renderVersion(product.pid, version, filter);
        }
        html += QStringLiteral("</section>\n");
    }
    // Products that have a questionnaire but no section above. They are collected first because a
    // product has one entry for each language and must still appear only once; they keep the order
    // in which the entries name them.
    std::vector<int> withoutSubmissions;
    for (const QuestionnaireLink &link : questionnaires) {
        const bool listed = std::any_of(
            products.begin(), products.end(), [&link](const ResultsReport::Product &p) { return p.pid == link.pid; });
        if (!listed && link.source != QLatin1String("none")
            && std::find(withoutSubmissions.begin(), withoutSubmissions.end(), link.pid) == withoutSubmissions.end())
            withoutSubmissions.push_back(link.pid);
    }
    for (const int pid : withoutSubmissions) {
        html += QStringLiteral("<section class=\"product\">\n<h2>Product %1 &middot; no submissions yet</h2>\n")
                    .arg(pid);
        // The same two blocks as for products with submissions, so their documents and
        // publications can be reached before the first answer arrives.
        html += renderQuestionnaireLinks(questionnaires, pid);
        html += renderPublications(publications, pid);
        html += QStringLiteral("</section>\n");
    }
    html += QStringLiteral("</main>\n</body>\n</html>\n");
    // The encoding has to agree with the charset declared in the head.
    return html.toUtf8();
}
