#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include "ResultsReport.h"

#include <array>
#include <vector>

// The results view as one self-contained HTML page: inline styles, the
// charts drawn as inline SVG on the server, no script. Every text that came
// from a submission is escaped. The page reflows down to 320 CSS pixels: the
// charts stretch to the width they get, and their labels are page text
// beside them, so they keep their size. It links the CSV export of the range
// it shows and its further pages of free texts.
class ResultsPage {
public:
    // A questionnaire the page links to, in the product's section (or, for
    // a product without submissions, in a list of its own).
    struct QuestionnaireLink {
        int pid = 0;
        QString language;
        QString source; // "database", "folder" or "none"
        int version = 0;
    };
    // A publication of a product and whom it is served to, in words.
    struct PublicationRules {
        int pid = 0;
        int publication = 0;
        QString publishedAt;
        QString languages; // "English version 4, German version 2"
        QString rules; // "everyone", or its targeting as Targeting::describe() puts it
        bool serving = false; // some language of it is served now
    };
    static QByteArray render(const ResultsReport &report, const QString &generatedAt,
        const std::vector<QuestionnaireLink> &questionnaires = {},
        const std::vector<PublicationRules> &publications = {});

    // The score distribution of one version as a figure: an SVG bar chart
    // (a bar for submissions without a score, then one per score from 1 to
    // 5) named by its counts, and the scores and counts as text below it.
    static QString scoreChart(const std::array<int, 6> &stars);

    // A version's submissions per day from `from` to `to` (YYYY-MM-DD) as a
    // figure: an SVG line chart with the count on the left scale and the mean
    // score of the day's rated submissions on a 0 to 5 scale on the right, a
    // legend, and a caption that says what the chart shows, the mean score of
    // the range included.
    static QString trendChart(const QVector<ResultsReport::Day> &days, const QString &from, const QString &to);

    // Escapes for HTML text and attribute values (and so for SVG as well).
    static QString escape(const QString &text);
};
