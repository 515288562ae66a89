#pragma once

#include "ReportQueries.h"

#include <QString>

#include <map>
#include <set>
#include <tuple>

struct Submission;

// Running totals that the results read instead of the submissions: per
// product, version, day and score, per question (and its languages) and
// per option. A batch of submissions adds its own totals in the
// transaction that stores it, and a batch of deleted submissions takes its
// own off in the transaction that deletes it, both in key order, so that
// writers on other connections or instances meet the same rows in the same
// order and never deadlock.
namespace Counters {

// Runs one statement (its parameters) and returns whether it succeeded.
using Exec = std::function<bool(const char *sql, const std::vector<ReportQueries::Parameter> &)>;

// The totals per language and day, which the narrowed results add up:
// gathered from submissions, then added in, or taken off once deleted.
class DayTotals {
public:
    void add(const Submission &submission, const QString &receivedAt);
    bool apply(ReportQueries::Dialect dialect, const Exec &exec) const;
    // A total that falls to zero goes; a first or last time that went with
    // the deleted rows is found again from that day's rows of the version,
    // score and language.
    bool takeOff(const ReportQueries::Runner &run) const;

private:
    struct LanguageDayTotal {
        qint64 count = 0;
        QString first;
        QString last;
    };
    struct QuestionDayTotal {
        qint64 answers = 0;
        qint64 blank = 0;
        qint64 texts = 0;
    };
    using LanguageDayKey = std::tuple<QString, qint64, QString, QString, qint64>;
    using QuestionDayKey = std::tuple<QString, qint64, QString, qint64, QString, QString>;
    using OptionDayKey = std::tuple<QString, qint64, QString, qint64, QString, QString, QString>;
    std::map<LanguageDayKey, LanguageDayTotal> m_days;
    std::map<QuestionDayKey, QuestionDayTotal> m_questions;
    std::map<OptionDayKey, qint64> m_options;
};

class Batch {
public:
    void add(const Submission &submission, const QString &receivedAt, qint64 id);
    bool isEmpty() const { return m_days.empty(); }

    // Runs the upserts through `exec`.
    bool apply(ReportQueries::Dialect dialect, const Exec &exec) const;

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
    using LanguageKey = std::tuple<qint64, QString, qint64, QString, QString>;
    using OptionKey = std::tuple<qint64, QString, qint64, QString, QString>;
    std::map<DayKey, DayTotal> m_days;
    std::map<QuestionKey, QuestionTotal> m_questions;
    std::map<LanguageKey, qint64> m_languages;
    std::map<OptionKey, OptionTotal> m_options;
    DayTotals m_byDay;
};

// What deleted submissions take off the totals. Counts are subtracted; a
// total that falls to zero goes; a first or last time, a language range or
// a newest use that went with the deleted rows is found again from what is
// left of that one total (a day's rows through the index of times, the
// languages from their own counts, a question's answers newest first), so
// that the cost follows what was deleted, not what is stored.
class Removal {
public:
    void remove(const Submission &submission, const QString &receivedAt, qint64 id);
    bool isEmpty() const { return m_days.empty(); }

    // Runs the statements through `run`, which calls back with each row of
    // a statement's result. Inside the transaction that deleted the rows.
    bool apply(ReportQueries::Dialect dialect, const ReportQueries::Runner &run) const;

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
        qint64 newestId = 0;
    };
    struct OptionTotal {
        qint64 count = 0;
        qint64 newestId = 0;
    };
    using DayKey = std::tuple<qint64, QString, QString, qint64>;
    using QuestionKey = std::tuple<qint64, QString, qint64, QString>;
    using LanguageKey = std::tuple<qint64, QString, qint64, QString, QString>;
    using OptionKey = std::tuple<qint64, QString, qint64, QString, QString>;
    // A question whose newest use, or the newest use of some of its
    // options, went: its answers are read newest first to find them again.
    struct Search {
        bool question = false;
        std::set<QString> options;
    };
    bool findNewest(const QuestionKey &key, const Search &search, const ReportQueries::Runner &run) const;

    std::map<DayKey, DayTotal> m_days;
    std::map<QuestionKey, QuestionTotal> m_questions;
    std::map<LanguageKey, qint64> m_languages;
    std::map<OptionKey, OptionTotal> m_options;
    DayTotals m_byDay;
};

// Deletes the submissions `ids` (those still there) with their answers and
// takes them off the totals, all through `run` inside the caller's
// transaction. Returns how many went, or -1 once a statement failed.
qint64 deleteSubmissions(
    ReportQueries::Dialect dialect, const std::vector<qint64> &ids, const ReportQueries::Runner &run);

// How many submissions the next deleting transaction takes: as many as
// keep one near kTargetMs, so that a submission waiting behind one (for
// the SQLite file's lock, or for a total's row on PostgreSQL) is answered
// quickly whatever the machine and the rows.
class PieceSize {
public:
    static constexpr qint64 kTargetMs = 20;
    int next() const { return m_size; }
    // The last piece of `size` took `ms`.
    void took(int size, qint64 ms);

private:
    int m_size = 100;
};

// Statements that empty the totals and count them again from the stored
// submissions, run one after another: what the totals must always equal.
std::vector<const char *> rebuild(ReportQueries::Dialect dialect);

} // namespace Counters
