// Both stores through the same table of tests: an SQLite file in a
// temporary folder and a database on a PostgreSQL server of the suite's own.

#include "PostgresServer.h"
#include "ResultsReport.h"
#include "ServiceInstance.h"
#include "Submission.h"
#include "SubmissionStore.h"
#include "store/Migrations.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using Status = SubmissionStore::Status;

class tst_SubmissionStore : public QObject {
    Q_OBJECT

private:
    // A fresh, empty database of the row's kind.
    QString location(const QString &kind)
    {
        const QString name = QStringLiteral("t%1").arg(++m_databases);
        if (kind == QLatin1String("sqlite"))
            return m_dir.filePath(name + QStringLiteral(".db"));
        QString error;
        const QString uri = m_postgres.createDatabase(name, &error);
        if (uri.isEmpty())
            qWarning("%s", qPrintable(error));
        return uri;
    }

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

    void addKinds()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("sqlite") << QStringLiteral("sqlite");
        QTest::addRow("postgresql") << QStringLiteral("postgresql");
    }

    QTemporaryDir m_dir;
    PostgresServer m_postgres;
    bool m_hasPostgres = false;
    QString m_postgresProblem;
    int m_databases = 0;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_hasPostgres = m_postgres.setUp(&m_postgresProblem);
        if (!m_hasPostgres)
            qWarning("PostgreSQL rows will be skipped: %s", qPrintable(m_postgresProblem));
    }

    void init()
    {
        if (qstrcmp(QTest::currentDataTag(), "postgresql") == 0 && !m_hasPostgres)
            QSKIP(qPrintable(m_postgresProblem));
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

    void storesAndReadsBack_data() { addKinds(); }
    void storesAndReadsBack()
    {
        QFETCH(QString, kind);
        const auto store = openStore(location(kind));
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
    void textPages_data() { addKinds(); }
    void textPages()
    {
        QFETCH(QString, kind);
        const auto store = openStore(location(kind));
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

    // Reopening applies nothing twice and keeps what was stored.
    void migrationsApplyOnce_data() { addKinds(); }
    void migrationsApplyOnce()
    {
        QFETCH(QString, kind);
        const QString where = location(kind);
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

    void idempotencyKey_data() { addKinds(); }
    void idempotencyKey()
    {
        QFETCH(QString, kind);
        const auto store = openStore(location(kind));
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
    void concurrentSubmissions_data() { addKinds(); }
    void concurrentSubmissions()
    {
        QFETCH(QString, kind);
        const auto store = openStore(location(kind));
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
    void queuedBurst_data() { addKinds(); }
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
        const auto store = openStore(location(kind), 1);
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

    // The server going away answers "unavailable", never "stored", and the
    // store needs nothing but the server back to work again.
    void serverRestart()
    {
        if (!m_hasPostgres)
            QSKIP(qPrintable(m_postgresProblem));
        const auto store = openStore(location(QStringLiteral("postgresql")), 2);
        QVERIFY(store);
        const QByteArray body = sampleSubmission();
        QCOMPARE(int(store->store(parsed(body), body, QStringLiteral("t")).status), int(Status::Stored));

        QString error;
        QVERIFY2(m_postgres.stop(&error), qPrintable(error));
        const SubmissionStore::Result down = store->store(parsed(body), body, QStringLiteral("t"));
        QCOMPARE(int(down.status), int(Status::Unavailable));
        ResultsReport report;
        bool unavailable = false;
        QVERIFY(!store->fillReport(&report, &error, &unavailable));
        QVERIFY(unavailable);

        QVERIFY2(m_postgres.start(&error), qPrintable(error));
        const SubmissionStore::Result back = store->store(parsed(body), body, QStringLiteral("t"));
        QCOMPARE(int(back.status), int(Status::Stored));
        QCOMPARE(countOf(*store), 2);
    }

    // The service's answers over HTTP, on either store.
    void serviceIdempotency_data() { addKinds(); }
    void serviceIdempotency()
    {
        QFETCH(QString, kind);
        ServiceInstance service(location(kind), m_dir.filePath(QStringLiteral("service-%1.log").arg(kind)));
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
    void trend_data() { addKinds(); }
    void trend()
    {
        QFETCH(QString, kind);
        const auto store = openStore(location(kind));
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
    void deletes_data() { addKinds(); }
    void deletes()
    {
        QFETCH(QString, kind);
        const auto store = openStore(location(kind));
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

    void retentionAndErasureOverHttp_data() { addKinds(); }
    void retentionAndErasureOverHttp()
    {
        QFETCH(QString, kind);
        const QString where = location(kind);
        {
            const auto store = openStore(where);
            QVERIFY(store);
            const QByteArray body = sampleSubmission();
            QCOMPARE(int(store->store(parsed(body), body, QStringLiteral("2001-01-01T00:00:00.000Z")).status),
                int(Status::Stored));
        }
        ServiceInstance service(where, m_dir.filePath(QStringLiteral("retention-%1.log").arg(kind)), "erasure-token",
            { QStringLiteral("--retention-days"), QStringLiteral("30") });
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
        if (kind == QLatin1String("postgresql") && !m_hasPostgres)
            QSKIP(qPrintable(m_postgresProblem));
        const QString where = location(kind);
        QByteArray body = R"({"pid": 1234, "sys_type": 1, "account": "a@ESC.example", "device": "dESC",)"
                          R"( "version": "2.ESC", "other": "oESC", "stars": 3, "lang": "EnglishESC", "vip_type": 0,)"
                          R"( "xESC": ["ESC"], "data": [{"type": 1, "question": "qESC",)"
                          R"( "answer": {"options": ["ESC", "pESC"], "box_content": "bESC"}},)"
                          R"( {"type": 2, "question": "ESC", "answer": {"options": [], "box_content": "ESC"}}]})";
        body.replace("ESC", escape);
        const QString replaced(QChar(0xfffd));

        ServiceInstance service(where, m_dir.filePath(QStringLiteral("escapes-%1.log").arg(m_databases)), "esc-token");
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
        if (!m_hasPostgres)
            QSKIP(qPrintable(m_postgresProblem));
        const QString where = location(QStringLiteral("postgresql"));
        const QByteArray body = sampleSubmission();
        {
            const auto store = openStore(where);
            QVERIFY(store);
            QCOMPARE(int(store->store(parsed(body), body, QStringLiteral("2026-01-01T00:00:00Z")).status),
                int(Status::Stored));
        }
        const auto run = [&where](const QByteArray &sql) {
            PGconn *conn = PQconnectdb(where.toUtf8().constData());
            PGresult *result = PQexec(conn, sql.constData());
            QByteArray answer = PQresultStatus(result) == PGRES_TUPLES_OK ? QByteArray(PQgetvalue(result, 0, 0))
                : PQresultStatus(result) == PGRES_COMMAND_OK              ? QByteArray("ok")
                                                                          : QByteArray(PQerrorMessage(conn));
            PQclear(result);
            PQfinish(conn);
            return answer;
        };
        // Written with '#' for the backslash, for legibility: two escapes
        // side by side, an escaped backslash before "u0000", and an escaped
        // backslash before the escape.
        const auto json = [](const char *text) { return QByteArray(text).replace('#', '\\'); };
        QCOMPARE(run("UPDATE answers SET options = '" + json(R"(["#u0000#u0000x", "##u0000", "###u0000"])")
                     + "' WHERE position = 0"),
            QByteArray("ok"));
        QCOMPARE(run("UPDATE submissions SET raw = replace(raw, '\"Test machine\"', '" + json(R"("#u0000")") + "')"),
            QByteArray("ok"));
        QCOMPARE(run("DELETE FROM schema_version WHERE version = 7"), QByteArray("ok"));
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

    // The export behind the token: a header row, one row per submission
    // in id order over several pages, filtered, formulas made inert.
    void csvExport_data() { addKinds(); }
    void csvExport()
    {
        QFETCH(QString, kind);
        const QString where = location(kind);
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
        ServiceInstance service(where, m_dir.filePath(QStringLiteral("export-%1.log").arg(kind)), "export-token");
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

    // A questionnaire published to one instance is served by every instance
    // on the same database, the newest version first; what the library
    // could not show is refused with the reason.
    void publishQuestionnaire_data() { addKinds(); }
    void publishQuestionnaire()
    {
        QFETCH(QString, kind);
        const QString where = location(kind);
        const QByteArray token = "publisher-token";
        const std::vector<std::pair<std::string, std::string>> auth { { "Authorization", "Bearer publisher-token" } };
        ServiceInstance first(where, m_dir.filePath(QStringLiteral("publish-a-%1.log").arg(kind)), token);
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
        ServiceInstance second(where, m_dir.filePath(QStringLiteral("publish-b-%1.log").arg(kind)), token);
        QVERIFY2(second.start(&error), qPrintable(error));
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

    // Publications at once, as several instances might make them: each
    // gets a version of its own or, should it lose a race, a 409 to send
    // again; never a 500, never one version twice.
    void concurrentPublications_data() { addKinds(); }
    void concurrentPublications()
    {
        QFETCH(QString, kind);
        const QString where = location(kind);
        ServiceInstance service(where, m_dir.filePath(QStringLiteral("publish-many-%1.log").arg(kind)), "pub-token");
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
        QCOMPARE(service.get("/v2/getFeedbackConfig?pid=777&lang=English")
                     .json()
                     .value(QStringLiteral("data"))
                     .toArray()
                     .at(0)
                     .toObject()
                     .value(QStringLiteral("question")),
            QJsonValue(QStringLiteral("Newest")));
        QCOMPARE(service.stop(), 0);
    }

    // While the database is down the service answers 503, never 200, and
    // serves again once it is back, without a restart of its own.
    void serviceDuringServerRestart()
    {
        if (!m_hasPostgres)
            QSKIP(qPrintable(m_postgresProblem));
        ServiceInstance service(
            location(QStringLiteral("postgresql")), m_dir.filePath(QStringLiteral("restart.log")), "token-for-tests");
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        QCOMPARE(service.post(sampleSubmission()).status, 200);
        QVERIFY2(m_postgres.stop(&error), qPrintable(error));
        QCOMPARE(service.post(sampleSubmission()).status, 503);
        QCOMPARE(service.get("/v2/report", { { "Authorization", "Bearer token-for-tests" } }).status, 503);
        QVERIFY2(m_postgres.start(&error), qPrintable(error));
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
    void serviceDuringHungServer()
    {
        if (!m_hasPostgres)
            QSKIP(qPrintable(m_postgresProblem));
        ServiceInstance service(location(QStringLiteral("postgresql")), m_dir.filePath(QStringLiteral("hung.log")),
            "token-for-tests", { QStringLiteral("--threads"), QStringLiteral("1") });
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        QCOMPARE(service.post(sampleSubmission()).status, 200);

        struct Resume {
            PostgresServer &server;
            ~Resume() { server.resume(); }
        } resume { m_postgres };
        m_postgres.suspend();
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

        m_postgres.resume();
        QCOMPARE(service.post(sampleSubmission()).status, 200);
        QCOMPARE(service.stop(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_SubmissionStore)
#include "tst_SubmissionStore.moc"
