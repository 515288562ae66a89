#pragma once

#include "SubmissionStore.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class BatchWriter;
struct PendingSubmission;
struct pg_conn;

// The shared store: a PostgreSQL database that any number of service
// processes write to at once. Connections come from a pool of a fixed size;
// all but one of them may be busy committing batches at a time, so a report
// always finds one. A connection that broke is dropped and a new one is made
// on the next use, so the store recovers by itself once the server is back.
class PostgresStore : public SubmissionStore {
public:
    static std::unique_ptr<PostgresStore> open(const QString &uri, const Options &options, QString *error);
    ~PostgresStore() override;

    Result store(const Submission &submission, const QByteArray &rawDocument, const QString &receivedAt,
        const QByteArray &idempotencyKey) override;
    bool fillReport(ResultsReport *report, QString *error, bool *unavailable) override;
    int schemaVersion() override;
    void close() override;

private:
    struct Connection;
    PostgresStore() = default;

    // A working connection from the pool, or null with the reason (the
    // server cannot be reached) once connecting failed.
    std::unique_ptr<Connection> acquire(QString *error);
    void release(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connect(QString *error) const;

    void commitBatch(const std::vector<PendingSubmission *> &batch);
    enum class Outcome { Committed, Failed, Unavailable };
    Outcome commitTogether(Connection &connection, const std::vector<PendingSubmission *> &batch, QString *error);

    QByteArray m_uri;
    int m_poolSize = 4;
    std::mutex m_poolMutex;
    std::condition_variable m_poolReturned;
    std::vector<std::unique_ptr<Connection>> m_idle;
    int m_open = 0;
    std::unique_ptr<BatchWriter> m_writer;
};
