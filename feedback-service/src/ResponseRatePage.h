#pragma once

#include <QString>

class ResponseRates;

// The results page's section on asked against answered: per product and
// version the review dialogs shown, submitted and closed with the response
// rate (submitted / shown), the same per language, and the rate per day of
// the trend's range as a line chart whose caption says what it shows.
class ResponseRatePage {
public:
    // `from` empty: no trend.
    static QString render(const ResponseRates &rates, const QString &from, const QString &to);
    // The styles the section adds to the page's.
    static const char *style();

    // The rate as a whole percent, rounded half up ("60%"); "–" without a showing.
    static QString percent(qint64 submitted, qint64 shown);
};
