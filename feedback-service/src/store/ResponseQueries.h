#pragma once

#include "ReportQueries.h"

class ResponseRates;
struct ReviewEvent;

// The review dialogs shown and how they ended, as both stores count and
// read them: the same statements through each store's runner.
namespace ResponseQueries {

// Adds one ended dialog to the totals of its product, version, language
// and `day` (YYYY-MM-DD, UTC) in one statement, so that concurrent writers
// on any number of instances add up without reading first.
bool count(const ReportQueries::Runner &run, const ReviewEvent &event, const QString &day);

// The totals per language, and per day from `from` to `to` (both included;
// no days when `from` is empty).
bool fill(ResponseRates *rates, const QString &from, const QString &to, const ReportQueries::Runner &run);

} // namespace ResponseQueries
