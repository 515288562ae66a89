#pragma once

#include "ReportQueries.h"
#include "SubmissionStore.h"

#include <vector>

// The published questionnaires as both stores read and withdraw them, the
// same statements through each store's runner. A runner reports a failure
// by returning false and keeps the reason itself.
namespace QuestionnaireQueries {

bool list(const ReportQueries::Runner &run, std::vector<SubmissionStore::PublishedLanguage> *out);
bool version(const ReportQueries::Runner &run, int pid, const QString &lang, int version,
    SubmissionStore::QuestionnaireVersion *out, bool *found);
// Returns how many versions were withdrawn, or -1.
qint64 withdraw(const ReportQueries::Runner &run, int pid, const QString &lang, const QString &withdrawnAt);

} // namespace QuestionnaireQueries
