#pragma once

#include "ReportQueries.h"
#include "SubmissionStore.h"

#include <functional>
#include "store/ConnectionWatchdog.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class BatchWriter;
struct PendingSubmission;
struct pg_conn;

// The shared store: a PostgreSQL database that any number of service
// processes write to at once. Connections come from two pools of the size
// the options give: one for the group-commit writers (one writer thread per
// connection), one for reports, so that a slow report never holds up a
// submission. A connection that broke is dropped and a new one is made on
// the next use, so the store recovers by itself once the server is back.
// Every use of a connection has a deadline (the server's statement timeout
// and, for a server that hangs, the watchdog's), so a request waits a few
// seconds for a database that does not answer, and once one did not, the
// others are told so at once while a single request tries again.
class PostgresStore : public SubmissionStore {
public:
    static std::unique_ptr<PostgresStore> open(const QString &uri, const Options &options, QString *error);
    ~PostgresStore() override;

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
    struct Connection;
    PostgresStore() = default;

    struct Pool {
        int size = 4;
        std::mutex mutex;
        std::condition_variable returned;
        std::vector<std::unique_ptr<Connection>> idle;
        int open = 0;
    };

    // A working connection from the pool, watched until release(), or null
    // with the reason (the server cannot be reached) once connecting failed.
    std::unique_ptr<Connection> acquire(Pool &pool, QString *error);
    // A report connection; without one, *unavailable (when asked) says the
    // database cannot be reached, so the caller answers 503.
    std::unique_ptr<Connection> acquireReader(QString *error, bool *unavailable);
    void release(Pool &pool, std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connect(QString *error) const;

    // Deletes the submissions `select` finds, a piece at a time. `whole`:
    // it finds them all at once (from `value`); else it finds the next
    // piece each time (from `value` and the piece's size).
    qint64 deleteWhere(const char *select, bool whole, const QString &value, QString *error, bool *unavailable);
    void commitBatch(const std::vector<PendingSubmission *> &batch);
    enum class Outcome { Committed, Failed, Unavailable };
    Outcome commitTogether(Connection &connection, const std::vector<PendingSubmission *> &batch, QString *error);

    // Before the pools: it must outlive every connection it watches.
    ConnectionWatchdog m_watchdog;
    // The database did not answer lately; only one request at a time (the
    // probe) tries it until one gets through.
    std::atomic<bool> m_unreachable { false };
    std::atomic<bool> m_probing { false };
    std::atomic<qint64> m_probeStartedMs { 0 };
    QByteArray m_uri;
    Pool m_writePool;
    Pool m_readPool;
    std::unique_ptr<BatchWriter> m_writer;
};
