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
// Inserts the product's next publication, every language as its next
// version; the caller holds the transaction (and whatever turns it takes).
bool publish(const ReportQueries::Runner &run, int pid, const std::vector<SubmissionStore::LanguageDocument> &languages,
    const QByteArray &targeting, const QString &publishedAt, int *publication, std::vector<int> *versions);
// The publications of a product (a negative `pid`: of every product), newest first.
bool publications(const ReportQueries::Runner &run, int pid, std::vector<SubmissionStore::Publication> *out);

} // namespace QuestionnaireQueries
