#pragma once

#include <QString>
#include <QStringList>

class QDate;
class QueryString;
class ResultsReport;

// The results' filters as an address carries them, read the same way by
// the results page, the JSON report and the export: a range of days
// (from, to), any number of version= and lang= values, and compare=<one
// version>,<another>. Every value is checked before a store sees it.
namespace ResultsFilter {

// The most values one list takes.
constexpr int kMaxValues = 50;

// The version= and lang= values: empty ones left out, repeats once.
// False with the reason for a 400.
bool readLists(const QueryString &query, QStringList *versions, QStringList *languages, QString *reason);

// Everything the report is narrowed to. Without from and to the figures
// count every day and the trend the 30 days up to `today`; with either,
// every figure counts the range's days (from defaults to 29 days before
// to, to to `today`). False with the reason for a 400.
bool read(const QueryString &query, const QDate &today, ResultsReport *report, QString *reason);

} // namespace ResultsFilter
