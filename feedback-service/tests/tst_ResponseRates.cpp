// Asked against answered: the review events hosts post when a dialog ends,
// counted per product, version, language and day on both stores, and the
// response rate the report and the results page make of them.
#include "ServiceInstance.h"
#include "TestDatabases.h"

#include <httplib.h>

#include <sqlite3.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Given to each service at its start and sent back by bearer(), so both sides have to use this one
// constant.
const QByteArray kToken = "rates-token-2718";

// Builds well-formed events with the four members the endpoint asks for. Rows that need a missing
// member, a wrong type or a repeated key write their JSON by hand instead.
QByteArray reviewEvent(int pid, const QString &version, const QString &lang, const QString &outcome)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("pid"), pid }, { QStringLiteral("version"), version },
                             { QStringLiteral("lang"), lang }, { QStringLiteral("outcome"), outcome } })
        .toJson(QJsonDocument::Compact);
}

std::vector<std::pair<std::string, std::string>> bearer()
{
    return { { "Authorization", "Bearer " + kToken.toStdString() } };
}

// The day is taken in UTC, not local time, and written as yyyy-MM-dd, so it can be compared as
// text with the "day" of a report entry.
QString today()
{
    return QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
}

// The "responses" entry of one product and version, or an empty object.
QJsonObject responses(const ServiceInstance &service, int pid, const QString &version, const std::string &query = {})
{
    // The query is appended as it stands and has to bring its own "?", as in "?lang=German".
    const ServiceInstance::Reply reply = service.get("/v2/report" + query, bearer());
    for (const QJsonValue &entry : reply.json().value(QLatin1String("responses")).toArray()) {
        const QJsonObject object = entry.toObject();
        if (object.value(QLatin1String("pid")).toInt() == pid
            && object.value(QLatin1String("version")).toString() == version)
            return object;
    }
    // Callers use isEmpty() on this to check that a filter has left the version out; counted()
    // would turn it into "0/0/0".
    return {};
}

// shown/submitted/closed of a counts object, for one readable comparison.
QString counted(const QJsonObject &counts)
{
    // A member that is absent reads as 0, so the text has three numbers whatever the object holds.
    return QStringLiteral("%1/%2/%3")
        .arg(counts.value(QLatin1String("shown")).toInt())
        .arg(counts.value(QLatin1String("submitted")).toInt())
        .arg(counts.value(QLatin1String("closed")).toInt());
}

} // namespace

// Each test starts its own services over a location from m_databases and stops them itself,
// checking for exit code 0. Tests with a "kind" column run once per kind of database.
class tst_ResponseRates : public QObject {
    Q_OBJECT

    TestDatabases m_databases { QStringLiteral("r") };
    // Numbers the log files, so a service restarted over the same database writes to a new log and
    // its messages can be told from those of the run before.
    int m_services = 0;

    // The arguments are extra command line options for the service; the retention test uses them
    // to pass --retention-days.
    std::unique_ptr<ServiceInstance> start(const QString &where, const QStringList &arguments = {})
    {
        return m_databases.startService(where, QStringLiteral("service-%1.log").arg(++m_services), kToken, arguments);
    }

private slots:
    void initTestCase() { QVERIFY(m_databases.setUp()); }

    // Runs ahead of each data row. Skipping here keeps the test body from running for a row whose
    // database can't be used, while the other rows still run.
    void init()
    {
        if (m_databases.skipsRow())
            QSKIP(qPrintable(m_databases.postgresProblem()));
    }

    // Shown, submitted and closed per version and language, the rate, the
    // day; kept as running totals across a restart over the same database.
    void countsAndRate_data() { TestDatabases::addKinds(); }
    void countsAndRate()
    {
        QFETCH(QString, kind);
        // Taken once and used for both starts below; the restart has to open the same database to
        // find the earlier totals.
        const QString where = m_databases.location(kind);
        {
            const auto service = start(where);
            QVERIFY(service);
            // No event says "shown": that figure is the sum of the two outcomes. Version 2.1 gets
            // 3 submitted and 1 closed in English and 2 closed in German, so 6 shown, 3 submitted,
            // 3 closed and a rate of 3 / 6 = 0.5. Version 2.0 and product 77 are there to show
            // that totals don't mix.
            const struct {
                int pid;
                const char *version;
                const char *lang;
                const char *outcome;
                int times;
            } posted[] = {
                { 1234, "2.1", "English", "submitted", 3 },
                { 1234, "2.1", "English", "closed", 1 },
                { 1234, "2.1", "German", "closed", 2 },
                { 1234, "2.0", "English", "submitted", 1 },
                { 77, "1.0", "Arabic", "closed", 1 },
            };
            for (const auto &entry : posted) {
                // Each count is posted as that many separate requests, as an event stands for one
                // dialog.
                for (int i = 0; i < entry.times; ++i) {
                    const ServiceInstance::Reply reply
                        = service->post(reviewEvent(entry.pid, QString::fromLatin1(entry.version),
                                            QString::fromLatin1(entry.lang), QString::fromLatin1(entry.outcome)),
                            "application/json", "/v2/reviewEvent");
                    QCOMPARE(reply.status, 200);
                    QCOMPARE(reply.json().value(QLatin1String("message")).toString(), QStringLiteral("counted"));
                }
            }

            const QJsonObject current = responses(*service, 1234, QStringLiteral("2.1"));
            QCOMPARE(counted(current), QStringLiteral("6/3/3"));
            QCOMPARE(current.value(QLatin1String("response_rate")).toDouble(), 0.5);
            const QJsonArray languages = current.value(QLatin1String("languages")).toArray();
            QCOMPARE(languages.size(), 2);
            // The order of the languages is checked too: English with its 4 dialogs comes first,
            // and the 2/0/2 at index 1 can only be German.
            QCOMPARE(languages.at(0).toObject().value(QLatin1String("lang")).toString(), QStringLiteral("English"));
            QCOMPARE(counted(languages.at(0).toObject()), QStringLiteral("4/3/1"));
            QCOMPARE(counted(languages.at(1).toObject()), QStringLiteral("2/0/2"));
            const QJsonArray days = current.value(QLatin1String("days")).toArray();
            // The two languages share one day entry, which therefore repeats the version's own
            // 6/3/3.
            QCOMPARE(days.size(), 1);
            QCOMPARE(days.at(0).toObject().value(QLatin1String("day")).toString(), today());
            QCOMPARE(counted(days.at(0).toObject()), QStringLiteral("6/3/3"));
            QCOMPARE(counted(responses(*service, 1234, QStringLiteral("2.0"))), QStringLiteral("1/1/0"));
            QCOMPARE(
                responses(*service, 77, QStringLiteral("1.0")).value(QLatin1String("response_rate")).toDouble(), 0.0);
            // Events are no submissions.
            QCOMPARE(service->get("/v2/report", bearer()).json().value(QLatin1String("count")).toInt(), 0);

            // The filters narrow the rates as every other figure: a range
            // without today counts none of today's dialogs, a range around
            // it all, a language its own.
            const QDate now = QDateTime::currentDateTimeUtc().date();
            // The same date serves as both ends, which makes a range of one day, 40 days back. The
            // version must then be absent from the report, not listed with zeros.
            const std::string past = now.addDays(-40).toString(Qt::ISODate).toStdString();
            QVERIFY(responses(*service, 1234, QStringLiteral("2.1"), "?from=" + past + "&to=" + past).isEmpty());
            // A day of margin on either side also keeps the events in range if midnight UTC passes
            // between posting them and taking the date.
            const std::string around = "?from=" + now.addDays(-1).toString(Qt::ISODate).toStdString()
                + "&to=" + now.addDays(1).toString(Qt::ISODate).toStdString();
            const QJsonObject ranged = responses(*service, 1234, QStringLiteral("2.1"), around);
            QCOMPARE(counted(ranged), QStringLiteral("6/3/3"));
            QCOMPARE(ranged.value(QLatin1String("days")).toArray().size(), 1);
            // The language filter reaches into the nested lists as well: a single language is
            // left, and the day's figures drop from 6/3/3 to the German 2/0/2.
            const QJsonObject german = responses(*service, 1234, QStringLiteral("2.1"), "?lang=German");
            QCOMPARE(counted(german), QStringLiteral("2/0/2"));
            QCOMPARE(german.value(QLatin1String("languages")).toArray().size(), 1);
            QCOMPARE(counted(german.value(QLatin1String("days")).toArray().at(0).toObject()), QStringLiteral("2/0/2"));
            // Version 2.1 does have counts, so an empty result here comes from the version filter
            // alone.
            QVERIFY(responses(*service, 1234, QStringLiteral("2.1"), "?version=2.0").isEmpty());
            // The first service has to be down before the next one opens the same database; the
            // exit code confirms that it ended in order.
            QCOMPARE(service->stop(), 0);
        }
        const auto again = start(where);
        QVERIFY(again);
        // One more German submission takes 6/3/3 to 7/4/3. Had the totals begun anew after the
        // restart, the report would say 1/1/0.
        QCOMPARE(
            again
                ->post(reviewEvent(1234, QStringLiteral("2.1"), QStringLiteral("German"), QStringLiteral("submitted")),
                    "application/json", "/v2/reviewEvent")
                .status,
            200);
        QCOMPARE(counted(responses(*again, 1234, QStringLiteral("2.1"))), QStringLiteral("7/4/3"));

        // The page: the version's row with its rate, the languages, the trend.
        const ServiceInstance::Reply page = again->get("/", bearer());
        QCOMPARE(page.status, 200);
        const QString html = QString::fromUtf8(page.body);
        // By default "." doesn't match a line break, so this holds only while the page writes a
        // version's row on a single line. The rate is rounded to a whole percent: 4 of 7 is 57.14,
        // shown as 57%.
        const QRegularExpression row(QStringLiteral(
            "<tr data-pid=\"1234\" data-version=\"2\\.1\">.*?<td class=\"count\">7</td><td class=\"count\">4</td>"
            "<td class=\"count\">3</td><td class=\"count rate\">57%</td></tr>"));
        QVERIFY2(row.match(html).hasMatch(), qPrintable(html));
        // After the restart German stands at 1 submitted of 3, since the new event joined the 2
        // closed ones; English is unchanged at 3 of 4.
        QVERIFY2(html.contains(QStringLiteral("English 3 of 4 (75%) &middot; German 1 of 3 (33%)")), qPrintable(html));
        // The sentence is matched in two pieces because the dates between them depend on the day
        // of the run.
        QVERIFY2(html.contains(QStringLiteral("Response rate per day of product 1234 version 2.1 from "))
                && html.contains(QStringLiteral(": 4 of 7 dialogs shown were submitted (57%).")),
            qPrintable(html));
        QCOMPARE(again->stop(), 0);
    }

    // Hosts post from many processes at once: every event counts, none is
    // lost to another writer's update of the same total.
    void concurrentEventsAddUp_data() { TestDatabases::addKinds(); }
    void concurrentEventsAddUp()
    {
        QFETCH(QString, kind);
        const auto service = start(m_databases.location(kind));
        QVERIFY(service);
        // 8 clients with 25 events each make 200 dialogs, the sum that the checks at the end
        // expect.
        constexpr int kClients = 8;
        constexpr int kEach = 25;
        std::atomic<int> failed { 0 };
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            // The client number is captured by value because the loop goes on changing it. The
            // service and the counter are captured by reference, which is sound because both
            // outlive the join below.
            clients.emplace_back([&service, &failed, c] {
                httplib::Client client("127.0.0.1", service->port());
                // Events that wait their turn behind other writers may take a while to be
                // answered; the long timeout keeps such a wait from being counted as a failure.
                client.set_read_timeout(30, 0);
                for (int i = 0; i < kEach; ++i) {
                    // The outcomes alternate, and odd clients start with "submitted". An even
                    // client sends 12 of them and an odd one 13, so 4 * 12 + 4 * 13 = 100, half of
                    // the 200. Changing either constant needs a fresh look at this sum.
                    const QByteArray body = reviewEvent(5, QStringLiteral("3.0"), QStringLiteral("English"),
                        (c + i) % 2 ? QStringLiteral("submitted") : QStringLiteral("closed"));
                    const auto answer = client.Post(
                        "/v2/reviewEvent", body.constData(), std::size_t(body.size()), "application/json");
                    // A request without an answer has no status to read, so that is tested first.
                    // Failures go into an atomic counter and are asserted on the test's own
                    // thread, since a failed QCOMPARE in here would merely return from the lambda.
                    if (!answer || answer->status != 200)
                        ++failed;
                }
            });
        }
        // The join has to come before the first check: a failing QCOMPARE returns from the test,
        // and destroying a thread that is still joinable ends the process.
        for (std::thread &client : clients)
            client.join();
        // Checked ahead of the totals, so that a request that failed outright isn't mistaken for
        // an update lost in the database.
        QCOMPARE(failed.load(), 0);
        const QJsonObject totals = responses(*service, 5, QStringLiteral("3.0"));
        QCOMPARE(totals.value(QLatin1String("shown")).toInt(), kClients * kEach);
        // The outcomes are added up separately because "shown" could be right while an event went
        // to the wrong outcome or to neither.
        QCOMPARE(totals.value(QLatin1String("submitted")).toInt() + totals.value(QLatin1String("closed")).toInt(),
            kClients * kEach);
        QCOMPARE(totals.value(QLatin1String("submitted")).toInt(), kClients * kEach / 2);
        QCOMPARE(service->stop(), 0);
    }

    // What a submission's post is held to: strict JSON, each member's type
    // and bound, the body limit; nothing of a refused body is counted.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("reason");

        const QByteArray json = "application/json";
        QTest::addRow("not JSON") << QByteArray("{\"pid\": 1,") << json << QStringLiteral("body is not valid JSON");
        // Written as text because a QJsonObject can't hold the same key twice.
        QTest::addRow("a key twice") << QByteArray(
            R"({"pid": 1, "pid": 2, "version": "1", "lang": "English", "outcome": "closed"})")
                                     << json << QStringLiteral("body is not valid JSON");
        QTest::addRow("an array") << QByteArray("[]") << json << QStringLiteral("body must be a JSON object");
        QTest::addRow("no pid") << QByteArray(R"({"version": "1", "lang": "English", "outcome": "closed"})") << json
                                << QStringLiteral("\"pid\" is missing");
        QTest::addRow("pid not whole") << QByteArray(
            R"({"pid": 1.5, "version": "1", "lang": "English", "outcome": "closed"})")
                                       << json << QStringLiteral("\"pid\" must be an integer");
        QTest::addRow("pid a string") << QByteArray(
            R"({"pid": "1", "version": "1", "lang": "English", "outcome": "closed"})")
                                      << json << QStringLiteral("\"pid\" must be an integer");
        // 101 characters, one above the bound; the language row below does the same with 65
        // against 64.
        QTest::addRow("version too long")
            << reviewEvent(1, QString(101, QLatin1Char('9')), QStringLiteral("English"), QStringLiteral("closed"))
            << json << QStringLiteral("\"version\" is longer than 100 characters");
        QTest::addRow("language too long")
            << reviewEvent(1, QStringLiteral("1"), QString(65, QLatin1Char('x')), QStringLiteral("closed")) << json
            << QStringLiteral("\"lang\" is longer than 64 characters");
        // A null is a member that is present with the wrong type, so the reason differs from the
        // "is missing" of an absent one.
        QTest::addRow("language not a string")
            << QByteArray(R"({"pid": 1, "version": "1", "lang": null, "outcome": "closed"})") << json
            << QStringLiteral("\"lang\" must be a string");
        QTest::addRow("unknown outcome") << reviewEvent(
            1, QStringLiteral("1"), QStringLiteral("English"), QStringLiteral("ignored"))
                                         << json << QStringLiteral("\"outcome\" must be \"submitted\" or \"closed\"");
        QTest::addRow("no outcome") << QByteArray(R"({"pid": 1, "version": "1", "lang": "English"})") << json
                                    << QStringLiteral("\"outcome\" is missing");
        // The body is a good event, so the content type is the one thing left to refuse.
        QTest::addRow("not declared as JSON")
            << reviewEvent(1, QStringLiteral("1"), QStringLiteral("English"), QStringLiteral("closed"))
            << QByteArray("text/plain") << QStringLiteral("Content-Type must be application/json");
        // 70 * 1024 is 71680 bytes of padding, past the 65536 allowed. The padding sits in a
        // member that the endpoint would otherwise ignore, so size alone decides.
        QTest::addRow("larger than a submission may be")
            << QByteArray(
                   "{\"pid\": 1, \"version\": \"1\", \"lang\": \"English\", \"outcome\": \"closed\", \"pad\": \"")
                + QByteArray(70 * 1024, 'x') + QByteArray("\"}")
            << json << QStringLiteral("body is larger than 65536 bytes");
    }
    void refused()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, reason);
        // Each row needs a database without counts: the accepted event at its end would otherwise
        // turn up in the next row's report. One kind is enough here, as the bodies are to be
        // turned away before anything is counted.
        const auto service = start(m_databases.location(QStringLiteral("sqlite")));
        QVERIFY(service);
        const ServiceInstance::Reply reply = service->post(body, contentType.toStdString(), "/v2/reviewEvent");
        QCOMPARE(reply.status, 400);
        const QString message = reply.json().value(QLatin1String("message")).toString();
        // Compares just the beginning, which leaves the service free to add details after the
        // reason.
        QVERIFY2(message.startsWith(reason), qPrintable(message));
        // A refused event must not leave an entry behind, not even one with zeros.
        QCOMPARE(service->get("/v2/report", bearer()).json().value(QLatin1String("responses")).toArray().size(), 0);
        // Members it does not name are ignored, as a submission's are.
        QCOMPARE(service
                     ->post(R"({"pid": 1, "version": "1", "lang": "English", "outcome": "closed", "later": [1]})",
                         "application/json", "/v2/reviewEvent")
                     .status,
            200);
        QCOMPARE(service->stop(), 0);
    }

    // The counts hold no identifier: erasing an account's submissions and
    // deleting old ones by retention leave them as they are.
    void erasureAndRetentionLeaveCounts_data() { TestDatabases::addKinds(); }
    void erasureAndRetentionLeaveCounts()
    {
        QFETCH(QString, kind);
        const QString where = m_databases.location(kind);
        {
            const auto service = start(where);
            QVERIFY(service);
            // Puts one submission next to one review event, so the steps below can show the first
            // disappearing while the second stays.
            QCOMPARE(service->post(sampleSubmission()).status, 200);
            QCOMPARE(service
                         ->post(reviewEvent(1234, QStringLiteral("2.1.0.7"), QStringLiteral("English"),
                                    QStringLiteral("submitted")),
                             "application/json", "/v2/reviewEvent")
                         .status,
                200);
            httplib::Client client("127.0.0.1", service->port());
            const std::string erasure = R"({"account": "user@example.com"})";
            const auto erased = client.Post(
                "/v2/erasure", { { "Authorization", "Bearer " + kToken.toStdString() } }, erasure, "application/json");
            // Makes sure there is a response at all before its status and body are read.
            QVERIFY(erased);
            QCOMPARE(erased->status, 200);
            // Exactly one deletion: it proves that the erasure found the submission, without which
            // the unchanged counts below would say nothing.
            QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(erased->body))
                         .object()
                         .value(QLatin1String("deleted"))
                         .toInt(),
                1);
            QCOMPARE(service->get("/v2/report", bearer()).json().value(QLatin1String("count")).toInt(), 0);
            QCOMPARE(counted(responses(*service, 1234, QStringLiteral("2.1.0.7"))), QStringLiteral("1/1/0"));
            QCOMPARE(service->stop(), 0);
        }
        // The retention part ages its submission by opening the database file directly, which
        // works for SQLite alone.
        if (kind != QLatin1String("sqlite"))
            return;
        // A submission from long ago goes with the retention's first run.
        {
            // The erasure removed the first submission, so retention needs a new one to delete. No
            // second event is posted: the 1/1/0 expected at the end still comes from the first
            // service.
            const auto service = start(where);
            QVERIFY(service);
            QCOMPARE(service->post(sampleSubmission()).status, 200);
            // The service is stopped before the file is edited from outside, so the two don't work
            // on the database at the same time.
            QCOMPARE(service->stop(), 0);
        }
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(where.toUtf8().constData(), &db), SQLITE_OK);
        // Without a WHERE clause this ages every submission; just the one posted above is left. A
        // date in 2000 lies well before any cutoff that 30 days can give.
        QCOMPARE(sqlite3_exec(
                     db, "UPDATE submissions SET received_at = '2000-01-01T00:00:00.000Z'", nullptr, nullptr, nullptr),
            SQLITE_OK);
        // Closed again before the next service starts, so the test holds no handle on the file
        // while that service works with it.
        sqlite3_close(db);
        const auto service = start(where, { QStringLiteral("--retention-days"), QStringLiteral("30") });
        QVERIFY(service);
        // Retention does its work while the service is already running, so the log is polled for
        // up to 30 seconds. The counts are read after this message; read earlier, they would prove
        // nothing about the deletion.
        QTRY_VERIFY_WITH_TIMEOUT(service->log().contains(QStringLiteral("retention: deleted 1 submissions")), 30000);
        QCOMPARE(counted(responses(*service, 1234, QStringLiteral("2.1.0.7"))), QStringLiteral("1/1/0"));
        QCOMPARE(service->stop(), 0);
    }
};

// A core application without a display is enough here, as the test deals with HTTP, databases and
// text but no widgets.
QTEST_GUILESS_MAIN(tst_ResponseRates)
#include "tst_ResponseRates.moc"
