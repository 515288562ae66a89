#pragma once

#include "ReportQueries.h"

#include <QString>

#include <map>
#include <tuple>

struct Submission;

// Running totals that the results read instead of the submissions: per
// product, version, day and score, per question and per option. A batch of
// submissions adds its own totals in the transaction that stores it, in
// key order, so that writers on other connections or instances meet the
// same rows in the same order and never deadlock. Deleting submissions
// rebuilds them from what is left, in the deleting transaction.
namespace Counters {

class Batch {
public:
    void add(const Submission &submission, const QString &receivedAt, qint64 id);
    bool isEmpty() const { return m_days.empty(); }

    // Runs the upserts through `exec` (one statement, its parameters).
    bool apply(ReportQueries::Dialect dialect,
        const std::function<bool(const char *sql, const std::vector<ReportQueries::Parameter> &)> &exec) const;

private:
    struct DayTotal {
        qint64 count = 0;
        QString first;
        QString last;
    };
    struct QuestionTotal {
        qint64 answers = 0;
        qint64 blank = 0;
        qint64 texts = 0;
        QString minLang;
        QString maxLang;
        qint64 newestId = 0;
        qint64 position = 0;
    };
    struct OptionTotal {
        qint64 count = 0;
        qint64 newestId = 0;
    };
    using DayKey = std::tuple<qint64, QString, QString, qint64>;
    using QuestionKey = std::tuple<qint64, QString, qint64, QString>;
    using OptionKey = std::tuple<qint64, QString, qint64, QString, QString>;
    std::map<DayKey, DayTotal> m_days;
    std::map<QuestionKey, QuestionTotal> m_questions;
    std::map<OptionKey, OptionTotal> m_options;
};

// Statements that empty the totals and count them again from the stored
// submissions, run one after another.
std::vector<const char *> rebuild(ReportQueries::Dialect dialect);

} // namespace Counters
