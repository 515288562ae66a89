#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <variant>
#include <vector>

class ResultsReport;

// The results computed by the database: counts per product, version and
// score, per question and per option, and one page of the free texts, so
// that a report costs a few aggregate queries instead of a read of every
// row. The statements are the same for both stores but the one that takes
// the stored option arrays apart, where each engine has its own JSON
// function; parameters are written $1, $2, which SQLite reads as well.
namespace ReportQueries {

class Row {
public:
    virtual ~Row() = default;
    virtual QString text(int column) const = 0;
    virtual qint64 integer(int column) const = 0;
};

// Runs one statement with integer or text parameters, calling `row` for each row.
// Returns false once a statement failed; the runner keeps the reason.
using Parameter = std::variant<qint64, QString>;
using Runner = std::function<bool(
    const char *sql, const std::vector<Parameter> &parameters, const std::function<void(const Row &)> &row)>;

enum class Dialect { Sqlite, Postgres };

// Both stores' statements for the published questionnaires.
extern const char *const kPublishQuestionnaire;
extern const char *const kLatestQuestionnaire;
// What a retention run and an erasure delete: the next submissions
// received before $1, oldest first, at most $2; every submission of the
// account $1 (compared ignoring ASCII case), which has no index, so that
// it is read once.
extern const char *const kRetentionIds;
extern const char *const kAccountIds;
extern const char *const kPublishedVersions;

// A statement and its parameters, put together for one request.
struct Query {
    QByteArray sql;
    std::vector<Parameter> parameters;
};
// Up to `limit` submissions with an id above `afterId`, by id, received
// from `from` to before `to` (ISO 8601 text); a product below 0 and an
// empty list of versions or languages do not narrow.
Query exportQuery(qint64 afterId, qint64 pid, const QStringList &versions, const QStringList &languages,
    const QString &from, const QString &to, int limit);

// Runs every query through `run`, all inside the one read transaction the
// caller holds, so the figures agree with each other.
bool fill(ResultsReport *report, Dialect dialect, const Runner &run);

} // namespace ReportQueries
