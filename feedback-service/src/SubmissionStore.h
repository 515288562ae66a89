#pragma once

#include <QString>

#include <mutex>

class QByteArray;
class ResultsReport;
struct Submission;
struct sqlite3;

// The SQLite database of received submissions. One connection, shared by the
// server's worker threads under a lock: every write ends in an fsync anyway,
// so writers would queue on the database file in any case.
class SubmissionStore {
public:
    SubmissionStore();
    ~SubmissionStore();
    SubmissionStore(const SubmissionStore &) = delete;
    SubmissionStore &operator=(const SubmissionStore &) = delete;

    // Opens or creates the database and its tables. The journal is a
    // write-ahead log with full synchronisation, so a committed submission
    // survives a killed process or a power cut.
    bool open(const QString &path, QString *error);
    void close();

    // Stores the parsed fields, the answers and the raw document in one
    // transaction. Returns the new submission's id once the transaction is
    // committed, or -1 with the reason in `error` (nothing is stored then).
    qint64 store(
        const Submission &submission, const QByteArray &rawDocument, const QString &receivedAt, QString *error);

    // Feeds every stored submission and answer into the report, read in one
    // transaction so that counts and answers agree.
    bool fillReport(ResultsReport *report, QString *error);

private:
    bool exec(const char *sql, QString *error);

    sqlite3 *m_db = nullptr;
    std::mutex m_mutex;
};
