// Both stores through the same table of tests: an SQLite file in a
// temporary folder and a database on a PostgreSQL server of the suite's own.

#include "CsvExport.h"
#include "ExportStream.h"
#include "ResultsReport.h"
#include "ServiceInstance.h"
#include "TestDatabases.h"
#include "Submission.h"
#include "SubmissionStore.h"
#include "store/Counters.h"
#include "store/Migrations.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using Status = SubmissionStore::Status;

namespace {

// A thread that a failed check cannot leave running: Qt Test's checks return
// from the test function, and a std::thread still joinable then ends the
// whole process. Declared before the guard that resumes a stopped database,
// it is joined after the database runs again.
class JoinedThread {
public:
    JoinedThread() = default;
    template <typename Function>
    explicit JoinedThread(Function &&function)
        : m_thread(std::forward<Function>(function))
    {
    }
    JoinedThread(JoinedThread &&) = default;
    JoinedThread &operator=(JoinedThread &&other)
    {
        join();
        m_thread = std::move(other.m_thread);
        return *this;
    }
    ~JoinedThread() { join(); }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
};

} // namespace

class tst_SubmissionStore : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<SubmissionStore> openStore(const QString &where, int poolSize = 4)
    {
        SubmissionStore::Options options;
        options.poolSize = poolSize;
        QString error;
        std::unique_ptr<SubmissionStore> store = SubmissionStore::open(where, options, &error);
        if (!store)
            qWarning("%s", qPrintable(error));
        return store;
    }

    static Submission parsed(const QByteArray &body)
    {
        Submission submission;
        QString reason;
        if (!Submission::parse(body, &submission, &reason))
            qWarning("%s", qPrintable(reason));
        return submission;
    }

    static int countOf(SubmissionStore &store)
    {
        ResultsReport report;
        QString error;
        if (!store.fillReport(&report, &error))
            qWarning("%s", qPrintable(error));
        return report.totalCount();
    }

    // One answer of a submission document.
    static QJsonObject answer(int type, const QString &question, const QStringList &options, const QString &box = {})
    {
        return QJsonObject { { QStringLiteral("type"), type }, { QStringLiteral("question"), question },
            { QStringLiteral("answer"),
                QJsonObject { { QStringLiteral("options"), QJsonArray::fromStringList(options) },
                    { QStringLiteral("box_content"), box } } } };
    }

    // "<time received> <document>" for the table of deletion cases.
    static QString entry(const QString &at, int pid, const QString &version, const QString &lang, int stars,
        const QString &account, const QJsonArray &data)
    {
        const QJsonObject document { { QStringLiteral("pid"), pid }, { QStringLiteral("sys_type"), 1 },
            { QStringLiteral("account"), account }, { QStringLiteral("device"), QStringLiteral("Test machine") },
            { QStringLiteral("version"), version }, { QStringLiteral("other"), QString() },
            { QStringLiteral("stars"), stars }, { QStringLiteral("lang"), lang }, { QStringLiteral("vip_type"), 0 },
            { QStringLiteral("data"), data } };
        return at + QLatin1Char(' ') + QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact));
    }

    // Every row of the totals, as text in key order.
    static QStringList totalsOf(const QString &where, bool recount)
    {
        static const char *const tables[] = {
            "SELECT pid, version, day, stars, count, first_received, last_received FROM version_day_counts"
            " ORDER BY pid, version, day, stars",
            "SELECT pid, version, type, question, answers, blank, texts, min_lang, max_lang, newest_id, position"
            " FROM question_counts ORDER BY pid, version, type, question",
            "SELECT pid, version, type, question, lang, answers FROM question_language_counts"
            " ORDER BY pid, version, type, question, lang",
            "SELECT pid, version, type, question, option, count, newest_id FROM option_counts"
            " ORDER BY pid, version, type, question, option",
            "SELECT day, pid, version, lang, stars, count, first_received, last_received FROM language_day_counts"
            " ORDER BY day, pid, version, lang, stars",
            "SELECT day, pid, version, type, question, lang, answers, blank, texts FROM question_day_counts"
            " ORDER BY day, pid, version, type, question, lang",
            "SELECT day, pid, version, type, question, option, lang, count FROM option_day_counts"
            " ORDER BY day, pid, version, type, question, option, lang",
        };
        QStringList rows;
        if (SubmissionStore::isPostgresLocation(where)) {
            PGconn *conn = PQconnectdb(where.toUtf8().constData());
            const auto exec = [conn](const char *sql) {
                PGresult *result = PQexec(conn, sql);
                if (PQresultStatus(result) != PGRES_COMMAND_OK && PQresultStatus(result) != PGRES_TUPLES_OK)
                    qWarning("%s: %s", sql, PQerrorMessage(conn));
                return result;
            };
            PQclear(exec("BEGIN"));
            for (const char *step :
                recount ? Counters::rebuild(ReportQueries::Dialect::Postgres) : std::vector<const char *>())
                PQclear(exec(step));
            for (const char *sql : tables) {
                PGresult *result = exec(sql);
                for (int row = 0; row < PQntuples(result); ++row) {
                    QStringList cells;
                    for (int column = 0; column < PQnfields(result); ++column)
                        cells.append(QString::fromUtf8(PQgetvalue(result, row, column)));
                    rows.append(cells.join(QLatin1Char('|')));
                }
                PQclear(result);
            }
            PQclear(exec("ROLLBACK"));
            PQfinish(conn);
            return rows;
        }
        sqlite3 *db = nullptr;
        sqlite3_open_v2(where.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(db, 5000);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const char *step :
            recount ? Counters::rebuild(ReportQueries::Dialect::Sqlite) : std::vector<const char *>()) {
            if (sqlite3_exec(db, step, nullptr, nullptr, nullptr) != SQLITE_OK)
                qWarning("%s: %s", step, sqlite3_errmsg(db));
        }
        for (const char *sql : tables) {
            sqlite3_stmt *statement = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
            while (sqlite3_step(statement) == SQLITE_ROW) {
                QStringList cells;
                for (int column = 0; column < sqlite3_column_count(statement); ++column)
                    cells.append(
                        QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column))));
                rows.append(cells.join(QLatin1Char('|')));
            }
            sqlite3_finalize(statement);
        }
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return rows;
    }

    // Every row of one query on the database at `where`, its cells joined
    // by '|'.
    static QStringList rowsOf(const QString &where, const char *sql)
    {
        QStringList rows;
        if (SubmissionStore::isPostgresLocation(where)) {
            PGconn *conn = PQconnectdb(where.toUtf8().constData());
            PGresult *result = PQexec(conn, sql);
            if (PQresultStatus(result) != PGRES_TUPLES_OK)
                qWarning("%s: %s", sql, PQerrorMessage(conn));
            for (int row = 0; row < PQntuples(result); ++row) {
                QStringList cells;
                for (int column = 0; column < PQnfields(result); ++column)
                    cells.append(QString::fromUtf8(PQgetvalue(result, row, column)));
                rows.append(cells.join(QLatin1Char('|')));
            }
            PQclear(result);
            PQfinish(conn);
            return rows;
        }
        sqlite3 *db = nullptr;
        sqlite3_open_v2(where.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
            qWarning("%s: %s", sql, sqlite3_errmsg(db));
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            QStringList cells;
            for (int column = 0; column < sqlite3_column_count(statement); ++column)
                cells.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column))));
            rows.append(cells.join(QLatin1Char('|')));
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return rows;
    }

    // Runs one statement on the database at `where` outside any store;
    // the first cell of its answer, "ok" for a command, or the error.
    static QByteArray runSql(const QString &where, const QByteArray &sql)
    {
        if (SubmissionStore::isPostgresLocation(where)) {
            PGconn *conn = PQconnectdb(where.toUtf8().constData());
            PGresult *result = PQexec(conn, sql.constData());
            QByteArray answer = PQresultStatus(result) == PGRES_TUPLES_OK ? QByteArray(PQgetvalue(result, 0, 0))
                : PQresultStatus(result) == PGRES_COMMAND_OK              ? QByteArray("ok")
                                                                          : QByteArray(PQerrorMessage(conn));
            PQclear(result);
            PQfinish(conn);
            return answer;
        }
        sqlite3 *db = nullptr;
        sqlite3_open_v2(where.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(db, 5000);
        char *message = nullptr;
        QByteArray answer = "ok";
        const auto first = [](void *out, int columns, char **values, char **) {
            if (columns > 0 && values[0])
                *static_cast<QByteArray *>(out) = values[0];
            return 0;
        };
        if (sqlite3_exec(db, sql.constData(), first, &answer, &message) != SQLITE_OK)
            answer = message ? QByteArray(message) : QByteArray("error");
        sqlite3_free(message);
        sqlite3_close(db);
        return answer;
    }

    // Takes a database of the current schema back to what `step` left, as
    // a database of an earlier build would be: the tables, indexes and
    // records of the later steps gone, and a question's place as the
    // totals before them had it.
    // A questionnaire folder with an English and a German file for pid, each
    // asking "Folder <language>".
    static bool writeFolderQuestionnaires(const QTemporaryDir &folder, int pid)
    {
        if (!folder.isValid() || !QDir(folder.path()).mkpath(QString::number(pid)))
            return false;
        for (const char *language : { "English", "German" }) {
            QFile file(folder.filePath(QStringLiteral("%1/%2.json").arg(pid).arg(QLatin1String(language))));
            if (!file.open(QIODevice::WriteOnly))
                return false;
            const QByteArray document
                = QStringLiteral(R"({"code": 1, "data": [{"type": 3, "question": "Folder %1", "options": ["A"]}]})")
                      .arg(QLatin1String(language))
                      .toUtf8();
            if (file.write(document) != document.size())
                return false;
        }
        return true;
    }

    static bool backToStep(const QString &where, int step)
    {
        QByteArray sql;
        if (step < 12) {
            sql += "DROP TABLE language_day_counts; DROP TABLE question_day_counts; DROP TABLE option_day_counts;"
                   " DROP INDEX answers_with_text_by_day; ALTER TABLE answers DROP COLUMN lang;"
                   " ALTER TABLE answers DROP COLUMN day;";
        }
        if (step < 11)
            sql += "DROP TABLE review_event_counts;";
        if (step < 10) {
            sql += "DROP INDEX questionnaires_by_publication; ALTER TABLE questionnaires DROP COLUMN targeting;"
                   " ALTER TABLE questionnaires DROP COLUMN publication;";
        }
        if (step < 9)
            sql += "ALTER TABLE questionnaires DROP COLUMN withdrawn_at;";
        if (step < 8) {
            sql += "DROP TABLE question_language_counts; DROP INDEX submissions_by_score;"
                   " CREATE INDEX submissions_by_product ON submissions (pid, version);"
                   " UPDATE question_counts SET position = 0;";
        }
        sql += " DELETE FROM schema_version WHERE version > " + QByteArray::number(step) + ";";
        const QByteArray answer = runSql(where, sql);
        if (answer != "ok")
            qWarning("%s", answer.constData());
        return answer == "ok";
    }

    // `count` submissions stored together, with texts an export must carry
    // over exactly: quotes, line breaks, formula starts, several scripts;
    // `padding` characters of device text make the rows large.
    static void seedExport(SubmissionStore &store, int count, int padding)
    {
        std::vector<std::thread> threads;
        std::atomic<int> stored { 0 };
        const QStringList texts { QStringLiteral("=1+2"), QStringLiteral("say \"hi\"\r\nnext line"),
            QStringLiteral("-minus, comma"), QStringLiteral("Größe 日本語 عربي"), QStringLiteral("@at\ttab"),
            QString() };
        for (int t = 0; t < 16; ++t) {
            threads.emplace_back([&, t] {
                for (int i = t; i < count; i += 16) {
                    QJsonObject document = QJsonDocument::fromJson(sampleSubmission(i % 6, texts.at(i % 6))).object();
                    document.insert(QStringLiteral("version"), QStringLiteral("1.%1").arg(i % 3));
                    document.insert(QStringLiteral("other"), texts.at((i + 1) % 6));
                    document.insert(QStringLiteral("device"),
                        QStringLiteral("device %1 ").arg(i) + QString(padding, QLatin1Char('x')));
                    const QByteArray body = QJsonDocument(document).toJson();
                    const QString at
                        = QStringLiteral("2026-04-%1T12:00:00.000Z").arg(1 + i % 28, 2, 10, QLatin1Char('0'));
                    stored += store.store(parsed(body), body, at).status == Status::Stored;
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(stored.load(), count);
    }

    // The export as the service made it before it streamed: the header and
    // every row, gathered whole.
    static QByteArray wholeExport(SubmissionStore &store, const SubmissionStore::ExportFilter &filter = {})
    {
        std::vector<SubmissionStore::ExportRow> rows;
        QString error;
        if (!store.exportSubmissions(filter, 0, 1 << 30, &rows, &error))
            qWarning("%s", qPrintable(error));
        QByteArray text = CsvExport::header();
        for (const SubmissionStore::ExportRow &row : rows)
            text += CsvExport::row(row);
        return text;
    }

    // A client on a plain socket with a small receive buffer, so that what
    // it does not read stays with the service.
    class RawClient {
    public:
        explicit RawClient(int port)
        {
            m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const int buffer = 16 * 1024;
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(quint16(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        }
        ~RawClient() { ::close(m_fd); }
        RawClient(const RawClient &) = delete;
        RawClient &operator=(const RawClient &) = delete;

        bool isConnected() const { return m_connected; }
        bool send(const QByteArray &data)
        {
            return ::send(m_fd, data.constData(), std::size_t(data.size()), 0) == data.size();
        }
        // Up to `size` bytes; empty at the end of the stream or on an error.
        QByteArray receive(int size)
        {
            QByteArray data(size, Qt::Uninitialized);
            const ssize_t got = ::recv(m_fd, data.data(), std::size_t(size), 0);
            m_endedInOrder = got == 0;
            return got > 0 ? data.left(int(got)) : QByteArray();
        }
        // The last receive() met the peer's FIN, not a reset or an error.
        bool endedInOrder() const { return m_endedInOrder; }

    private:
        int m_fd = -1;
        bool m_connected = false;
        bool m_endedInOrder = false;
    };

    static QByteArray exportRequest(const QByteArray &token)
    {
        return "GET /v2/export.csv HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
            + "\r\nConnection: close\r\n\r\n";
    }

    // The body of a chunked answer, or a null array when its framing is
    // broken or it ends early.
    static QByteArray dechunked(const QByteArray &answer)
    {
        const int headerEnd = answer.indexOf("\r\n\r\n");
        if (headerEnd < 0 || !answer.left(headerEnd).contains("Transfer-Encoding: chunked"))
            return {};
        QByteArray body("");
        int at = headerEnd + 4;
        for (;;) {
            const int lineEnd = answer.indexOf("\r\n", at);
            if (lineEnd < 0)
                return {};
            bool ok = false;
            const int size = answer.mid(at, lineEnd - at).toInt(&ok, 16);
            if (!ok || lineEnd + 2 + size + 2 > answer.size())
                return {};
            if (size == 0)
                return answer.mid(lineEnd + 2) == "\r\n" ? body : QByteArray();
            body += answer.mid(lineEnd + 2, size);
            at = lineEnd + 2 + size + 2;
        }
    }

    TestDatabases m_databases { QStringLiteral("t") };

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_databases.setUp()); }

    void init()
    {
        if (m_databases.skipsRow())
            QSKIP(qPrintable(m_databases.postgresProblem()));
    }

    // What goes into the start line and the logs: never a password.
    void loggableLocation_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("logged");
        QTest::addRow("file") << QStringLiteral("/var/lib/feedback.db") << QStringLiteral("/var/lib/feedback.db");
        QTest::addRow("no password") << QStringLiteral("postgresql://feedback@db.example:5432/feedback")
                                     << QStringLiteral("postgresql://feedback@db.example:5432/feedback");
        QTest::addRow("password") << QStringLiteral("postgresql://feedback:s3cret@db.example/feedback")
                                  << QStringLiteral("postgresql://feedback:***@db.example/feedback");
        QTest::addRow("query") << QStringLiteral("postgres://db.example/feedback?sslmode=require&password=s3cret")
                               << QStringLiteral("postgres://db.example/feedback?sslmode=require&password=***");
    }
    void loggableLocation()
    {
        QFETCH(QString, location);
        QFETCH(QString, logged);
        QCOMPARE(SubmissionStore::loggableLocation(location), logged);
    }

    void storesAndReadsBack_data() { TestDatabases::addKinds(); }
    void storesAndReadsBack()
    {
        QFETCH(QString, kind);
        const auto store = openStore(m_databases.location(kind));
        QVERIFY(store);
        QCOMPARE(store->schemaVersion(), Migrations::latest());
        QSet<qint64> ids;
        for (int i = 0; i < 3; ++i) {
            const QByteArray body = sampleSubmission(i + 3, QStringLiteral("text %1").arg(i));
            const SubmissionStore::Result result
                = store->store(parsed(body), body, QStringLiteral("2026-01-0%1T10:00:00.000Z").arg(i + 1));
            QCOMPARE(int(result.status), int(Status::Stored));
            ids.insert(result.id);
        }
        QCOMPARE(ids.size(), 3);
        ResultsReport report;
        QString error;
        QVERIFY2(store->fillReport(&report, &error), qPrintable(error));
        QCOMPARE(report.totalCount(), 3);
        const ResultsReport::Version version = report.products().at(0).versions.at(0);
        QCOMPARE(version.averageStars(), 4.0);
        QCOMPARE(version.firstReceived, QStringLiteral("2026-01-01T10:00:00.000Z"));
        // Newest first.
        const ResultsReport::Question &choice = version.questions.at(0);
        QCOMPARE(choice.answers, 3);
        QCOMPARE(choice.options.size(), 1);
        QCOMPARE(choice.options.at(0).text, QStringLiteral("Every day"));
        QCOMPARE(choice.options.at(0).count, 3);
        const ResultsReport::Question &free = version.questions.at(1);
        QCOMPARE(free.textCount, 3);
        QCOMPARE(free.lang, QStringLiteral("English"));
        QStringList texts;
        for (const ResultsReport::Text &text : free.texts)
            texts.append(text.text);
        QCOMPARE(texts, (QStringList { QStringLiteral("text 2"), QStringLiteral("text 1"), QStringLiteral("text 0") }));
        QCOMPARE(free.texts.at(0).lang, QStringLiteral("English"));
    }

    // The free texts come a page at a time, newest first, with the total.
    void textPages_data() { TestDatabases::addKinds(); }
    void textPages()
    {
        QFETCH(QString, kind);
        const auto store = openStore(m_databases.location(kind));
        QVERIFY(store);
        const int count = ResultsReport::kTextsPerPage + 10;
        for (int i = 0; i < count; ++i) {
            const QByteArray body = sampleSubmission(4, QStringLiteral("text %1").arg(i));
            QCOMPARE(int(store->store(parsed(body), body, QStringLiteral("t")).status), int(Status::Stored));
        }
        for (int page = 0; page < 3; ++page) {
            ResultsReport report;
            report.setTextPage(page);
            QString error;
            QVERIFY2(store->fillReport(&report, &error), qPrintable(error));
            // products() returns by value: a reference into it would outlive it.
            const ResultsReport::Question free = report.products().at(0).versions.at(0).questions.at(1);
            QCOMPARE(free.textCount, count);
            const int expected = page == 0 ? ResultsReport::kTextsPerPage : page == 1 ? 10 : 0;
            QCOMPARE(free.texts.size(), expected);
            if (expected > 0) {
                QCOMPARE(free.texts.first().text,
                    QStringLiteral("text %1").arg(count - 1 - page * ResultsReport::kTextsPerPage));
            }
        }
    }

    // Narrowed to days, versions and languages, every figure counts the
    // submissions that match alone: scores, first and last times,
    // questions, options, texts and the trend, as a count of the entries
    // themselves has them. Once as written, once from the totals a later
    // step counted from rows an earlier build left.
    void filteredReport_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("migrated");
        for (const char *kind : { "sqlite", "postgresql" }) {
            QTest::addRow("%s as written", kind) << QString::fromLatin1(kind) << false;
            QTest::addRow("%s counted by the step", kind) << QString::fromLatin1(kind) << true;
        }
    }
    void filteredReport()
    {
        QFETCH(QString, kind);
        QFETCH(bool, migrated);
        if (kind == QLatin1String("postgresql") && !m_databases.hasPostgres())
            QSKIP(qPrintable(m_databases.postgresProblem()));
        const QString where = m_databases.location(kind);
        const QString often = QStringLiteral("How often?");
        const QString improve = QStringLiteral("What should we improve?");
        struct Sent {
            QString at;
            QString version;
            QString lang;
            int stars;
            QStringList options;
            QString text;
        };
        std::vector<Sent> sent;
        const QStringList versions { QStringLiteral("1.0"), QStringLiteral("1.1"), QStringLiteral("2.0") };
        const QStringList languages { QStringLiteral("English"), QStringLiteral("German"), QStringLiteral("Arabic") };
        for (int i = 0; i < 60; ++i) {
            QStringList options { QStringLiteral("Option %1").arg(i % 4) };
            if (i % 5 == 0)
                options.clear();
            if (i % 7 == 0)
                options.append(QStringLiteral("Option 9"));
            sent.push_back({ QStringLiteral("2026-06-%1T%2:00:00.000Z")
                                 .arg(1 + i % 9, 2, 10, QLatin1Char('0'))
                                 .arg(i % 24, 2, 10, QLatin1Char('0')),
                versions.at(i % 3), languages.at((i / 3) % 3), i % 6, options,
                i % 4 ? QStringLiteral("text %1").arg(i) : QString() });
        }
        {
            const auto store = openStore(where);
            QVERIFY(store);
            for (const Sent &one : sent) {
                const QString line = entry(one.at, 1234, one.version, one.lang, one.stars, QStringLiteral("a@b.c"),
                    QJsonArray { answer(3, often, one.options), answer(2, improve, {}, one.text) });
                const QByteArray body = line.section(QLatin1Char(' '), 1).toUtf8();
                QCOMPARE(int(store->store(parsed(body), body, one.at).status), int(Status::Stored));
            }
        }
        if (migrated)
            QVERIFY(backToStep(where, 11));
        const auto store = openStore(where);
        QVERIFY(store);

        struct Filter {
            const char *name;
            QString from;
            QString to;
            QStringList versions;
            QStringList languages;
        };
        const Filter filters[] = {
            { "days", QStringLiteral("2026-06-03"), QStringLiteral("2026-06-05"), {}, {} },
            { "one language", {}, {}, {}, { QStringLiteral("German") } },
            { "versions and languages", QStringLiteral("2026-06-02"), QStringLiteral("2026-06-08"),
                { QStringLiteral("1.0"), QStringLiteral("2.0") },
                { QStringLiteral("English"), QStringLiteral("Arabic") } },
            { "one version, no day", {}, {}, { QStringLiteral("1.1") }, {} },
            { "nothing matches", QStringLiteral("2026-07-01"), QStringLiteral("2026-07-02"), {}, {} },
        };
        for (const Filter &filter : filters) {
            ResultsReport report;
            ResultsReport::Filter narrowing;
            narrowing.wholeHistory = filter.from.isEmpty();
            narrowing.versions = filter.versions;
            narrowing.languages = filter.languages;
            report.setTrendRange(filter.from.isEmpty() ? QStringLiteral("2026-06-01") : filter.from,
                filter.to.isEmpty() ? QStringLiteral("2026-06-30") : filter.to);
            report.setFilter(narrowing);
            QString error;
            QVERIFY2(store->fillReport(&report, &error), qPrintable(error));

            // The entries' own count of every figure, per version.
            std::map<QString, ResultsReport::Version> expected;
            std::map<QString, std::map<QString, int>> options;
            std::map<QString, QStringList> texts;
            std::map<QString, std::map<QString, int>> days;
            for (auto one = sent.rbegin(); one != sent.rend(); ++one) {
                const QString day = one->at.left(10);
                if ((!filter.from.isEmpty() && (day < filter.from || day > filter.to))
                    || (!filter.versions.isEmpty() && !filter.versions.contains(one->version))
                    || (!filter.languages.isEmpty() && !filter.languages.contains(one->lang)))
                    continue;
                ResultsReport::Version &version = expected[one->version];
                ++version.count;
                ++version.stars[std::size_t(one->stars)];
                if (version.firstReceived.isEmpty() || one->at < version.firstReceived)
                    version.firstReceived = one->at;
                version.lastReceived = std::max(version.lastReceived, one->at);
                for (const QString &option : one->options)
                    ++options[one->version][option];
                if (!one->text.isEmpty())
                    texts[one->version].append(one->text);
                ++days[one->version][day];
            }
            const QVector<ResultsReport::Product> products = report.products();
            QVERIFY2(products.size() == (expected.empty() ? 0 : 1), filter.name);
            if (expected.empty())
                continue;
            QCOMPARE(products.at(0).versions.size(), int(expected.size()));
            for (const ResultsReport::Version &version : products.at(0).versions) {
                const ResultsReport::Version &want = expected[version.version];
                QVERIFY2(version.count == want.count, filter.name);
                QVERIFY2(version.stars == want.stars, filter.name);
                QVERIFY2(version.firstReceived == want.firstReceived, filter.name);
                QVERIFY2(version.lastReceived == want.lastReceived, filter.name);
                QCOMPARE(version.questions.size(), 2);
                for (const ResultsReport::Question &question : version.questions) {
                    QVERIFY2(question.answers == want.count, filter.name);
                    if (question.question == often) {
                        std::map<QString, int> counted;
                        for (const ResultsReport::OptionCount &option : question.options)
                            counted[option.text] = option.count;
                        QVERIFY2(counted == options[version.version], filter.name);
                        continue;
                    }
                    QStringList shown;
                    for (const ResultsReport::Text &text : question.texts)
                        shown.append(text.text);
                    // Newest first; narrowed, newest first within a day,
                    // the newest day first (the entries' times are not in
                    // the order they were stored, so that the two differ).
                    QStringList wanted = texts[version.version];
                    if (!filter.from.isEmpty() || !filter.languages.isEmpty())
                        std::stable_sort(wanted.begin(), wanted.end(), [&sent](const QString &a, const QString &b) {
                            const auto dayOf = [&sent](const QString &text) {
                                return std::find_if(sent.begin(), sent.end(), [&text](const Sent &one) {
                                    return one.text == text;
                                })->at.left(10);
                            };
                            return dayOf(a) > dayOf(b);
                        });
                    QVERIFY2(shown == wanted, qPrintable(shown.join(QLatin1Char(','))));
                    QVERIFY2(question.textCount == wanted.size(), filter.name);
                    QVERIFY2(question.blank == want.count - wanted.size(), filter.name);
                }
                std::map<QString, int> trend;
                for (const ResultsReport::Day &day : version.days)
                    trend[day.day] = day.count;
                QVERIFY2(trend == days[version.version], filter.name);
            }
        }
        // The choices are every version and language stored, whatever the
        // filter.
        ResultsReport narrowed;
        ResultsReport::Filter german;
        german.languages = QStringList { QStringLiteral("German") };
        narrowed.setFilter(german);
        QString error;
        QVERIFY2(store->fillReport(&narrowed, &error), qPrintable(error));
        QCOMPARE(narrowed.versionChoices(),
            (QStringList { QStringLiteral("2.0"), QStringLiteral("1.1"), QStringLiteral("1.0") }));
        QCOMPARE(narrowed.languageChoices(),
            (QStringList { QStringLiteral("Arabic"), QStringLiteral("English"), QStringLiteral("German") }));
    }

    // The export takes any of several versions and languages.
    void exportByLanguage_data() { TestDatabases::addKinds(); }
    void exportByLanguage()
    {
        QFETCH(QString, kind);
        const auto store = openStore(m_databases.location(kind));
        QVERIFY(store);
        const QStringList languages { QStringLiteral("English"), QStringLiteral("German"), QStringLiteral("Arabic") };
        for (int i = 0; i < 9; ++i) {
            const QString line = entry(QStringLiteral("2026-06-0%1T10:00:00.000Z").arg(1 + i % 3), 1234,
                QStringLiteral("1.%1").arg(i % 2), languages.at(i % 3), 5, QStringLiteral("a@b.c"), QJsonArray {});
            const QByteArray body = line.section(QLatin1Char(' '), 1).toUtf8();
            QCOMPARE(int(store->store(parsed(body), body, line.section(QLatin1Char(' '), 0, 0)).status),
                int(Status::Stored));
        }
        SubmissionStore::ExportFilter filter;
        filter.languages = QStringList { QStringLiteral("German"), QStringLiteral("Arabic") };
        std::vector<SubmissionStore::ExportRow> rows;
        QString error;
        QVERIFY2(store->exportSubmissions(filter, 0, 100, &rows, &error), qPrintable(error));
        QCOMPARE(int(rows.size()), 6);
        for (const SubmissionStore::ExportRow &row : rows)
            QVERIFY(filter.languages.contains(row.lang));
        filter.versions = QStringList { QStringLiteral("1.1") };
        filter.from = QStringLiteral("2026-06-02");
        rows.clear();
        QVERIFY2(store->exportSubmissions(filter, 0, 100, &rows, &error), qPrintable(error));
        // i = 1 (German, 1.1, day 2), 5 (Arabic, 1.1, day 3), 7 (German, 1.1, day 2).
        QCOMPARE(int(rows.size()), 3);
        QCOMPARE(rows.at(0).lang, QStringLiteral("German"));
        QCOMPARE(rows.at(1).lang, QStringLiteral("Arabic"));
        QCOMPARE(rows.at(2).lang, QStringLiteral("German"));
    }

    // Reopening applies nothing twice and keeps what was stored.
    void migrationsApplyOnce_data() { TestDatabases::addKinds(); }
    void migrationsApplyOnce()
    {
        QFETCH(QString, kind);
        const QString where = m_databases.location(kind);
        const QByteArray body = sampleSubmission();
        {
            const auto store = openStore(where);
            QVERIFY(store);
            QCOMPARE(int(store->store(parsed(body), body, QStringLiteral("2026-01-01T00:00:00Z")).status),
                int(Status::Stored));
        }
        const auto store = openStore(where);
        QVERIFY(store);
        QCOMPARE(store->schemaVersion(), Migrations::latest());
        QCOMPARE(countOf(*store), 1);
    }

    void idempotencyKey_data() { TestDatabases::addKinds(); }
    void idempotencyKey()
    {
        QFETCH(QString, kind);
        const auto store = openStore(m_databases.location(kind));
        QVERIFY(store);
        const QByteArray body = sampleSubmission(5, QStringLiteral("once"));
        const QByteArray key = "3f1c9a2e-key";
        const SubmissionStore::Result first = store->store(parsed(body), body, QStringLiteral("t1"), key);
        QCOMPARE(int(first.status), int(Status::Stored));
        const SubmissionStore::Result again = store->store(parsed(body), body, QStringLiteral("t2"), key);
        QCOMPARE(int(again.status), int(Status::Repeated));
        QCOMPARE(again.id, first.id);
        const QByteArray other = sampleSubmission(1, QStringLiteral("another"));
        QCOMPARE(int(store->store(parsed(other), other, QStringLiteral("t3"), key).status), int(Status::KeyReused));
        // Without a key every submission is new.
        QCOMPARE(int(store->store(parsed(body), body, QStringLiteral("t4")).status), int(Status::Stored));
        QCOMPARE(int(store->store(parsed(body), body, QStringLiteral("t5")).status), int(Status::Stored));
        QCOMPARE(countOf(*store), 3);
    }

    // Many threads at once: every submission committed exactly once, and of
    // the ones that share a key exactly one stored.
    void concurrentSubmissions_data() { TestDatabases::addKinds(); }
    void concurrentSubmissions()
    {
        QFETCH(QString, kind);
        const auto store = openStore(m_databases.location(kind));
        QVERIFY(store);
        const int count = 64;
        std::vector<SubmissionStore::Result> results(count);
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([&store, &results, i] {
                const QByteArray body = i < 16 ? sampleSubmission(4, QStringLiteral("same"))
                                               : sampleSubmission(i % 6, QStringLiteral("own %1").arg(i));
                const QByteArray key = i < 16 ? QByteArray("shared-key") : QByteArray("key-") + QByteArray::number(i);
                results[std::size_t(i)] = store->store(parsed(body), body, QStringLiteral("t"), key);
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QSet<qint64> ids;
        int storedShared = 0;
        qint64 sharedId = -1;
        for (int i = 0; i < count; ++i) {
            const SubmissionStore::Result &result = results[std::size_t(i)];
            QVERIFY2(result.status == Status::Stored || (i < 16 && result.status == Status::Repeated),
                qPrintable(QStringLiteral("%1: %2 %3").arg(i).arg(int(result.status)).arg(result.error)));
            if (i < 16) {
                storedShared += result.status == Status::Stored;
                QVERIFY(sharedId < 0 || sharedId == result.id);
                sharedId = result.id;
            }
            ids.insert(result.id);
        }
        QCOMPARE(storedShared, 1);
        QCOMPARE(ids.size(), count - 15);
        QCOMPARE(countOf(*store), count - 15);
    }

    // Queued without waiting, so that the writer commits them in batches:
    // repeats of a key within one batch, a key reused with another document,
    // and a row the database refuses (text that is not UTF-8, which
    // PostgreSQL rejects and SQLite keeps) among neighbours that must be
    // stored all the same, with their answers and totals.
    void queuedBurst_data() { TestDatabases::addKinds(); }
    void queuedBurst()
    {
        QFETCH(QString, kind);
        const int count = 40;
        std::vector<SubmissionStore::Result> results(count);
        std::mutex mutex;
        std::condition_variable answered;
        int done = 0;
        // Declared after what its callbacks touch, so that closing it on a
        // failed check still finds them.
        const auto store = openStore(m_databases.location(kind), 1);
        QVERIFY(store);
        for (int i = 0; i < count; ++i) {
            const QByteArray body = i < 8 ? sampleSubmission(4, QStringLiteral("same"))
                                          : sampleSubmission(i % 6, QStringLiteral("own %1").arg(i));
            const QByteArray key = i <= 8 ? QByteArray("burst-shared") : QByteArray("burst-") + QByteArray::number(i);
            const QByteArray raw = i == 9 ? QByteArray("{\"broken\": \"\xff\xfe\"}") : body;
            store->storeQueued(parsed(body), raw, QStringLiteral("2026-03-01T10:00:00.000Z"), key,
                [&, i](const SubmissionStore::Result &result) {
                    std::lock_guard<std::mutex> lock(mutex);
                    results[std::size_t(i)] = result;
                    ++done;
                    answered.notify_all();
                });
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            QVERIFY(answered.wait_for(lock, std::chrono::seconds(60), [&] { return done == count; }));
        }
        const bool postgres = kind == QLatin1String("postgresql");
        int stored = 0;
        for (int i = 0; i < count; ++i) {
            const SubmissionStore::Result &result = results[std::size_t(i)];
            Status expected = Status::Stored;
            if (i >= 1 && i < 8)
                expected = Status::Repeated;
            else if (i == 8)
                expected = Status::KeyReused;
            else if (i == 9 && postgres)
                expected = Status::Failed;
            QVERIFY2(result.status == expected,
                qPrintable(QStringLiteral("%1: %2 %3").arg(i).arg(int(result.status)).arg(result.error)));
            if (i >= 1 && i <= 8)
                QCOMPARE(result.id, results[0].id);
            stored += result.status == Status::Stored;
        }
        QCOMPARE(stored, postgres ? 31 : 32);
        const SubmissionStore::WriterStats written = store->writerStats();
        QCOMPARE(written.submissions, qint64(count));
        QVERIFY(written.transactions >= 1 && written.transactions <= count);
        QVERIFY(written.largestBatch >= 1 && written.largestBatch <= count);

        ResultsReport report;
        QString error;
        QVERIFY2(store->fillReport(&report, &error), qPrintable(error));
        QCOMPARE(report.totalCount(), stored);
        const QVector<ResultsReport::Product> products = report.products();
        QCOMPARE(products.size(), 1);
        QCOMPARE(products.first().versions.size(), 1);
        const ResultsReport::Version &version = products.first().versions.first();
        QCOMPARE(version.count, stored);
        QCOMPARE(version.questions.size(), 2);
        for (const ResultsReport::Question &question : version.questions) {
            QCOMPARE(question.answers, stored);
            if (question.type == 2)
                QCOMPARE(question.textCount, stored);
        }
    }

    // A batch sent in one go carries each answer's options as the reader
    // encoded them while parsing, through an array literal on PostgreSQL:
    // the rows must be what Qt's writer made of the same options before,
    // with quotes, backslashes, commas and braces, escapes in the body and
    // several scripts, on both stores and for every submission of a batch.
    void answerRowsAsQtWritesThem_data() { TestDatabases::addKinds(); }
    void answerRowsAsQtWritesThem()
    {
        QFETCH(QString, kind);
        const QString where = m_databases.location(kind);
        const QStringList tricky { QStringLiteral("say \"hi\""), QStringLiteral("back\\slash"), QStringLiteral("{a,b}"),
            QStringLiteral("NULL"), QStringLiteral("x"), QString(),
            QString::fromUtf8("\xd8\xac\xd9\x8a\xd8\xaf \xe5\x93\x81 \xf0\x9f\x98\x80 \xe2\x80\xa8") };
        const int count = 6;
        std::vector<QByteArray> bodies;
        for (int i = 0; i < count; ++i) {
            QJsonObject document = QJsonDocument::fromJson(sampleSubmission(i % 5 + 1)).object();
            document.insert(QStringLiteral("data"),
                QJsonArray { answer(1, QStringLiteral("Pick \"one\""), tricky.mid(i % 3, 1)),
                    answer(3, QStringLiteral("Pick, {some}"), tricky),
                    answer(2, QStringLiteral("Anything?"), {}, QStringLiteral("a \\ \"b\" {c} %1").arg(i)) });
            QByteArray body = QJsonDocument(document).toJson();
            // The same text written with \u escapes and \/.
            body.replace("\"x\"", "\"\\u0078\\/\"");
            bodies.push_back(body);
        }
        std::mutex mutex;
        std::condition_variable answered;
        int done = 0;
        int stored = 0;
        {
            const auto store = openStore(where, 1);
            QVERIFY(store);
            for (const QByteArray &body : bodies) {
                Submission submission;
                QString reason;
                QByteArray raw;
                QVERIFY2(Submission::parse(body, &submission, &reason, &raw), qPrintable(reason));
                store->storeQueued(std::move(submission), std::move(raw), QStringLiteral("2026-04-01T10:00:00.000Z"),
                    {}, [&](const SubmissionStore::Result &result) {
                        std::lock_guard<std::mutex> lock(mutex);
                        stored += result.status == Status::Stored;
                        ++done;
                        answered.notify_all();
                    });
            }
            std::unique_lock<std::mutex> lock(mutex);
            QVERIFY(answered.wait_for(lock, std::chrono::seconds(60), [&] { return done == count; }));
        }
        QCOMPARE(stored, count);

        // What the rows were written as before: Qt's compact writer over the
        // options as a document reader sees them.
        QStringList expected;
        for (const QByteArray &body : bodies) {
            const QJsonObject document = QJsonDocument::fromJson(body).object();
            const QJsonArray data = document.value(QStringLiteral("data")).toArray();
            for (int position = 0; position < data.size(); ++position) {
                const QJsonObject entry = data.at(position).toObject();
                const QJsonObject given = entry.value(QStringLiteral("answer")).toObject();
                const QByteArray options
                    = QJsonDocument(given.value(QStringLiteral("options")).toArray()).toJson(QJsonDocument::Compact);
                expected.append(QStringList { QString::number(position),
                    QString::number(entry.value(QStringLiteral("type")).toInt()),
                    entry.value(QStringLiteral("question")).toString(), QString::fromUtf8(options),
                    given.value(QStringLiteral("box_content")).toString(), QStringLiteral("1234"),
                    document.value(QStringLiteral("version")).toString() }
                                    .join(QLatin1Char('|')));
            }
        }
        QCOMPARE(rowsOf(where,
                     "SELECT a.position, a.type, a.question, a.options, a.box_content, a.pid, a.version"
                     " FROM answers a ORDER BY a.submission_id, a.position"),
            expected);
    }

    // The server going away answers "unavailable", never "stored", and the
    // store needs nothing but the server back to work again.
    void serverRestart()
    {
        if (!m_databases.hasPostgres())
            QSKIP(qPrintable(m_databases.postgresProblem()));
        const auto store = openStore(m_databases.location(QStringLiteral("postgresql")), 2);
        QVERIFY(store);
        const QByteArray body = sampleSubmission();
        QCOMPARE(int(store->store(parsed(body), body, QStringLiteral("t")).status), int(Status::Stored));

        QString error;
        QVERIFY2(m_databases.postgres().stop(&error), qPrintable(error));
        const SubmissionStore::Result down = store->store(parsed(body), body, QStringLiteral("t"));
        QCOMPARE(int(down.status), int(Status::Unavailable));
        ResultsReport report;
        bool unavailable = false;
        QVERIFY(!store->fillReport(&report, &error, &unavailable));
        QVERIFY(unavailable);

        QVERIFY2(m_databases.postgres().start(&error), qPrintable(error));
        const SubmissionStore::Result back = store->store(parsed(body), body, QStringLiteral("t"));
        QCOMPARE(int(back.status), int(Status::Stored));
        QCOMPARE(countOf(*store), 2);
    }

    // The service's answers over HTTP, on either store.
    void serviceIdempotency_data() { TestDatabases::addKinds(); }
    void serviceIdempotency()
    {
        QFETCH(QString, kind);
        ServiceInstance service(
            m_databases.location(kind), m_databases.filePath(QStringLiteral("service-%1.log").arg(kind)));
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        const QByteArray body = sampleSubmission(3, QStringLiteral("sent twice"));
        const auto post = [&service](const QByteArray &document, const std::string &key) {
            return service.postWithHeaders(document, { { "Idempotency-Key", key } });
        };
        const ServiceInstance::Reply first = post(body, "b7d1e0c4-0001");
        QCOMPARE(first.status, 200);
        const ServiceInstance::Reply again = post(body, "b7d1e0c4-0001");
        QCOMPARE(again.status, 200);
        QCOMPARE(again.json().value(QStringLiteral("id")), first.json().value(QStringLiteral("id")));
        QCOMPARE(post(sampleSubmission(1), "b7d1e0c4-0001").status, 422);
        QCOMPARE(post(body, "two words").status, 400);
        QCOMPARE(post(body, std::string(201, 'k')).status, 400);
        QCOMPARE(post(body, "b7d1e0c4-0002").status, 200);
        QCOMPARE(service.stop(), 0);
        QVERIFY(!service.log().contains(QLatin1String("password")));
    }

    // Per-day counts and mean scores within the chosen days only.
    void trend_data() { TestDatabases::addKinds(); }
    void trend()
    {
        QFETCH(QString, kind);
        const auto store = openStore(m_databases.location(kind));
        QVERIFY(store);
        const struct {
            const char *at;
            int stars;
        } sent[] = { { "2026-02-28T23:59:59.999Z", 5 }, { "2026-03-01T00:00:00.000Z", 4 },
            { "2026-03-01T18:00:00.000Z", 2 }, { "2026-03-03T23:59:59.999Z", 0 }, { "2026-03-04T00:00:00.000Z", 1 } };
        for (const auto &entry : sent) {
            const QByteArray body = sampleSubmission(entry.stars);
            QCOMPARE(int(store->store(parsed(body), body, QString::fromLatin1(entry.at)).status), int(Status::Stored));
        }
        ResultsReport report;
        report.setTrendRange(QStringLiteral("2026-03-01"), QStringLiteral("2026-03-03"));
        QString error;
        QVERIFY2(store->fillReport(&report, &error), qPrintable(error));
        const QVector<ResultsReport::Day> days = report.products().at(0).versions.at(0).days;
        QCOMPARE(days.size(), 2);
        QCOMPARE(days.at(0).day, QStringLiteral("2026-03-01"));
        QCOMPARE(days.at(0).count, 2);
        QCOMPARE(days.at(0).rated, 2);
        QCOMPARE(days.at(0).averageStars, 3.0);
        QCOMPARE(days.at(1).day, QStringLiteral("2026-03-03"));
        QCOMPARE(days.at(1).count, 1);
        QCOMPARE(days.at(1).rated, 0);
    }

    // Retention and erasure delete submissions with their answers.
    void deletes_data() { TestDatabases::addKinds(); }
    void deletes()
    {
        QFETCH(QString, kind);
        const auto store = openStore(m_databases.location(kind));
        QVERIFY(store);
        const QByteArray body = sampleSubmission(); // account user@example.com
        QJsonObject other = QJsonDocument::fromJson(body).object();
        other.insert(QStringLiteral("account"), QStringLiteral("someone@example.org"));
        const QByteArray otherBody = QJsonDocument(other).toJson();
        for (const char *time : { "2020-01-01T00:00:00.000Z", "2026-06-01T00:00:00.000Z", "2026-07-01T00:00:00.000Z" })
            QCOMPARE(int(store->store(parsed(body), body, QString::fromLatin1(time)).status), int(Status::Stored));
        QCOMPARE(int(store->store(parsed(otherBody), otherBody, QStringLiteral("2026-07-01T00:00:00.000Z")).status),
            int(Status::Stored));
        QString error;
        QCOMPARE(store->deleteReceivedBefore(QStringLiteral("2025-01-01T00:00:00.000Z"), &error), qint64(1));
        QCOMPARE(store->deleteAccount(QStringLiteral("USER@Example.com"), &error), qint64(2));
        QCOMPARE(store->deleteAccount(QStringLiteral("nobody@example.com"), &error), qint64(0));
        ResultsReport report;
        QVERIFY2(store->fillReport(&report, &error), qPrintable(error));
        QCOMPARE(report.totalCount(), 1);
        // The answers went with their submissions.
        QCOMPARE(report.products().at(0).versions.at(0).questions.at(0).answers, 1);
    }

    // Retention and erasure take what they delete off the totals instead
    // of counting everything again; what is left must be what a full
    // count of the stored rows gives, whichever total the deleted rows
    // held the first or last time, the language or the newest use of.
    void deletionKeepsTotals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("deleted");

        const QString often = QStringLiteral("How often do you use the application?");
        const QString features = QStringLiteral("Which features do you use?");
        const QString improve = QStringLiteral("What should we improve?");
        const auto day = [](int d, int hour) {
            return QStringLiteral("2026-03-%1T%2:00:00.000Z")
                .arg(d, 2, 10, QLatin1Char('0'))
                .arg(hour, 2, 10, QLatin1Char('0'));
        };

        struct Case {
            const char *name;
            QStringList entries;
            QString operation;
            QString argument;
            int deleted;
        };
        std::vector<Case> cases;

        // Several options per answer, blanks and texts, one account's half taken.
        {
            QStringList entries;
            const QList<QStringList> choices { { QStringLiteral("Batch"), QStringLiteral("Screen") },
                { QStringLiteral("Screen") }, {}, { QStringLiteral("Batch"), QStringLiteral("Audio") },
                { QStringLiteral("Audio"), QStringLiteral("Screen"), QStringLiteral("Batch") } };
            for (int i = 0; i < 12; ++i) {
                entries.append(entry(day(1 + i % 3, 8 + i), 1234, QStringLiteral("2.0"), QStringLiteral("English"),
                    i % 6, i % 2 ? QStringLiteral("a@example.com") : QStringLiteral("b@example.com"),
                    QJsonArray { answer(1, features, choices.at(i % 5), i % 3 ? QString() : QStringLiteral("more")),
                        answer(2, improve, {}, i % 4 ? QStringLiteral("text %1").arg(i) : QString()) }));
            }
            cases.push_back(
                { "options with several rows", entries, QStringLiteral("erase"), QStringLiteral("A@Example.com"), 6 });
        }
        // Two products, versions and languages, questionnaires that differ:
        // the account holds the only Arabic answers of a question and the
        // newest use of another, asked at another place than before.
        {
            QStringList entries;
            for (int i = 0; i < 8; ++i) {
                entries.append(
                    entry(day(2, 8 + i), i % 2 ? 1234 : 99, i % 3 ? QStringLiteral("1.0") : QStringLiteral("1.1"),
                        i % 2 ? QStringLiteral("German") : QStringLiteral("English"), i % 5 + 1,
                        QStringLiteral("keep@example.com"),
                        QJsonArray { answer(3, often, { i % 2 ? QStringLiteral("Daily") : QStringLiteral("Weekly") }),
                            answer(2, improve, {}, QStringLiteral("keep %1").arg(i)) }));
            }
            entries.append(entry(day(2, 20), 1234, QStringLiteral("1.0"), QStringLiteral("Arabic"), 5,
                QStringLiteral("gone@example.com"),
                QJsonArray { answer(2, improve, {}, QStringLiteral("gone")),
                    answer(3, often, { QStringLiteral("Hourly"), QStringLiteral("Daily") }) }));
            entries.append(entry(day(2, 21), 99, QStringLiteral("1.1"), QStringLiteral("Arabic"), 0,
                QStringLiteral("gone@example.com"), QJsonArray { answer(1, features, { QStringLiteral("Batch") }) }));
            cases.push_back({ "questionnaires, versions and languages", entries, QStringLiteral("erase"),
                QStringLiteral("gone@example.com"), 2 });
        }
        // Retention over several days and scores, the cutoff inside a day:
        // the first time of that day's totals goes with the deleted rows.
        {
            QStringList entries;
            for (int i = 0; i < 30; ++i) {
                entries.append(entry(day(1 + i % 5, 6 + i % 12), 1234, QStringLiteral("3.0"),
                    i % 3 ? QStringLiteral("English") : QStringLiteral("Chinese"), i % 2 ? 5 : i % 4,
                    QStringLiteral("u%1@example.com").arg(i),
                    QJsonArray { answer(3, often, { QStringLiteral("Option %1").arg(i % 4) }),
                        answer(2, improve, {}, i % 2 ? QStringLiteral("t") : QString()) }));
            }
            cases.push_back({ "scores and days", entries, QStringLiteral("retain"),
                QStringLiteral("2026-03-03T11:30:00.000Z"), 16 });
        }
        // More rows than one deleting transaction takes.
        {
            QStringList entries;
            for (int i = 0; i < 2300; ++i) {
                entries.append(entry(QStringLiteral("2026-02-%1T10:00:%2.000Z")
                                         .arg(1 + i % 20, 2, 10, QLatin1Char('0'))
                                         .arg(i % 60, 2, 10, QLatin1Char('0')),
                    1234, QStringLiteral("4.%1").arg(i % 3),
                    i % 2 ? QStringLiteral("German") : QStringLiteral("English"), i % 6,
                    QStringLiteral("many@example.com"),
                    QJsonArray {
                        answer(1, features, { QStringLiteral("F%1").arg(i % 7), QStringLiteral("F%1").arg(i % 3) }),
                        answer(2, improve, {}, QStringLiteral("text %1").arg(i)) }));
            }
            cases.push_back({ "several pieces", entries, QStringLiteral("retain"),
                QStringLiteral("2026-02-16T00:00:00.000Z"), 1725 });
            cases.push_back({ "one account over several pieces", entries, QStringLiteral("erase"),
                QStringLiteral("many@example.com"), 2300 });
        }

        for (const char *kind : { "sqlite", "postgresql" }) {
            for (const Case &c : cases) {
                QTest::addRow("%s: %s", kind, c.name)
                    << QString::fromLatin1(kind) << c.entries << c.operation << c.argument << c.deleted;
            }
        }
    }
    void deletionKeepsTotals()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, entries);
        QFETCH(QString, operation);
        QFETCH(QString, argument);
        QFETCH(int, deleted);
        if (kind == QLatin1String("postgresql") && !m_databases.hasPostgres())
            QSKIP(qPrintable(m_databases.postgresProblem()));
        const QString where = m_databases.location(kind);
        const auto store = openStore(where);
        QVERIFY(store);
        // In order where the newest use matters, together where there are many.
        std::atomic<int> stored { 0 };
        const int threads = entries.size() > 100 ? 16 : 1;
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&, t] {
                for (int i = t; i < entries.size(); i += threads) {
                    const QString &line = entries.at(i);
                    const QByteArray body = line.section(QLatin1Char(' '), 1).toUtf8();
                    stored += store->store(parsed(body), body, line.section(QLatin1Char(' '), 0, 0)).status
                        == Status::Stored;
                }
            });
        }
        for (std::thread &writer : writers)
            writer.join();
        QCOMPARE(stored.load(), entries.size());
        const QStringList before = totalsOf(where, false);
        QVERIFY(!before.isEmpty());
        QCOMPARE(before, totalsOf(where, true));

        QString error;
        const qint64 count = operation == QLatin1String("erase") ? store->deleteAccount(argument, &error)
                                                                 : store->deleteReceivedBefore(argument, &error);
        QVERIFY2(count >= 0, qPrintable(error));
        QCOMPARE(count, qint64(deleted));
        const QStringList after = totalsOf(where, false);
        QCOMPARE(after, totalsOf(where, true));
        QVERIFY(after != before);
        QCOMPARE(countOf(*store), entries.size() - deleted);
    }

    void retentionAndErasureOverHttp_data() { TestDatabases::addKinds(); }
    void retentionAndErasureOverHttp()
    {
        QFETCH(QString, kind);
        const QString where = m_databases.location(kind);
        {
            const auto store = openStore(where);
            QVERIFY(store);
            const QByteArray body = sampleSubmission();
            QCOMPARE(int(store->store(parsed(body), body, QStringLiteral("2001-01-01T00:00:00.000Z")).status),
                int(Status::Stored));
        }
        ServiceInstance service(where, m_databases.filePath(QStringLiteral("retention-%1.log").arg(kind)),
            "erasure-token", { QStringLiteral("--retention-days"), QStringLiteral("30") });
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        QTRY_VERIFY(service.log().contains(QLatin1String("retention: deleted 1 submissions")));
        QCOMPARE(service.post(sampleSubmission()).status, 200);
        QCOMPARE(service.post(sampleSubmission()).status, 200);

        const QByteArray request = R"({"account": "user@example.com"})";
        QCOMPARE(service.put("/v2/erasure", request, {}).status, 404);
        httplib::Client client("127.0.0.1", service.port());
        const auto refused
            = client.Post("/v2/erasure", request.constData(), std::size_t(request.size()), "application/json");
        QVERIFY(refused);
        QCOMPARE(refused->status, 401);
        const auto erased = client.Post("/v2/erasure", { { "Authorization", "Bearer erasure-token" } },
            request.constData(), std::size_t(request.size()), "application/json");
        QVERIFY(erased);
        QCOMPARE(erased->status, 200);
        QCOMPARE(
            QJsonDocument::fromJson(QByteArray::fromStdString(erased->body)).object().value(QStringLiteral("deleted")),
            QJsonValue(2));
        QCOMPARE(service.stop(), 0);
        QVERIFY(service.log().contains(QLatin1String("erasure: deleted 2 submissions of one account")));
        QVERIFY(!service.log().contains(QLatin1String("user@example.com")));
    }

    // JSON may escape what no store keeps as text: U+0000 (PostgreSQL
    // text and jsonb refuse it) and half a surrogate pair (not UTF-8 at
    // all). Sent in every text of a submission, in a member the service
    // ignores too, such an escape must not leave a row that a later query
    // cannot read: erasure, retention, the report and the export all go on
    // working, on both stores, and both keep the same U+FFFD.
    // The options column is written while the submission is read, no
    // longer by Qt's writer in the store: it must hold the same bytes, for
    // every character that is escaped or not and for escapes in the body.
    void optionsColumnAsQtWritesIt_data()
    {
        QTest::addColumn<QStringList>("options");
        for (const int from : { 1, 0x40 }) {
            QStringList ascii;
            for (int c = from; c < from + 0x40 && c < 0x80; ++c)
                ascii.append(QString(QChar(c)) + QStringLiteral("x"));
            QTest::addRow("ASCII from %d", from) << ascii;
        }
        QTest::addRow("none") << QStringList();
        QTest::addRow("empty text") << QStringList { QString() };
        QTest::addRow("scripts and emoji")
            << QStringList { QString::fromUtf8("\xd8\xac\xd9\x8a\xd8\xaf \xe5\x93\x81 \xf0\x9f\x98\x80"),
                   QString::fromUtf8("\xe2\x80\xa8\xef\xbf\xbd\xc2\x80\x7f") };
    }
    void optionsColumnAsQtWritesIt()
    {
        QFETCH(QStringList, options);
        const QJsonObject answer { { QStringLiteral("options"), QJsonArray::fromStringList(options) },
            { QStringLiteral("box_content"), QString() } };
        QJsonObject document = QJsonDocument::fromJson(sampleSubmission()).object();
        document.insert(QStringLiteral("data"),
            QJsonArray { QJsonObject { { QStringLiteral("type"), 2 },
                { QStringLiteral("question"), QStringLiteral("Q") }, { QStringLiteral("answer"), answer } } });
        QByteArray body = QJsonDocument(document).toJson();
        // The same text written with \u escapes and \/ instead.
        body.replace("\"x\"", "\"\\u0078\\/\"");
        Submission submission;
        QString reason;
        QVERIFY2(Submission::parse(body, &submission, &reason), qPrintable(reason));
        QCOMPARE(submission.answers.size(), 1);
        const QStringList read = submission.answers.at(0).options;
        QCOMPARE(Submission::optionsDocument(submission.answers.at(0)),
            QJsonDocument(QJsonArray::fromStringList(read)).toJson(QJsonDocument::Compact));
        Submission::Answer unread;
        unread.options = read;
        QCOMPARE(Submission::optionsDocument(unread),
            QJsonDocument(QJsonArray::fromStringList(read)).toJson(QJsonDocument::Compact));
    }

    void unstorableEscapes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("escape");
        for (const char *kind : { "sqlite", "postgresql" }) {
            for (const char *escape : { "\\u0000", "\\ud800", "\\udc00", "\\uDBFF" })
                QTest::addRow("%s %s", kind, escape) << QString::fromLatin1(kind) << QByteArray(escape);
        }
    }
    void unstorableEscapes()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, escape);
        if (kind == QLatin1String("postgresql") && !m_databases.hasPostgres())
            QSKIP(qPrintable(m_databases.postgresProblem()));
        const QString where = m_databases.location(kind);
        QByteArray body = R"({"pid": 1234, "sys_type": 1, "account": "a@ESC.example", "device": "dESC",)"
                          R"( "version": "2.ESC", "other": "oESC", "stars": 3, "lang": "EnglishESC", "vip_type": 0,)"
                          R"( "xESC": ["ESC"], "data": [{"type": 1, "question": "qESC",)"
                          R"( "answer": {"options": ["ESC", "pESC"], "box_content": "bESC"}},)"
                          R"( {"type": 2, "question": "ESC", "answer": {"options": [], "box_content": "ESC"}}]})";
        body.replace("ESC", escape);
        const QString replaced(QChar(0xfffd));

        ServiceInstance service(
            where, m_databases.filePath(QStringLiteral("escapes-%1.log").arg(m_databases.count())), "esc-token");
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        const std::vector<std::pair<std::string, std::string>> auth { { "Authorization", "Bearer esc-token" } };
        for (int i = 0; i < 3; ++i)
            QCOMPARE(service.post(body).status, 200);
        QCOMPARE(service.post(sampleSubmission()).status, 200);

        const ServiceInstance::Reply report = service.get("/v2/report", auth);
        QCOMPARE(report.status, 200);
        QCOMPARE(report.json().value(QStringLiteral("count")), QJsonValue(4));
        QVERIFY2(report.body.contains(QStringLiteral("\"q%1\"").arg(replaced).toUtf8()), report.body.constData());
        QVERIFY2(
            report.body.contains(QStringLiteral("\"text\": \"p%1\"").arg(replaced).toUtf8()), report.body.constData());
        QCOMPARE(service.get("/", auth).status, 200);

        const ServiceInstance::Reply exported = service.get("/v2/export.csv", auth);
        QCOMPARE(exported.status, 200);
        QCOMPARE(exported.body.count('\n'), 5);
        for (const QString &cell : { QStringLiteral("\"a@%1.example\""), QStringLiteral("\"d%1\""),
                 QStringLiteral("\"2.%1\""), QStringLiteral("\"o%1\""), QStringLiteral("\"English%1\""),
                 QStringLiteral("\"\"box_content\"\":\"\"b%1\"\"") })
            QVERIFY2(exported.body.contains(cell.arg(replaced).toUtf8()), qPrintable(cell));
        QVERIFY(!exported.body.contains("\\u0000"));
        QVERIFY(!exported.body.toLower().contains("\\ud"));

        // The account as the user typed it, escape and all, finds the rows.
        const auto erase = [&service, &auth](const QByteArray &account) {
            httplib::Client client("127.0.0.1", service.port());
            httplib::Headers headers;
            headers.emplace(auth.front().first, auth.front().second);
            const QByteArray request = "{\"account\": \"" + account + "\"}";
            const auto answer = client.Post(
                "/v2/erasure", headers, request.constData(), std::size_t(request.size()), "application/json");
            return answer ? QString::fromStdString(std::to_string(answer->status) + " " + answer->body) : QString();
        };
        QCOMPARE(erase("a@" + escape + ".example"), QStringLiteral("200 {\"code\":1,\"deleted\":3}"));
        QCOMPARE(service.post(body).status, 200);
        QCOMPARE(erase("user@example.com"), QStringLiteral("200 {\"code\":1,\"deleted\":1}"));
        QCOMPARE(service.stop(), 0);

        // Beyond the service's own queries: the stored documents and option
        // lists read as JSON, in PostgreSQL's stricter jsonb as well.
        if (kind == QLatin1String("postgresql")) {
            PGconn *conn = PQconnectdb(where.toUtf8().constData());
            PGresult *result = PQexec(conn,
                "SELECT count(*) FROM submissions s JOIN answers a ON a.submission_id = s.id"
                " WHERE s.raw::jsonb ->> 'device' = 'd' || chr(65533)"
                " AND jsonb_typeof(a.options::jsonb) = 'array'");
            const QByteArray answer = PQresultStatus(result) == PGRES_TUPLES_OK ? QByteArray(PQgetvalue(result, 0, 0))
                                                                                : QByteArray(PQerrorMessage(conn));
            PQclear(result);
            PQfinish(conn);
            QCOMPARE(answer, QByteArray("2"));
        } else {
            const QVariantMap left = StoredData::submission(where, 5);
            QCOMPARE(left.value(QStringLiteral("device")).toString(), QStringLiteral("d") + replaced);
            QVERIFY(left.value(QStringLiteral("raw")).toString().contains(QLatin1String("\"d\\ufffd\"")));
        }

        // What retention runs, over what is left.
        const auto store = openStore(where);
        QVERIFY(store);
        QCOMPARE(store->deleteReceivedBefore(QStringLiteral("9999-01-01T00:00:00.000Z"), &error), qint64(1));
        QCOMPARE(countOf(*store), 0);
    }

    // A database where an earlier build left the escape \u0000 in an
    // option list and the stored copy: the step that replaces it makes the
    // row readable again, and an escaped backslash before "u0000" (text,
    // not the escape) stays as it is.
    void earlierEscapesRepaired()
    {
        if (!m_databases.hasPostgres())
            QSKIP(qPrintable(m_databases.postgresProblem()));
        const QString where = m_databases.location(QStringLiteral("postgresql"));
        const QByteArray body = sampleSubmission();
        {
            const auto store = openStore(where);
            QVERIFY(store);
            QCOMPARE(int(store->store(parsed(body), body, QStringLiteral("2026-01-01T00:00:00Z")).status),
                int(Status::Stored));
        }
        const auto run = [&where](const QByteArray &sql) { return runSql(where, sql); };
        // Written with '#' for the backslash, for legibility: two escapes
        // side by side, an escaped backslash before "u0000", and an escaped
        // backslash before the escape.
        const auto json = [](const char *text) { return QByteArray(text).replace('#', '\\'); };
        QCOMPARE(run("UPDATE answers SET options = '" + json(R"(["#u0000#u0000x", "##u0000", "###u0000"])")
                     + "' WHERE position = 0"),
            QByteArray("ok"));
        QCOMPARE(run("UPDATE submissions SET raw = replace(raw, '\"Test machine\"', '" + json(R"("#u0000")") + "')"),
            QByteArray("ok"));
        QVERIFY(backToStep(where, 6));
        QVERIFY(run("SELECT count(*) FROM answers, json_array_elements_text(options::json)").contains("escape"));

        const auto store = openStore(where);
        QVERIFY(store);
        QCOMPARE(store->schemaVersion(), Migrations::latest());
        QCOMPARE(
            run("SELECT options FROM answers WHERE position = 0"), json(R"(["#ufffd#ufffdx", "##u0000", "###ufffd"])"));
        QCOMPARE(run("SELECT raw::jsonb ->> 'device' FROM submissions"), QString(QChar(0xfffd)).toUtf8());
        QString error;
        QCOMPARE(store->deleteAccount(QStringLiteral("user@example.com"), &error), qint64(1));
    }

    // A database an earlier build left at one of the earlier steps, with
    // its totals and a published questionnaire: the steps after it bring
    // it up to date, the questionnaire is still served, the totals then
    // equal a full count, and a deletion takes its rows off them again. On
    // PostgreSQL the builds before step 7 left \u0000 escapes in the
    // option lists (the totals' keys held U+FFFD): the deletion must read
    // the repaired lists into the same keys.
    void earlierStepsMigrate_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("step");
        for (const char *kind : { "sqlite", "postgresql" }) {
            for (const int step : { 6, 7, 8, 9, 10, 11 })
                QTest::addRow("%s from step %d", kind, step) << QString::fromLatin1(kind) << step;
        }
    }
    void earlierStepsMigrate()
    {
        QFETCH(QString, kind);
        QFETCH(int, step);
        if (kind == QLatin1String("postgresql") && !m_databases.hasPostgres())
            QSKIP(qPrintable(m_databases.postgresProblem()));
        const bool postgres = kind == QLatin1String("postgresql");
        const QString where = m_databases.location(kind);
        const QString features = QStringLiteral("Which features do you use?");
        const QString improve = QStringLiteral("What should we improve?");
        const QString nul = QStringLiteral("no") + QChar(0xfffd) + QStringLiteral("ne");
        {
            const auto store = openStore(where);
            QVERIFY(store);
            for (int i = 0; i < 12; ++i) {
                const QString line
                    = entry(QStringLiteral("2026-05-%1T10:00:00.000Z").arg(1 + i % 4, 2, 10, QLatin1Char('0')), 1234,
                        QStringLiteral("5.%1").arg(i % 2), i % 3 ? QStringLiteral("English") : QStringLiteral("German"),
                        i % 6, i % 2 ? QStringLiteral("a@example.com") : QStringLiteral("b@example.com"),
                        QJsonArray { answer(1, features, { QStringLiteral("F%1").arg(i % 3), nul }),
                            answer(2, improve, {}, i % 4 ? QStringLiteral("text %1").arg(i) : QString()) });
                const QByteArray body = line.section(QLatin1Char(' '), 1).toUtf8();
                QCOMPARE(int(store->store(parsed(body), body, line.section(QLatin1Char(' '), 0, 0)).status),
                    int(Status::Stored));
            }
            const SubmissionStore::Result published = store->publishQuestionnaire(1234, QStringLiteral("English"),
                R"([{"type": 3, "question": "Earlier", "options": ["A"]}])",
                QStringLiteral("2026-05-01T09:00:00.000Z"));
            QCOMPARE(int(published.status), int(Status::Stored));
        }
        const QStringList current = totalsOf(where, false);
        QVERIFY(backToStep(where, step));
        if (postgres && step < 7) {
            QCOMPARE(runSql(where, "UPDATE answers SET options = replace(options, chr(65533), '\\u0000')"),
                QByteArray("ok"));
            QVERIFY(runSql(where, "SELECT options FROM answers WHERE options <> '[]' LIMIT 1").contains("\\u0000"));
        }

        const auto store = openStore(where);
        QVERIFY(store);
        QCOMPARE(store->schemaVersion(), Migrations::latest());
        QCOMPARE(totalsOf(where, false), current);
        QCOMPARE(totalsOf(where, true), current);
        QString error;
        SubmissionStore::Questionnaire served;
        QVERIFY2(store->latestQuestionnaire(1234, QStringLiteral("English"), &served, &error), qPrintable(error));
        QVERIFY(served.found);
        QCOMPARE(served.version, 1);
        QCOMPARE(served.publication, 1);
        std::vector<SubmissionStore::PublishedLanguage> published;
        QVERIFY2(store->listQuestionnaires(&published, &error), qPrintable(error));
        QCOMPARE(int(published.size()), 1);
        QCOMPARE(published.front().current, 1);
        QCOMPARE(store->withdrawQuestionnaire(
                     1234, QStringLiteral("English"), QStringLiteral("2026-05-02T09:00:00.000Z"), &error),
            qint64(1));
        QCOMPARE(store->deleteAccount(QStringLiteral("a@example.com"), &error), qint64(6));
        const QStringList after = totalsOf(where, false);
        QCOMPARE(after, totalsOf(where, true));
        QVERIFY(after != current);
        QCOMPARE(store->deleteReceivedBefore(QStringLiteral("9999-01-01T00:00:00.000Z"), &error), qint64(6));
        QCOMPARE(totalsOf(where, false), QStringList());
    }

    // The export behind the token: a header row, one row per submission
    // in id order over several pages, filtered, formulas made inert.
    void csvExport_data() { TestDatabases::addKinds(); }
    void csvExport()
    {
        QFETCH(QString, kind);
        const QString where = m_databases.location(kind);
        const int count = 1100; // more than two pages of the stream
        {
            const auto store = openStore(where);
            QVERIFY(store);
            std::vector<std::thread> threads;
            std::atomic<int> stored { 0 };
            for (int t = 0; t < 20; ++t) {
                threads.emplace_back([&, t] {
                    for (int i = t; i < count; i += 20) {
                        QJsonObject document = QJsonDocument::fromJson(sampleSubmission(i % 6)).object();
                        document.insert(
                            QStringLiteral("version"), i % 2 ? QStringLiteral("1.0") : QStringLiteral("2.0"));
                        document.insert(QStringLiteral("other"), QStringLiteral("=1+%1").arg(i));
                        const QByteArray body = QJsonDocument(document).toJson();
                        const QString at = i == 0 ? QStringLiteral("2020-05-05T00:00:00.000Z")
                                                  : QStringLiteral("2026-05-05T00:00:00.000Z");
                        stored += store->store(parsed(body), body, at).status == Status::Stored;
                    }
                });
            }
            for (std::thread &thread : threads)
                thread.join();
            QCOMPARE(stored.load(), count);
        }
        ServiceInstance service(where, m_databases.filePath(QStringLiteral("export-%1.log").arg(kind)), "export-token");
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        QCOMPARE(service.get("/v2/export.csv").status, 401);
        const std::vector<std::pair<std::string, std::string>> auth { { "Authorization", "Bearer export-token" } };
        QCOMPARE(service.get("/v2/export.csv?from=yesterday", auth).status, 400);

        const ServiceInstance::Reply all = service.get("/v2/export.csv", auth);
        QCOMPARE(all.status, 200);
        QVERIFY(all.contentType.startsWith("text/csv"));
        const QList<QByteArray> lines = all.body.split('\n');
        QCOMPARE(lines.size(), count + 2); // the header, the rows, the empty piece after the last CRLF
        QVERIFY(lines.at(0).startsWith("\"id\",\"received_at\",\"pid\""));
        QVERIFY(all.body.contains(
            "\",\"2020-05-05T00:00:00.000Z\",\"1234\",\"2.0\",\"0\",\"English\",\"user@example.com\","));
        QVERIFY(lines.at(1).contains(",\"'=1+"));
        QVERIFY(!all.body.contains(",\"=1+"));
        qint64 previous = 0;
        for (int i = 1; i <= count; ++i) {
            const qint64 id = lines.at(i).mid(1, lines.at(i).indexOf('"', 1) - 1).toLongLong();
            QVERIFY(id > previous);
            previous = id;
        }

        const ServiceInstance::Reply filtered
            = service.get("/v2/export.csv?pid=1234&version=1.0&from=2026-05-05&to=2026-05-05", auth);
        QCOMPARE(filtered.status, 200);
        QCOMPARE(filtered.body.count('\n'), 1 + count / 2);
        QCOMPARE(service.get("/v2/export.csv?pid=1234&to=2026-05-04", auth).body.count('\n'), 2);
        QCOMPARE(service.stop(), 0);
    }

    // Streamed a page at a time, the export is byte for byte what the
    // service gathered whole before, filtered or not.
    void exportAsBefore_data() { TestDatabases::addKinds(); }
    void exportAsBefore()
    {
        QFETCH(QString, kind);
        const QString where = m_databases.location(kind);
        const auto store = openStore(where);
        QVERIFY(store);
        seedExport(*store, 1234, 10);
        SubmissionStore::ExportFilter filter;
        filter.pid = 1234;
        filter.versions = QStringList { QStringLiteral("1.1") };
        filter.from = QStringLiteral("2026-04-03");
        filter.to = QStringLiteral("2026-04-21");
        const QByteArray whole = wholeExport(*store);
        const QByteArray filtered = wholeExport(*store, filter);
        QVERIFY(whole.count('\n') > 1234);
        QVERIFY(filtered.count('\n') > 100);

        ServiceInstance service(where, m_databases.filePath(QStringLiteral("stream-%1.log").arg(kind)), "export-token");
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        const std::vector<std::pair<std::string, std::string>> auth { { "Authorization", "Bearer export-token" } };
        const ServiceInstance::Reply all = service.get("/v2/export.csv", auth);
        QCOMPARE(all.status, 200);
        QCOMPARE(all.header("Transfer-Encoding"), QByteArray("chunked"));
        QVERIFY(all.body == whole);
        const ServiceInstance::Reply some
            = service.get("/v2/export.csv?pid=1234&version=1.1&from=2026-04-03&to=2026-04-20", auth);
        QCOMPARE(some.status, 200);
        QVERIFY(some.body == filtered);
        // An export with no rows is the header alone.
        QVERIFY(service.get("/v2/export.csv?pid=99", auth).body == CsvExport::header());
        // To HTTP/1.0 the body ends with the connection; HEAD gets the header alone.
        const auto readAll = [&service](const QByteArray &request) {
            RawClient client(service.port());
            client.send(request);
            QByteArray answer;
            for (QByteArray piece = client.receive(64 * 1024); !piece.isEmpty(); piece = client.receive(64 * 1024))
                answer += piece;
            return answer;
        };
        const QByteArray old = readAll("GET /v2/export.csv HTTP/1.0\r\nAuthorization: Bearer export-token\r\n\r\n");
        QVERIFY(old.startsWith("HTTP/1.1 200 "));
        QVERIFY(!old.left(old.indexOf("\r\n\r\n")).contains("Transfer-Encoding"));
        QVERIFY(old.mid(old.indexOf("\r\n\r\n") + 4) == whole);
        const QByteArray head = readAll(exportRequest("export-token").replace("GET ", "HEAD "));
        QVERIFY(head.startsWith("HTTP/1.1 200 "));
        QVERIFY(head.contains("Transfer-Encoding: chunked\r\n"));
        QVERIFY(head.endsWith("\r\n\r\n"));
        QCOMPARE(service.stop(), 0);
        QVERIFY(service.log().contains(QRegularExpression(
            QStringLiteral("\"GET /v2/export.csv\" 200 %1 [0-9.]+ms [0-9a-f]{32}\n").arg(whole.size()))));
        QVERIFY(service.log().contains(
            QRegularExpression(QStringLiteral("\"HEAD /v2/export.csv\" 200 0 [0-9.]+ms [0-9a-f]{32}\n"))));
    }

    // A client that reads slowly, for much longer than the request
    // timeout, gets the whole export as long as it keeps taking it.
    void slowReaderGetsWholeExport_data() { TestDatabases::addKinds(); }
    void slowReaderGetsWholeExport()
    {
        QFETCH(QString, kind);
        const QString where = m_databases.location(kind);
        const auto store = openStore(where);
        QVERIFY(store);
        seedExport(*store, 8000, 900);
        const QByteArray whole = wholeExport(*store);
        QVERIFY(whole.size() > 8 * 1000 * 1000); // more than the socket buffers hold

        ServiceInstance service(where, m_databases.filePath(QStringLiteral("slow-%1.log").arg(kind)), "export-token",
            { QStringLiteral("--request-timeout"), QStringLiteral("1"), QStringLiteral("--send-timeout"),
                QStringLiteral("5") });
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        RawClient client(service.port());
        QVERIFY(client.isConnected());
        QVERIFY(client.send(exportRequest("export-token")));
        // About 2.5 MB/s: some 3.5 s for the whole, where the whole answer
        // once had to be written within the request timeout of 1 s.
        QElapsedTimer clock;
        clock.start();
        QByteArray answer;
        for (;;) {
            const QByteArray piece = client.receive(16 * 1024);
            if (piece.isEmpty())
                break;
            answer += piece;
            const qint64 due = answer.size() / 2500;
            if (clock.elapsed() < due)
                std::this_thread::sleep_for(std::chrono::milliseconds(due - clock.elapsed()));
        }
        QVERIFY2(clock.elapsed() > 2000, "the client read faster than meant");
        QVERIFY(answer.startsWith("HTTP/1.1 200 "));
        const QByteArray body = dechunked(answer);
        QVERIFY2(!body.isNull(), "the answer ended early or its chunks are broken");
        QVERIFY(body == whole);
        QCOMPARE(service.stop(), 0);
        // Logged once it has all gone: its time is the whole transfer's.
        const QRegularExpression line(
            QStringLiteral("\"GET /v2/export.csv\" 200 %1 ([0-9.]+)ms [0-9a-f]{32}\n").arg(whole.size()));
        const QRegularExpressionMatch logged = line.match(service.log());
        QVERIFY2(logged.hasMatch(), qPrintable(service.log()));
        QVERIFY2(logged.captured(1).toDouble() >= 1000, qPrintable(logged.captured(0)));
    }

    // A client that stops taking the export is dropped once no piece went
    // for the send timeout; the log says how much it took and that the
    // answer was not complete.
    void stalledReaderIsDropped_data() { TestDatabases::addKinds(); }
    void stalledReaderIsDropped()
    {
        QFETCH(QString, kind);
        const QString where = m_databases.location(kind);
        const auto store = openStore(where);
        QVERIFY(store);
        seedExport(*store, 8000, 900);
        const QByteArray whole = wholeExport(*store);

        ServiceInstance service(where, m_databases.filePath(QStringLiteral("stalled-%1.log").arg(kind)), "export-token",
            { QStringLiteral("--send-timeout"), QStringLiteral("1") });
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        RawClient client(service.port());
        QVERIFY(client.isConnected());
        QVERIFY(client.send(exportRequest("export-token")));
        QVERIFY(client.receive(1000).startsWith("HTTP/1.1 200 "));
        const QRegularExpression line(
            QStringLiteral("\"GET /v2/export.csv\" 200 (\\d+) incomplete [0-9.]+ms [0-9a-f]{32}\n"));
        QTRY_VERIFY_WITH_TIMEOUT(line.match(service.log()).hasMatch(), 20000);
        const qint64 sent = line.match(service.log()).captured(1).toLongLong();
        QVERIFY2(sent > 0 && sent < whole.size(), qPrintable(QString::number(sent)));
        // What the service still had in flight reaches the client, then the end.
        qint64 received = 0;
        for (QByteArray piece = client.receive(64 * 1024); !piece.isEmpty(); piece = client.receive(64 * 1024))
            received += piece.size();
        QVERIFY(received < whole.size());
        // Others are served meanwhile and after.
        QCOMPARE(service.post(sampleSubmission()).status, 200);
        QCOMPARE(service.stop(), 0);
    }

    // A streamed answer is an answer like the others: its header names its
    // request, and once its last piece has gone it is logged once, with
    // the bytes the client took, its time and its id, and counted by route
    // and status with that same time.
    void streamedExportIsLoggedAndCounted_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("json");
        QTest::addRow("sqlite, text log") << QStringLiteral("sqlite") << false;
        QTest::addRow("sqlite, json log") << QStringLiteral("sqlite") << true;
        QTest::addRow("postgresql, text log") << QStringLiteral("postgresql") << false;
        QTest::addRow("postgresql, json log") << QStringLiteral("postgresql") << true;
    }
    void streamedExportIsLoggedAndCounted()
    {
        QFETCH(QString, kind);
        QFETCH(bool, json);
        if (kind == QLatin1String("postgresql") && !m_databases.hasPostgres())
            QSKIP(qPrintable(m_databases.postgresProblem()));
        const QString where = m_databases.location(kind);
        const auto store = openStore(where);
        QVERIFY(store);
        // Three pages: the later ones come from the workers.
        seedExport(*store, 1234, 10);
        const QByteArray whole = wholeExport(*store);

        // The JSON rows come through a trusted proxy that names the request.
        QStringList arguments;
        if (json)
            arguments << QStringLiteral("--log-format") << QStringLiteral("json") << QStringLiteral("--trusted-proxy")
                      << QStringLiteral("127.0.0.1/32");
        ServiceInstance service(where,
            m_databases.filePath(
                QStringLiteral("logged-%1-%2.log").arg(kind, json ? QStringLiteral("json") : QStringLiteral("text"))),
            "export-token", arguments);
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        const auto metric = [&service](const QString &series) {
            const ServiceInstance::Reply reply
                = service.get("/metrics", { { "Authorization", "Bearer export-token" } });
            const QRegularExpression sample(
                QLatin1Char('^') + QRegularExpression::escape(series) + QStringLiteral(" (\\S+)$"),
                QRegularExpression::MultilineOption);
            const QRegularExpressionMatch match = sample.match(QString::fromUtf8(reply.body));
            return match.hasMatch() ? match.captured(1).toDouble() : 0.0;
        };
        const QString requests
            = QStringLiteral("zrfeedback_http_requests_total{route=\"/v2/export.csv\",code=\"200\"}");
        const QString durations
            = QStringLiteral("zrfeedback_http_request_duration_seconds_count{route=\"/v2/export.csv\"}");
        const QString durationSum
            = QStringLiteral("zrfeedback_http_request_duration_seconds_sum{route=\"/v2/export.csv\"}");
        const double requestsBefore = metric(requests);
        const double durationsBefore = metric(durations);
        const double sumBefore = metric(durationSum);

        const QByteArray proxyId = "lb-export:4711";
        RawClient client(service.port());
        QVERIFY(client.isConnected());
        QByteArray request = exportRequest("export-token");
        if (json)
            request.replace("\r\n\r\n", "\r\nX-Forwarded-For: 203.0.113.9\r\nX-Request-Id: " + proxyId + "\r\n\r\n");
        QVERIFY(client.send(request));
        QByteArray answer;
        for (QByteArray piece = client.receive(64 * 1024); !piece.isEmpty(); piece = client.receive(64 * 1024))
            answer += piece;
        QVERIFY(answer.startsWith("HTTP/1.1 200 "));
        QVERIFY(dechunked(answer) == whole);
        const QRegularExpressionMatch header
            = QRegularExpression(QStringLiteral("\r\nX-Request-Id: ([^\r]+)\r\n"))
                  .match(QString::fromLatin1(answer.left(answer.indexOf("\r\n\r\n") + 2)));
        QVERIFY2(header.hasMatch(), answer.left(answer.indexOf("\r\n\r\n")).constData());
        const QString id = header.captured(1);
        if (json)
            QCOMPARE(id, QString::fromLatin1(proxyId));
        else
            QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch(), qPrintable(id));

        // The log line follows the last byte; the client saw the end first.
        double milliseconds = -1;
        const QString mark
            = json ? QStringLiteral("\"path\":\"/v2/export.csv\"") : QStringLiteral("\"GET /v2/export.csv\" ");
        const auto exportLines = [&service, &mark] {
            QStringList lines;
            for (const QString &entry : service.log().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                if (entry.contains(mark))
                    lines << entry;
            }
            return lines;
        };
        QTRY_COMPARE(exportLines().size(), 1);
        const QString logged = exportLines().constFirst();
        if (json) {
            const QJsonObject object = QJsonDocument::fromJson(logged.toUtf8()).object();
            QCOMPARE(object.value(QStringLiteral("event")).toString(), QStringLiteral("request"));
            QCOMPARE(object.value(QStringLiteral("path")).toString(), QStringLiteral("/v2/export.csv"));
            QCOMPARE(object.value(QStringLiteral("client")).toString(), QStringLiteral("203.0.113.9"));
            QCOMPARE(object.value(QStringLiteral("status")).toInt(), 200);
            QCOMPARE(qint64(object.value(QStringLiteral("bytes")).toDouble()), qint64(whole.size()));
            QCOMPARE(object.value(QStringLiteral("complete")).toBool(), true);
            QCOMPARE(object.value(QStringLiteral("request_id")).toString(), id);
            QVERIFY(object.value(QStringLiteral("duration_ms")).isDouble());
            milliseconds = object.value(QStringLiteral("duration_ms")).toDouble();
        } else {
            const QRegularExpressionMatch match
                = QRegularExpression(QStringLiteral("\"GET /v2/export.csv\" 200 (\\d+) ([0-9.]+)ms (\\S+)$"))
                      .match(logged);
            QVERIFY2(match.hasMatch(), qPrintable(logged));
            QCOMPARE(match.captured(1).toLongLong(), qint64(whole.size()));
            QCOMPARE(match.captured(3), id);
            milliseconds = match.captured(2).toDouble();
        }
        QVERIFY(milliseconds >= 0);

        QCOMPARE(metric(requests) - requestsBefore, 1.0);
        QCOMPARE(metric(durations) - durationsBefore, 1.0);
        // The same time as the log's, which rounds it to 0.1 ms.
        const double counted = (metric(durationSum) - sumBefore) * 1000;
        QVERIFY2(std::abs(counted - milliseconds) < 0.2,
            qPrintable(QStringLiteral("%1 ms counted, %2 ms logged").arg(counted).arg(milliseconds)));
        QCOMPARE(service.stop(), 0);
    }

    // A stop while an export streams: the export goes on and, if its client
    // takes it in time, ends whole; from a client that stalls it is cut
    // ahead of --shutdown-timeout. Either way the connection ends with a
    // FIN, no reset, and the service exits 0 in time.
    void stopDuringExport_data()
    {
        QTest::addColumn<bool>("stalls");
        QTest::addColumn<int>("shutdownSeconds");
        QTest::addRow("client takes it in time") << false << 30;
        QTest::addRow("client stalls") << true << 2;
    }
    void stopDuringExport()
    {
        QFETCH(bool, stalls);
        QFETCH(int, shutdownSeconds);
        const QString where = m_databases.location(QStringLiteral("sqlite"));
        QByteArray whole;
        {
            const auto store = openStore(where);
            QVERIFY(store);
            seedExport(*store, 8000, 900);
            whole = wholeExport(*store);
        }
        QVERIFY(whole.size() > 8 * 1000 * 1000); // more than the socket buffers hold

        ServiceInstance service(where, m_databases.filePath(QStringLiteral("stop-export-%1.log").arg(int(stalls))),
            "export-token",
            { QStringLiteral("--shutdown-timeout"), QString::number(shutdownSeconds), QStringLiteral("--send-timeout"),
                QStringLiteral("600") });
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        QByteArray answer;
        {
            RawClient client(service.port());
            QVERIFY(client.isConnected());
            QVERIFY(client.send(exportRequest("export-token")));
            answer = client.receive(1000);
            QVERIFY(answer.startsWith("HTTP/1.1 200 "));
            QElapsedTimer stopping;
            stopping.start();
            QCOMPARE(::kill(pid_t(service.processId()), SIGTERM), 0);
            QTRY_VERIFY(service.log().contains(QLatin1String("received SIGTERM, shutting down")));
            if (stalls) {
                QCOMPARE(service.waitForExit(), 0);
                QVERIFY2(
                    stopping.elapsed() < shutdownSeconds * 1000 + 500, qPrintable(QString::number(stopping.elapsed())));
            }
            for (QByteArray piece = client.receive(64 * 1024); !piece.isEmpty(); piece = client.receive(64 * 1024))
                answer += piece;
            QVERIFY(client.endedInOrder());
        }
        if (!stalls)
            QCOMPARE(service.waitForExit(), 0);
        const QString log = service.log();
        QVERIFY(log.contains(QLatin1String("stopped")));
        // The connection closed in order before the grace was up.
        QVERIFY2(!log.contains(QLatin1String("are cut")), qPrintable(log));
        const QByteArray body = dechunked(answer);
        if (stalls) {
            QVERIFY(body.isNull());
            QVERIFY(answer.size() < whole.size());
            QVERIFY(log.contains(QLatin1String("streamed answer cut by the stop")));
            const QRegularExpression line(
                QStringLiteral("\"GET /v2/export.csv\" 200 (\\d+) incomplete [0-9.]+ms [0-9a-f]{32}\n"));
            QVERIFY2(line.match(log).hasMatch(), qPrintable(log));
        } else {
            QVERIFY2(!body.isNull(), "the answer ended early or its chunks are broken");
            QVERIFY(body == whole);
            QVERIFY(log.contains(QRegularExpression(
                QStringLiteral("\"GET /v2/export.csv\" 200 %1 [0-9.]+ms [0-9a-f]{32}\n").arg(whole.size()))));
        }
    }

    // The export's pages after the first are read on workers: with one
    // serving thread and the database hung (SIGSTOP) while the export waits
    // for its second page, other requests are answered before that read
    // gives up and the export ends.
    void exportDuringHungServer()
    {
        if (!m_databases.hasPostgres())
            QSKIP(qPrintable(m_databases.postgresProblem()));
        const QString where = m_databases.location(QStringLiteral("postgresql"));
        // Rows of about 40 kB: twenty answers of the longest question and text.
        QJsonArray data;
        for (int i = 0; i < 20; ++i) {
            data.append(answer(2, QStringLiteral("%1 ").arg(i, 2) + QString(997, QLatin1Char('q')), {},
                QString(Submission::kMaxBoxContent, QLatin1Char('t'))));
        }
        const QString line = entry(QStringLiteral("2026-04-01T12:00:00.000Z"), 1234, QStringLiteral("1.0"),
            QStringLiteral("English"), 4, QStringLiteral("big@example.com"), data);
        const QByteArray body = line.section(QLatin1Char(' '), 1).toUtf8();
        constexpr qint64 kRowBytes = 40000;
        {
            const auto store = openStore(where);
            QVERIFY(store);
            std::atomic<int> stored { 0 };
            std::vector<std::thread> writers;
            for (int t = 0; t < 8; ++t) {
                writers.emplace_back([&] {
                    for (int i = 0; i < 75; ++i)
                        stored += store->store(parsed(body), body, line.section(QLatin1Char(' '), 0, 0)).status
                            == Status::Stored;
                });
            }
            for (std::thread &writer : writers)
                writer.join();
            QCOMPARE(stored.load(), 600);
        }
        ServiceInstance service(where, m_databases.filePath(QStringLiteral("hung-export.log")), "export-token",
            { QStringLiteral("--threads"), QStringLiteral("1") });
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        RawClient client(service.port());
        QVERIFY(client.isConnected());
        QVERIFY(client.send(exportRequest("export-token")));
        // The first page is read and far larger than the sockets hold, so
        // the second is not asked for until the client has read it.
        QByteArray head = client.receive(1000);
        QVERIFY2(head.startsWith("HTTP/1.1 200 "), head.constData());

        std::atomic<qint64> received { head.size() };
        std::atomic<bool> ended { false };
        JoinedThread reader;
        struct Resume {
            PostgresServer &server;
            ~Resume() { server.resume(); }
        } resume { m_databases.postgres() };
        m_databases.postgres().suspend();
        reader = JoinedThread([&] {
            for (QByteArray piece = client.receive(64 * 1024); !piece.isEmpty(); piece = client.receive(64 * 1024))
                received += piece.size();
            ended = true;
        });
        // All of the first page is in: the second is being read.
        QTRY_VERIFY_WITH_TIMEOUT(received >= qint64(ExportStream::kPage) * kRowBytes || ended, 30000);
        int answered = 0;
        for (int i = 0; i < 5; ++i) {
            if (service.get("/nothing").status == 404)
                ++answered;
        }
        const bool stillExporting = !ended;
        m_databases.postgres().resume();
        reader.join();
        QCOMPARE(answered, 5);
        QVERIFY(stillExporting);
        QCOMPARE(service.stop(), 0);
    }

    // A questionnaire published to one instance is served by every instance
    // on the same database, the newest version first; what the library
    // could not show is refused with the reason.
    void publishQuestionnaire_data() { TestDatabases::addKinds(); }
    void publishQuestionnaire()
    {
        QFETCH(QString, kind);
        const QString where = m_databases.location(kind);
        const QByteArray token = "publisher-token";
        const std::vector<std::pair<std::string, std::string>> auth { { "Authorization", "Bearer publisher-token" } };
        ServiceInstance first(where, m_databases.filePath(QStringLiteral("publish-a-%1.log").arg(kind)), token);
        QString error;
        QVERIFY2(first.start(&error), qPrintable(error));

        const QByteArray version1 = R"({"data": [{"type": 3, "question": "Rate us", "options": ["Good", "Bad"]}]})";
        QCOMPARE(first.put("/v2/questionnaires/4321/German", version1, {}).status, 401);
        const ServiceInstance::Reply refused = first.put("/v2/questionnaires/4321/German",
            R"({"data": [{"type": 2, "question": "Why?", "enable_textbox": 0}]})", auth);
        QCOMPARE(refused.status, 400);
        QVERIFY2(refused.json().value(QStringLiteral("message")).toString().contains(QLatin1String("data[0]")),
            refused.body.constData());
        QCOMPARE(
            first.put("/v2/questionnaires/4321/German", R"({"data": [{"type": 7, "question": "?"}]})", auth).status,
            400);
        QCOMPARE(first.get("/v2/getFeedbackConfig?pid=4321&lang=German").json().value(QStringLiteral("code")),
            QJsonValue(0));

        const ServiceInstance::Reply published = first.put("/v2/questionnaires/4321/German", version1, auth);
        QCOMPARE(published.status, 200);
        QCOMPARE(published.json().value(QStringLiteral("version")), QJsonValue(1));
        const QByteArray version2 = R"({"code": 1, "data": [{"type": 1, "question": "Was ist gut?",)"
                                    R"( "options": ["Alles"], "required": 1}]})";
        QCOMPARE(first.put("/v2/questionnaires/4321/German", version2, auth).json().value(QStringLiteral("version")),
            QJsonValue(2));

        // SQLite: a second process on the same file; PostgreSQL: an
        // instance that shares nothing with the first but the database.
        ServiceInstance second(where, m_databases.filePath(QStringLiteral("publish-b-%1.log").arg(kind)), token);
        QVERIFY2(second.start(&error), qPrintable(error));
        // One running already notices a publication within seconds.
        const QByteArray version3 = R"({"data": [{"type": 3, "question": "Noch etwas?", "options": ["Ja"]}]})";
        QCOMPARE(first.put("/v2/questionnaires/4321/German", version3, auth).json().value(QStringLiteral("version")),
            QJsonValue(3));
        const auto firstQuestion
            = [&second] { return second.get("/v2/getFeedbackConfig?pid=4321&lang=German").firstQuestion(); };
        QTRY_COMPARE_WITH_TIMEOUT(firstQuestion(), QStringLiteral("Noch etwas?"), 10000);
        QCOMPARE(first.put("/v2/questionnaires/4321/German", version2, auth).json().value(QStringLiteral("version")),
            QJsonValue(4));
        QTRY_COMPARE_WITH_TIMEOUT(firstQuestion(), QStringLiteral("Was ist gut?"), 10000);
        for (ServiceInstance *instance : { &first, &second }) {
            const QJsonObject config = instance->get("/v2/getFeedbackConfig?pid=4321&lang=German").json();
            QCOMPARE(config.value(QStringLiteral("code")), QJsonValue(1));
            const QJsonObject question = config.value(QStringLiteral("data")).toArray().at(0).toObject();
            QCOMPARE(question.value(QStringLiteral("question")), QJsonValue(QStringLiteral("Was ist gut?")));
        }
        // The folder still answers for what was never published.
        QCOMPARE(second.get("/v2/getFeedbackConfig?pid=1234&lang=English").json().value(QStringLiteral("code")),
            QJsonValue(1));
        QCOMPARE(first.stop(), 0);
        QCOMPARE(second.stop(), 0);
    }

    // The product team's view of the questionnaires: the list, a document
    // and its earlier versions read back, a withdrawal that lets the
    // folder's file serve again and keeps the versions, and the results
    // page linking to each. Behind the token; a withdrawal not with the
    // page's cookie.
    void questionnaireManagement_data() { TestDatabases::addKinds(); }
    void questionnaireManagement()
    {
        QFETCH(QString, kind);
        QTemporaryDir folder;
        QVERIFY(writeFolderQuestionnaires(folder, 4400));
        const QString where = m_databases.location(kind);
        ServiceInstance service(where, m_databases.filePath(QStringLiteral("manage-%1.log").arg(kind)), "manage-token",
            { QStringLiteral("--questionnaires"), folder.path() });
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        const std::vector<std::pair<std::string, std::string>> auth { { "Authorization", "Bearer manage-token" } };
        const std::vector<std::pair<std::string, std::string>> cookie { { "Cookie", "zrfeedback_token=manage-token" } };
        const auto publish = [&](const char *language, const QString &question) {
            const QByteArray body = QStringLiteral(R"({"data": [{"type": 3, "question": "%1", "options": ["A"]}]})")
                                        .arg(question)
                                        .toUtf8();
            return service.put("/v2/questionnaires/4400/" + std::string(language), body, auth)
                .json()
                .value(QStringLiteral("version"))
                .toInt();
        };
        const auto served = [&](const char *language) {
            return service.get("/v2/getFeedbackConfig?pid=4400&lang=" + std::string(language)).firstQuestion();
        };
        const auto entry = [&](const QString &language) {
            const ServiceInstance::Reply listed = service.get("/v2/questionnaires", auth);
            const QJsonArray all = listed.json().value(QStringLiteral("questionnaires")).toArray();
            for (const QJsonValue &item : all) {
                if (item.toObject().value(QStringLiteral("pid")).toInt() == 4400
                    && item.toObject().value(QStringLiteral("lang")).toString() == language)
                    return item.toObject();
            }
            return QJsonObject();
        };

        QCOMPARE(service.get("/v2/questionnaires").status, 401);
        QCOMPARE(service.get("/v2/questionnaires/4400/German").status, 401);
        QCOMPARE(service.remove("/v2/questionnaires/4400/German", {}).status, 401);
        QCOMPARE(service.remove("/v2/questionnaires/4400/German", cookie).status, 401);
        QCOMPARE(service.get("/v2/questionnaires/4400/.hidden", auth).status, 400);

        QJsonObject german = entry(QStringLiteral("German"));
        QCOMPARE(german.value(QStringLiteral("source")), QJsonValue(QStringLiteral("folder")));
        QCOMPARE(german.value(QStringLiteral("version")), QJsonValue(QJsonValue::Null));
        QCOMPARE(german.value(QStringLiteral("versions")), QJsonValue(0));
        QCOMPARE(service.get("/v2/questionnaires/4400/German", auth).json().value(QStringLiteral("source")),
            QJsonValue(QStringLiteral("folder")));
        // A language is described on its own, without the English fallback.
        QCOMPARE(service.get("/v2/questionnaires/4400/French", auth).status, 404);

        QCOMPARE(publish("German", QStringLiteral("Published German 1")), 1);
        QCOMPARE(publish("German", QStringLiteral("Published German 2")), 2);
        german = entry(QStringLiteral("German"));
        QCOMPARE(german.value(QStringLiteral("source")), QJsonValue(QStringLiteral("database")));
        QCOMPARE(german.value(QStringLiteral("version")), QJsonValue(2));
        QCOMPARE(german.value(QStringLiteral("versions")), QJsonValue(2));
        QCOMPARE(german.value(QStringLiteral("folder")), QJsonValue(true));
        QVERIFY(!german.value(QStringLiteral("published_at")).toString().isEmpty());
        QCOMPARE(
            entry(QStringLiteral("English")).value(QStringLiteral("source")), QJsonValue(QStringLiteral("folder")));

        const QJsonObject current = service.get("/v2/questionnaires/4400/German", cookie).json();
        QCOMPARE(current.value(QStringLiteral("version")), QJsonValue(2));
        QCOMPARE(current.value(QStringLiteral("data")).toArray().at(0).toObject().value(QStringLiteral("question")),
            QJsonValue(QStringLiteral("Published German 2")));
        const QJsonObject first = service.get("/v2/questionnaires/4400/German?version=1", auth).json();
        QCOMPARE(first.value(QStringLiteral("data")).toArray().at(0).toObject().value(QStringLiteral("question")),
            QJsonValue(QStringLiteral("Published German 1")));
        QCOMPARE(service.get("/v2/questionnaires/4400/German?version=3", auth).status, 404);
        QCOMPARE(service.get("/v2/questionnaires/4400/German?version=x", auth).status, 400);
        QCOMPARE(served("German"), QStringLiteral("Published German 2"));

        // Withdrawn: the folder's German again, the versions kept.
        const ServiceInstance::Reply withdrawn = service.remove("/v2/questionnaires/4400/German", auth);
        QCOMPARE(withdrawn.status, 200);
        QCOMPARE(withdrawn.json().value(QStringLiteral("source")), QJsonValue(QStringLiteral("folder")));
        QCOMPARE(served("German"), QStringLiteral("Folder German"));
        QCOMPARE(service.get("/v2/questionnaires/4400/German", auth).json().value(QStringLiteral("source")),
            QJsonValue(QStringLiteral("folder")));
        const QJsonObject kept = service.get("/v2/questionnaires/4400/German?version=2", auth).json();
        QCOMPARE(kept.value(QStringLiteral("version")), QJsonValue(2));
        QVERIFY(!kept.value(QStringLiteral("withdrawn_at")).toString().isEmpty());
        german = entry(QStringLiteral("German"));
        QCOMPARE(german.value(QStringLiteral("source")), QJsonValue(QStringLiteral("folder")));
        QCOMPARE(german.value(QStringLiteral("versions")), QJsonValue(2));
        QCOMPARE(service.remove("/v2/questionnaires/4400/German", auth).status, 404);
        QVERIFY2(service.log().contains(
                     QLatin1String("questionnaire 4400/German withdrawn; the folder's file serves again")),
            qPrintable(service.log()));

        // Without a file of its own, a withdrawn language falls back to
        // the folder's English, as the lookup order has it.
        QCOMPARE(publish("French", QStringLiteral("Published French")), 1);
        QCOMPARE(served("French"), QStringLiteral("Published French"));
        QCOMPARE(service.remove("/v2/questionnaires/4400/French", auth).json().value(QStringLiteral("source")),
            QJsonValue(QStringLiteral("none")));
        QCOMPARE(served("French"), QStringLiteral("Folder English"));
        QCOMPARE(entry(QStringLiteral("French")).value(QStringLiteral("source")), QJsonValue(QStringLiteral("none")));
        QCOMPARE(service.get("/v2/questionnaires/4400/French", auth).status, 404);

        // The next publication counts on from the kept versions and serves.
        QCOMPARE(publish("German", QStringLiteral("Published German 3")), 3);
        QCOMPARE(served("German"), QStringLiteral("Published German 3"));

        // The results page links each language to its document.
        const ServiceInstance::Reply page = service.get("/", cookie);
        QCOMPARE(page.status, 200);
        QVERIFY2(page.body.contains(R"(<a href="/v2/questionnaires/4400/German">German</a> (version 3))"),
            page.body.constData());
        QVERIFY(page.body.contains(R"(<a href="/v2/questionnaires/4400/English">English</a> (folder file))"));
        QVERIFY(!page.body.contains("/v2/questionnaires/4400/French"));
        QCOMPARE(service.stop(), 0);
    }

    // Questionnaires are served from memory: a withdrawal must reach the
    // instance that made it before it answers, the folder's file (or the
    // folder's English, for a language without a file) serving again at
    // once, and another instance on the same database within its next
    // look, a second or so later.
    void withdrawalServedAtOnce_data() { TestDatabases::addKinds(); }
    void withdrawalServedAtOnce()
    {
        QFETCH(QString, kind);
        QTemporaryDir folder;
        QVERIFY(writeFolderQuestionnaires(folder, 4500));
        const QString where = m_databases.location(kind);
        const QStringList arguments { QStringLiteral("--questionnaires"), folder.path() };
        ServiceInstance first(
            where, m_databases.filePath(QStringLiteral("withdraw-a-%1.log").arg(kind)), "withdraw-token", arguments);
        QString error;
        QVERIFY2(first.start(&error), qPrintable(error));
        ServiceInstance second(
            where, m_databases.filePath(QStringLiteral("withdraw-b-%1.log").arg(kind)), "withdraw-token", arguments);
        QVERIFY2(second.start(&error), qPrintable(error));
        const std::vector<std::pair<std::string, std::string>> auth { { "Authorization", "Bearer withdraw-token" } };
        const auto served = [](const ServiceInstance &instance, const char *language) {
            return instance.get("/v2/getFeedbackConfig?pid=4500&lang=" + std::string(language)).firstQuestion();
        };
        const auto publish = [&](const char *language) {
            const QByteArray body
                = QStringLiteral(R"({"data": [{"type": 3, "question": "Published %1", "options": ["A"]}]})")
                      .arg(QLatin1String(language))
                      .toUtf8();
            return first.put("/v2/questionnaires/4500/" + std::string(language), body, auth).status;
        };

        for (const char *language : { "German", "French" }) {
            QCOMPARE(publish(language), 200);
            const QString published = QStringLiteral("Published %1").arg(QLatin1String(language));
            QCOMPARE(served(first, language), published);
            QTRY_COMPARE_WITH_TIMEOUT(served(second, language), published, 5000);
        }
        // Both instances serve the folder's answer for German (its own
        // file) and French (the English file) as soon as each can know.
        const QString german = QStringLiteral("Folder German");
        const QString french = QStringLiteral("Folder English");
        QCOMPARE(first.remove("/v2/questionnaires/4500/German", auth).status, 200);
        QCOMPARE(served(first, "German"), german);
        QTRY_COMPARE_WITH_TIMEOUT(served(second, "German"), german, 5000);
        QCOMPARE(first.remove("/v2/questionnaires/4500/French", auth).status, 200);
        QCOMPARE(served(first, "French"), french);
        QTRY_COMPARE_WITH_TIMEOUT(served(second, "French"), french, 5000);
        // A withdrawal made on the other instance reaches this one too.
        QCOMPARE(publish("German"), 200);
        QTRY_COMPARE_WITH_TIMEOUT(served(second, "German"), QStringLiteral("Published German"), 5000);
        QCOMPARE(second.remove("/v2/questionnaires/4500/German", auth).status, 200);
        QCOMPARE(served(second, "German"), german);
        QTRY_COMPARE_WITH_TIMEOUT(served(first, "German"), german, 5000);
        QCOMPARE(first.stop(), 0);
        QCOMPARE(second.stop(), 0);
    }

    // Publications at once, as several instances might make them: each
    // gets a version of its own or, should it lose a race, a 409 to send
    // again; never a 500, never one version twice.
    void concurrentPublications_data() { TestDatabases::addKinds(); }
    void concurrentPublications()
    {
        QFETCH(QString, kind);
        const QString where = m_databases.location(kind);
        ServiceInstance service(
            where, m_databases.filePath(QStringLiteral("publish-many-%1.log").arg(kind)), "pub-token");
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        constexpr int kPublications = 80;
        std::vector<int> statuses(kPublications, 0);
        std::vector<int> versions(kPublications, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < kPublications; ++i) {
            threads.emplace_back([&, i] {
                const QByteArray body
                    = QStringLiteral(R"({"data": [{"type": 3, "question": "Rate %1", "options": ["Good", "Bad"]}]})")
                          .arg(i)
                          .toUtf8();
                const ServiceInstance::Reply reply
                    = service.put("/v2/questionnaires/777/English", body, { { "Authorization", "Bearer pub-token" } });
                statuses[std::size_t(i)] = reply.status;
                versions[std::size_t(i)] = reply.json().value(QStringLiteral("version")).toInt();
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QSet<int> seen;
        for (int i = 0; i < kPublications; ++i) {
            QVERIFY2(statuses[std::size_t(i)] == 200 || statuses[std::size_t(i)] == 409,
                qPrintable(QString::number(statuses[std::size_t(i)])));
            if (statuses[std::size_t(i)] == 200) {
                QVERIFY(!seen.contains(versions[std::size_t(i)]));
                seen.insert(versions[std::size_t(i)]);
            }
        }
        // The versions given out are 1 to N without a gap, the newest served.
        for (int version = 1; version <= seen.size(); ++version)
            QVERIFY(seen.contains(version));
        QVERIFY(seen.size() > 0);
        const ServiceInstance::Reply newest = service.put("/v2/questionnaires/777/English",
            R"({"data": [{"type": 3, "question": "Newest", "options": ["Good"]}]})",
            { { "Authorization", "Bearer pub-token" } });
        QCOMPARE(newest.json().value(QStringLiteral("version")), QJsonValue(seen.size() + 1));
        QCOMPARE(service.get("/v2/getFeedbackConfig?pid=777&lang=English").firstQuestion(), QStringLiteral("Newest"));
        QCOMPARE(service.stop(), 0);
    }

    // While the database is down the service answers 503, never 200, and
    // serves again once it is back, without a restart of its own.
    void serviceDuringServerRestart()
    {
        if (!m_databases.hasPostgres())
            QSKIP(qPrintable(m_databases.postgresProblem()));
        ServiceInstance service(m_databases.location(QStringLiteral("postgresql")),
            m_databases.filePath(QStringLiteral("restart.log")), "token-for-tests");
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        QCOMPARE(service.post(sampleSubmission()).status, 200);
        QVERIFY2(m_databases.postgres().stop(&error), qPrintable(error));
        QCOMPARE(service.post(sampleSubmission()).status, 503);
        QCOMPARE(service.get("/v2/report", { { "Authorization", "Bearer token-for-tests" } }).status, 503);
        QVERIFY2(m_databases.postgres().start(&error), qPrintable(error));
        QCOMPARE(service.post(sampleSubmission()).status, 200);
        const ServiceInstance::Reply report
            = service.get("/v2/report", { { "Authorization", "Bearer token-for-tests" } });
        QCOMPARE(report.status, 200);
        QCOMPARE(report.json().value(QStringLiteral("count")), QJsonValue(2));
        QCOMPARE(service.stop(), 0);
    }

    // A database that hangs (its processes stopped, connections left open)
    // holds up only the requests that need it, and those for a few seconds:
    // a submission is answered 503 with Retry-After, while requests that
    // need no database are answered meanwhile, also with a single serving
    // thread.
    // Bytes a client sent to the server on `port` and the server has not
    // read yet, over all its connections: with the server stopped, what a
    // writer has sent waits there.
    static qint64 unreadBy(int port)
    {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly))
            return -1;
        qint64 unread = 0;
        for (const QByteArray &line : table.readAll().split('\n').mid(1)) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 5 || fields.at(3) != "01")
                continue;
            if (fields.at(1).split(':').value(1).toInt(nullptr, 16) != port)
                continue;
            unread += fields.at(4).split(':').value(1).toLongLong(nullptr, 16);
        }
        return unread;
    }

    // A stop that cannot finish (a commit waits on a database that does
    // not answer) ends when --shutdown-timeout runs out: exit 1, saying
    // so, and the submission was never acknowledged.
    void stopWithAHungServer()
    {
        if (!m_databases.hasPostgres())
            QSKIP(qPrintable(m_databases.postgresProblem()));
        ServiceInstance service(m_databases.location(QStringLiteral("postgresql")),
            m_databases.filePath(QStringLiteral("hung-stop.log")), {},
            { QStringLiteral("--shutdown-timeout"), QStringLiteral("2") });
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        QCOMPARE(service.post(sampleSubmission()).status, 200);
        std::atomic<int> submitted { -1 };
        JoinedThread submitter;
        struct Resume {
            PostgresServer &server;
            ~Resume() { server.resume(); }
        } resume { m_databases.postgres() };
        const qint64 before = unreadBy(m_databases.postgres().port());
        QVERIFY(before >= 0);
        m_databases.postgres().suspend();
        submitter = JoinedThread([&] {
            httplib::Client client("127.0.0.1", service.port());
            client.set_read_timeout(30);
            const QByteArray body = sampleSubmission();
            const auto result
                = client.Post("/v2/submitFeedbackEva", body.constData(), std::size_t(body.size()), "application/json");
            submitted = result ? result->status : 0;
        });
        // The writer has sent the transaction and waits for its answer.
        QTRY_VERIFY_WITH_TIMEOUT(unreadBy(m_databases.postgres().port()) > before, 10000);
        QElapsedTimer stopping;
        stopping.start();
        const int exitCode = service.stop();
        const qint64 took = stopping.elapsed();
        submitter.join();
        qInfo("exit %d after %lld ms, answer %d", exitCode, took, submitted.load());
        QCOMPARE(exitCode, 1);
        QVERIFY2(took < 4000, qPrintable(QString::number(took)));
        QVERIFY(submitted.load() != 200);
        QVERIFY2(service.log().contains(QLatin1String("the shutdown did not finish within 2 s, exiting")),
            qPrintable(service.log()));
    }

    void serviceDuringHungServer()
    {
        if (!m_databases.hasPostgres())
            QSKIP(qPrintable(m_databases.postgresProblem()));
        ServiceInstance service(m_databases.location(QStringLiteral("postgresql")),
            m_databases.filePath(QStringLiteral("hung.log")), "token-for-tests",
            { QStringLiteral("--threads"), QStringLiteral("1") });
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        QCOMPARE(service.post(sampleSubmission()).status, 200);

        struct Resume {
            PostgresServer &server;
            ~Resume() { server.resume(); }
        } resume { m_databases.postgres() };
        m_databases.postgres().suspend();
        // Patient enough for the service's deadlines, not for a hang.
        const auto client = [&service] {
            auto made = std::make_unique<httplib::Client>("127.0.0.1", service.port());
            made->set_read_timeout(30);
            return made;
        };
        std::atomic<int> submitted { -1 };
        std::atomic<int> reported { -1 };
        std::atomic<int> configured { -1 };
        std::string retryAfter;
        std::thread submitter([&] {
            const QByteArray body = sampleSubmission();
            const auto result = client()->Post(
                "/v2/submitFeedbackEva", body.constData(), std::size_t(body.size()), "application/json");
            if (result)
                retryAfter = result->get_header_value("Retry-After");
            submitted = result ? result->status : 0;
        });
        std::thread reporter([&] {
            const auto result = client()->Get("/v2/report", { { "Authorization", "Bearer token-for-tests" } });
            reported = result ? result->status : 0;
        });
        std::thread configurer([&] {
            const auto result = client()->Get("/v2/getFeedbackConfig?pid=1234&lang=English");
            configured = result ? result->status : 0;
        });
        int answered = 0;
        for (int i = 0; i < 20; ++i) {
            if (service.get("/nothing").status == 404)
                ++answered;
        }
        const bool stillWaiting = submitted == -1 && reported == -1;
        submitter.join();
        reporter.join();
        configurer.join();
        QCOMPARE(answered, 20);
        QVERIFY(stillWaiting);
        QCOMPARE(submitted.load(), 503);
        QVERIFY(!retryAfter.empty());
        QCOMPARE(reported.load(), 503);
        // The questionnaire folder still serves.
        QCOMPARE(configured.load(), 200);

        m_databases.postgres().resume();
        QCOMPARE(service.post(sampleSubmission()).status, 200);
        QCOMPARE(service.stop(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_SubmissionStore)
#include "tst_SubmissionStore.moc"
