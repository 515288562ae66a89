#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class PostgresServer;

// The pieces every benchmark of the service repeats: seeding a store
// behind its back, reading the service's memory, the command line, and a
// PostgreSQL database to run against.

// About 1 KB as posted, as a long free-text answer makes it.
QByteArray kilobyteSubmission(int i);

// kilobyteSubmission()'s free text for the submission numbered by the SQL
// expression `number`, as an SQL expression (both engines).
QByteArray kilobyteTextSql(const QByteArray &number);

// The body kilobyteSubmission() posts, as the SQL expression of a seeded
// row: each argument is an SQL expression of that row (its number, score,
// account, language, version and the option of its choice question), so
// the stored document agrees with the row's columns, as if it had been
// posted. For seeding large stores quickly behind the service's back.
QByteArray kilobyteSubmissionSql(const QByteArray &number, const QByteArray &stars, const QByteArray &account,
    const QByteArray &lang, const QByteArray &version, const QByteArray &choice);

// Cores as "0,2-3"; empty when none are given.
std::vector<int> coreList(const QString &text);

// A size line of /proc/<pid>/status ("VmRSS:", "VmHWM:") in KB; -1 when
// it cannot be read.
long residentKb(qint64 pid, const char *field);

// The number after --rows, at least 1; `fallback` without it.
int rowsArgument(const QStringList &arguments, int fallback);

// Opens the store at `location` (creating its tables), then runs the SQL
// `sql` gives for its engine (true for PostgreSQL) in one go, SQLite's in
// one transaction. Says why on stderr and returns false when either fails.
bool seedStore(const QString &location, const std::function<QByteArray(bool postgres)> &sql);

// A fresh database `name` on `postgres`, set up first; empty, with the
// reason printed, when there is none to be had.
QString postgresDatabase(PostgresServer &postgres, const QString &name);
