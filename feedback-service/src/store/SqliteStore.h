#pragma once

#include "ReportQueries.h"
#include "SubmissionStore.h"

#include <functional>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class BatchWriter;
struct PendingSubmission;
struct sqlite3;
struct sqlite3_stmt;

// The embedded store: one SQLite file in write-ahead-log mode with full
// synchronisation, so a committed submission survives a killed process or a
// power cut. One writer connection, driven by the group-commit writer; every
// read opens a connection of its own and reads a snapshot beside the writer.
class SqliteStore : public SubmissionStore {
public:
    static std::unique_ptr<SqliteStore> open(const QString &path, const Options &options, QString *error);
    ~SqliteStore() override;

    void storeQueued(Submission submission, QByteArray rawDocument, QString receivedAt, QByteArray idempotencyKey,
        Done done) override;
    bool fillReport(ResultsReport *report, QString *error, bool *unavailable) override;
    Result publishQuestionnaires(int pid, const std::vector<LanguageDocument> &languages, const QByteArray &targeting,
        const QString &publishedAt, std::vector<int> *versions) override;
    bool latestQuestionnaire(
        int pid, const QString &lang, Questionnaire *out, QString *error, bool *unavailable) override;
    bool publishedVersions(std::vector<Questionnaire> *out, QString *error, bool *unavailable) override;
    qint64 deleteReceivedBefore(const QString &cutoff, QString *error, bool *unavailable) override;
    qint64 deleteAccount(const QString &account, QString *error, bool *unavailable) override;
    bool exportSubmissions(const ExportFilter &filter, qint64 afterId, int limit, std::vector<ExportRow> *rows,
        QString *error, bool *unavailable) override;
    int schemaVersion() override;
    void close() override;
    WriterStats writerStats() const override;

protected:
    bool runQueries(bool write, const std::function<bool(const ReportQueries::Runner &)> &queries, QString *error,
        bool *unavailable) override;

private:
    SqliteStore() = default;
    // Deletes the submissions `select` finds, a piece at a time. `whole`:
    // it finds them all at once (from `value`); else it finds the next
    // piece each time (from `value` and the piece's size).
    qint64 deleteWhere(const char *select, bool whole, const QString &value, QString *error, bool *unavailable);
    // On the writer's thread: one piece with its totals, in one transaction.
    qint64 deletePiece(const std::vector<qint64> &ids, QString *error, bool *busy);
    void commitBatch(const std::vector<PendingSubmission *> &batch);
    // Runs `batch` in one transaction; false (rolled back) if any statement failed.
    bool commitTogether(const std::vector<PendingSubmission *> &batch, QString *error);
    // The writer's statements, prepared once: preparing them for every
    // batch cost the writer more than a few rows do.
    sqlite3_stmt *kept(const char *sql);
    sqlite3 *openReader(QString *error) const;
    sqlite3 *openWriter(QString *error) const;

    QString m_path;
    sqlite3 *m_db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt *> m_kept;
    std::unique_ptr<BatchWriter> m_writer;
};
