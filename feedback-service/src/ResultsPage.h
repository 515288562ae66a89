#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include "ResultsReport.h"

#include <array>
#include <vector>

// The results view as one self-contained HTML page: inline styles, the score
// distribution drawn as inline SVG on the server, no script. Every text that
// came from a submission is escaped.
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
    static QByteArray render(const ResultsReport &report, const QString &generatedAt,
        const std::vector<QuestionnaireLink> &questionnaires = {});

    // The score distribution of one version as an SVG bar chart: a bar for
    // submissions without a score, then one per score from 1 to 5.
    static QString scoreChart(const std::array<int, 6> &stars);

    // A version's submissions per day from `from` to `to` (YYYY-MM-DD) as
    // an SVG line chart: the count on the left scale, the mean score of
    // the day's rated submissions on a 0 to 5 scale on the right.
    static QString trendChart(const QVector<ResultsReport::Day> &days, const QString &from, const QString &to);

    // Escapes for HTML text and attribute values (and so for SVG as well).
    static QString escape(const QString &text);
};
