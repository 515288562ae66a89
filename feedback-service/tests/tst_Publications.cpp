// Publications of several languages at once, whom each is served to, and
// the report that counts a question asked in several languages once: on an
// SQLite file and on a PostgreSQL server of the suite's own, through the
// running service.

#include "CommonData/ReviewConstants.h"
#include "PublicationIndex.h"
#include "ResultsReport.h"
#include "ServiceInstance.h"
#include "TestDatabases.h"
#include "SubmissionStore.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <httplib.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// startService gives this token to the services, and kAuth and kCookie below spell the same text
// out again. The three have to change together, or requests that should pass come back as 401.
const QByteArray kToken = "publications-token";
// Opens publishing, withdrawing and reading alike.
const Headers kAuth { { "Authorization", "Bearer publications-token" } };
// Opens the reads: the results page, the list of publications, one stored document and the limits.
// A PUT that carries the cookie alone is expected to fail with 401.
const Headers kCookie { { "Cookie", "zrfeedback_token=publications-token" } };

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// One question that offers options, as it stands in the "data" array of a publication. Type 3 is
// the default; in mappingAtTheEdges a type 1 question with the same kind of options stands for a
// different kind of question.
QJsonObject choice(const QString &question, const QStringList &options, int type = 3)
{
    return QJsonObject { { QStringLiteral("type"), type }, { QStringLiteral("question"), question },
        { QStringLiteral("options"), QJsonArray::fromStringList(options) } };
}

// A question without options whose answer is text: answers to it leave "options" empty and carry
// their words in "box_content".
QJsonObject freeText(const QString &question)
{
    return QJsonObject { { QStringLiteral("type"), 2 }, { QStringLiteral("question"), question },
        { QStringLiteral("enable_textbox"), 1 } };
}

// The shape one language has everywhere: the whole body of a PUT to a product and language, or one
// member of "languages" in a PUT to the product alone. For the first form callers insert
// "targeting" beside "data".
QJsonObject document(const QJsonArray &questions)
{
    return QJsonObject { { QStringLiteral("data"), questions } };
}

// A submission in one language, answering (type, question, chosen options, text) rows.
QByteArray submission(int pid, const QString &lang, const QJsonArray &answers)
{
    // Product, language and answers vary and the rest is fixed. The one host version keeps a
    // product's submissions under a single version of the report, which is why the report tests
    // can read versions.at(0).
    return json(QJsonObject { { QStringLiteral("pid"), pid }, { QStringLiteral("sys_type"), 1 },
        { QStringLiteral("account"), QString() }, { QStringLiteral("device"), QStringLiteral("Test machine") },
        { QStringLiteral("version"), QStringLiteral("2.5.0.1") }, { QStringLiteral("other"), QString() },
        { QStringLiteral("stars"), 4 }, { QStringLiteral("lang"), lang }, { QStringLiteral("vip_type"), 0 },
        { QStringLiteral("data"), answers } });
}

// The reverse of choice() and freeText(): it repeats the type and the question's words, because a
// submission identifies a question by these and not by a publication or a position.
QJsonObject answer(int type, const QString &question, const QStringList &options, const QString &text = {})
{
    return QJsonObject { { QStringLiteral("type"), type }, { QStringLiteral("question"), question },
        { QStringLiteral("answer"),
            QJsonObject { { QStringLiteral("options"), QJsonArray::fromStringList(options) },
                { QStringLiteral("box_content"), text } } } };
}

// Runs statements on the database behind a location, beside any service.
QByteArray execute(const QString &where, const QByteArray &sql)
{
    // The location itself tells which library to use, so the tests pass the same string here and
    // to the service. Either branch returns "ok" or the database's own message, which QCOMPARE
    // then prints.
    if (SubmissionStore::isPostgresLocation(where)) {
        PGconn *conn = PQconnectdb(where.toUtf8().constData());
        // PQexec sends all the statements at once, and without a BEGIN of their own the server
        // runs them as one transaction: if one fails, none of them takes effect. A failed
        // connection needs no check of its own, since PQresultStatus reports a null result as a
        // fatal error.
        PGresult *result = PQexec(conn, sql.constData());
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
        // The message belongs to the connection, so it is copied into the QByteArray before
        // PQfinish frees it.
        QByteArray answer = ok ? QByteArray("ok") : QByteArray(PQerrorMessage(conn));
        PQclear(result);
        PQfinish(conn);
        return answer;
    }
    sqlite3 *db = nullptr;
    // Without the CREATE flag a wrong path is an error here and does not leave a new, empty
    // database behind.
    sqlite3_open_v2(where.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // Waits up to 5 seconds for a lock another connection holds; without it the first statement
    // that meets one fails at once with a busy error.
    sqlite3_busy_timeout(db, 5000);
    char *message = nullptr;
    QByteArray answer = "ok";
    // sqlite3_exec runs the statements one after another and stops at the first that fails. Those
    // before it stay in effect, unlike in the PostgreSQL branch, where they are undone. The
    // message is SQLite's own allocation, hence sqlite3_free, which accepts null.
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message) != SQLITE_OK)
        answer = message ? QByteArray(message) : QByteArray("error");
    sqlite3_free(message);
    sqlite3_close(db);
    return answer;
}

// A reply without a "data" array gives an empty array too, so an error looks like an empty
// questionnaire here. Tests that must tell them apart compare the status or the whole body.
QJsonArray questionsOf(const ServiceInstance::Reply &reply)
{
    return reply.json().value(QStringLiteral("data")).toArray();
}

QString firstQuestion(const ServiceInstance &service, int pid, const char *lang, const char *version = "2.5.0.1")
{
    return questionsOf(service.get("/v2/getFeedbackConfig?pid=" + std::to_string(pid)
                           + "&sys_type=1&lang=" + std::string(lang) + "&version=" + std::string(version)))
        .at(0)
        .toObject()
        .value(QStringLiteral("question"))
        .toString();
}

QString findChromium()
{
    // The fixed path comes first, then the search path. An empty result is no failure: it leads to
    // a skip of the layout check.
    if (QFileInfo(QStringLiteral("/usr/bin/chromium")).isExecutable())
        return QStringLiteral("/usr/bin/chromium");
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

// Laid out in a frame 320 CSS pixels wide, the page reports what reaches
// past its width and the smallest text of the tables by language, the
// splits under the options and the publications' rules.
const char *const kLanguagesProbe = R"js(<script>
(function () {
    var root = document.documentElement;
    var texts = [].slice.call(document.querySelectorAll(
        'table.languages caption, table.languages th, table.languages td, .split, .publications li'));
    var smallest = texts.reduce(function (least, element) {
        return Math.min(least, parseFloat(getComputedStyle(element).fontSize));
    }, 1000);
    var past = [].slice.call(document.querySelectorAll('table, .split, .publications li')).filter(function (element) {
        return element.getBoundingClientRect().right > root.clientWidth + 0.5;
    }).length;
    parent.document.getElementById('measure').textContent = JSON.stringify({
        viewport: innerWidth, scrollWidth: root.scrollWidth, texts: texts.length, smallest: smallest, past: past
    });
})();
</script>)js";

} // namespace

// Qt Test runs the slots in the order they are declared, each once per row of its _data function.
// Several tests use one shared service, so every test keeps to product numbers of its own: 7100,
// 7201 and up, 7300, 7401 and 7402, 7500, 7600 and 7601, 7700. A new test needs a number outside
// these, or publication numbers and reports mix.
class tst_Publications : public QObject {
    Q_OBJECT

private:
    // The name becomes the log file's name, so two services in one row and the rows for the two
    // stores need different ones. Tests that own a service check the pointer and stop the service
    // themselves.
    std::unique_ptr<ServiceInstance> startService(const QString &where, const QString &name)
    {
        return m_databases.startService(where, name + QStringLiteral(".log"), kToken);
    }

    // The service the tables of targeting rows share, one product per row.
    ServiceInstance &shared()
    {
        // Started at the first call, so a run of other tests alone starts no shared service. The
        // rows all go to this one process and its SQLite file, and what one row publishes is still
        // there for the next.
        if (!m_shared)
            m_shared = startService(m_databases.location(QStringLiteral("sqlite")), QStringLiteral("shared"));
        return *m_shared;
    }

    // The page in headless chromium at 320 CSS pixels; the measures, or
    // empty with the reason.
    QJsonObject narrowPage(const QByteArray &body, QString *error)
    {
        // Works in four steps: put the probe into the page, wrap the page in a frame inside a
        // second document, let chromium print that document once it is loaded, and read the
        // measures out of the element the probe wrote to.
        QString page = QString::fromUtf8(body);
        // The script goes to the end of the body because it measures the moment it is parsed;
        // further up, the tables would not exist yet. It also has to be in place before the
        // escaping below, which covers page and probe together.
        page.replace(QLatin1String("</body>"), QString::fromLatin1(kLanguagesProbe) + QLatin1String("</body>"));
        // The page becomes the value of the quoted srcdoc attribute. Ampersands are escaped first:
        // the other way round, the ampersand that the escape for a quote brings with it would be
        // escaped again, and the frame would show the escape in place of the quote.
        page.replace(QLatin1Char('&'), QLatin1String("&amp;"));
        page.replace(QLatin1Char('"'), QLatin1String("&quot;"));
        const QString file = m_databases.filePath(QStringLiteral("languages-320.html"));
        QFile out(file);
        // WriteOnly truncates, so a file left by an earlier call is replaced whole.
        if (!out.open(QIODevice::WriteOnly)) {
            *error = out.errorString();
            return {};
        }
        // The frame fixes the layout width at 320 pixels whatever size the browser window has. A
        // srcdoc frame shares its parent's origin, which is what allows the probe to write into
        // the "measure" element outside the frame.
        out.write(QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>320</title>"
                                 "</head><body style=\"margin:0\"><iframe title=\"results\" style=\"display:block;"
                                 "border:0;width:320px;height:4000px\" srcdoc=\"%1\"></iframe><pre id=\"measure\">"
                                 "</pre></body></html>\n")
                      .arg(page)
                      .toUtf8());
        out.close();
        QProcess browser;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // What the browser keeps under its home then lands in the suite's directory, not in that
        // of the user who runs the tests. initTestCase has created the directory.
        environment.insert(QStringLiteral("HOME"), m_databases.filePath(QStringLiteral("home")));
        browser.setProcessEnvironment(environment);
        // A profile of its own keeps this browser apart from one already running. The file's
        // address is fully encoded, so a space or another special character in the path still
        // gives one valid argument.
        browser.start(m_chromium,
            { QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                QStringLiteral("--no-first-run"), QStringLiteral("--disable-extensions"),
                QStringLiteral("--user-data-dir=%1").arg(m_databases.filePath(QStringLiteral("profile"))),
                QStringLiteral("--dump-dom"), QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded) });
        // Covers three cases: chromium did not start, was not done within 180 seconds, or ended
        // with an error. The kill and the second wait leave no process behind, and the last 2000
        // bytes of its error output become the reason.
        if (!browser.waitForFinished(180000) || browser.exitCode() != 0) {
            browser.kill();
            browser.waitForFinished();
            *error = QStringLiteral("chromium failed: %1")
                         .arg(QString::fromUtf8(browser.readAllStandardError().right(2000)));
            return {};
        }
        const QString dom = QString::fromUtf8(browser.readAllStandardOutput());
        // Takes what stands between the opening and closing tags of the "measure" element. If the
        // probe did not run, the element is still empty, and the start of the printed document is
        // handed out as the reason.
        const QString measured
            = dom.section(QLatin1String("<pre id=\"measure\">"), 1).section(QLatin1String("</pre>"), 0, 0);
        *error = measured.isEmpty() ? dom.left(2000) : measured;
        // The error string is filled on success as well: it then holds the measures as text, which
        // the caller prints when one of them misses its limit. Text that is not JSON gives an
        // empty object, the sign of failure the caller checks.
        return QJsonDocument::fromJson(measured.toUtf8()).object();
    }

    // Declared ahead of m_shared, so it is destroyed after it: members go in reverse order, and
    // the shared service is gone before the databases it works on.
    TestDatabases m_databases { QStringLiteral("p") };
    // Empty when no chromium was found.
    QString m_chromium;
    // Null until a test first calls shared().
    std::unique_ptr<ServiceInstance> m_shared;

private Q_SLOTS:
    // A failure here keeps Qt Test from running any of the tests. A missing chromium is therefore
    // not checked: it costs the layout measures, not the whole suite.
    void initTestCase()
    {
        QVERIFY(m_databases.setUp());
        QVERIFY(QDir(m_databases.path()).mkpath(QStringLiteral("home")));
        m_chromium = findChromium();
    }

    // Runs ahead of every row, so the skip leaves out that one row and gives the PostgreSQL
    // problem as its reason, while the SQLite rows still run.
    void init()
    {
        if (m_databases.skipsRow())
            QSKIP(qPrintable(m_databases.postgresProblem()));
    }

    void cleanupTestCase()
    {
        // The pointer is null when none of the tests that share the service was run. The result of
        // stop() is compared with 0 as in the tests with services of their own, so a service that
        // ends badly fails the suite.
        if (m_shared)
            QCOMPARE(m_shared->stop(), 0);
    }

    // Every language of a publication is stored in one transaction as the
    // next version of that language, or none is: one language refused
    // refuses all. The product's publications are listed newest first with
    // their targeting, each document says which publication it belongs to,
    // and a second instance on the same database serves a publication (and
    // its targeting) within about a second.
    void severalLanguagesInOnePublication_data() { TestDatabases::addKinds(); }
    void severalLanguagesInOnePublication()
    {
        QFETCH(QString, kind);
        const QString where = m_databases.location(kind);
        const auto first = startService(where, QStringLiteral("several-a-") + kind);
        QVERIFY(first);
        // Both services work on the same location. What is published through the first can reach
        // the second through the database alone.
        const auto second = startService(where, QStringLiteral("several-b-") + kind);
        QVERIFY(second);
        const std::string product = "/v2/questionnaires/7100";
        // Two languages with one question each and the same option, so that a publication differs
        // from the next in the question's words only.
        const auto both = [](const QString &english, const QString &german) {
            return QJsonObject { { QStringLiteral("English"), document({ choice(english, { QStringLiteral("A") }) }) },
                { QStringLiteral("German"), document({ choice(german, { QStringLiteral("A") }) }) } };
        };
        const QByteArray firstBody = json(QJsonObject {
            { QStringLiteral("languages"), both(QStringLiteral("How often?"), QStringLiteral("Wie oft?")) } });

        // The body is valid and is accepted further down with kAuth, so nothing but the missing
        // token can be the cause of the 401.
        QCOMPARE(first->put(product, firstBody, {}).status, 401);
        // The page's cookie opens nothing that changes what users are asked.
        QCOMPARE(first->put(product, firstBody, kCookie).status, 401);

        // English and German are in order and Arabic is not. Had the service stored language by
        // language, the two would show up in the empty list checked below.
        QJsonObject refusedLanguages = both(QStringLiteral("How often?"), QStringLiteral("Wie oft?"));
        refusedLanguages.insert(QStringLiteral("Arabic"), document({ QJsonObject { { QStringLiteral("type"), 7 } } }));
        const ServiceInstance::Reply refused
            = first->put(product, json(QJsonObject { { QStringLiteral("languages"), refusedLanguages } }), kAuth);
        QCOMPARE(refused.status, 400);
        // The refusal names the language twice: as a member of its own, and as the start of the
        // message, ahead of what is wrong with that document.
        QCOMPARE(refused.json().value(QStringLiteral("lang")), QJsonValue(QStringLiteral("Arabic")));
        QVERIFY2(refused.json().value(QStringLiteral("message")).toString().startsWith(QLatin1String("Arabic: ")),
            refused.body.constData());
        // "publications" cannot be a language, since that path under a product is the list of its
        // publications. Both ways of publishing are tried with a valid document, so the name alone
        // is refused.
        const QByteArray reserved = json(QJsonObject { { QStringLiteral("languages"),
            QJsonObject { { QStringLiteral("publications"),
                document({ choice(QStringLiteral("Q"), { QStringLiteral("A") }) }) } } } });
        QCOMPARE(first->put(product, reserved, kAuth).status, 400);
        QCOMPARE(first
                     ->put(product + "/publications",
                         json(document({ choice(QStringLiteral("Q"), { QStringLiteral("A") }) })), kAuth)
                     .status,
            400);
        QCOMPARE(first->put(product, R"({"languages": {}})", kAuth).status, 400);
        QCOMPARE(first->put(product, R"({"languages": {"English": {"data": []}}, "extra": 1})", kAuth).status, 400);
        // Nothing of the refused publications was stored.
        QCOMPARE(first->get(product + "/publications", kAuth).json().value(QStringLiteral("publications")),
            QJsonValue(QJsonArray()));
        // A product without a questionnaire answers with code 0. One whose targeting leaves the
        // request out answers with code 1 and no questions, as further down; the two must not be
        // confused.
        QCOMPARE(first->get("/v2/getFeedbackConfig?pid=7100&lang=English").json().value(QStringLiteral("code")),
            QJsonValue(0));

        const ServiceInstance::Reply published = first->put(product, firstBody, kAuth);
        QCOMPARE(published.status, 200);
        // Number 1, although several publications were refused before it: a refusal uses up no
        // number, neither for the publication nor for the version of a language.
        QCOMPARE(published.json().value(QStringLiteral("publication")), QJsonValue(1));
        QCOMPARE(published.json().value(QStringLiteral("versions")),
            QJsonValue(QJsonObject { { QStringLiteral("English"), 1 }, { QStringLiteral("German"), 1 } }));
        // The instance that took the PUT has to serve it at once, so there is no waiting here. The
        // other one is polled for up to 5 seconds, since it has to notice the change in the
        // database.
        QCOMPARE(firstQuestion(*first, 7100, "German"), QStringLiteral("Wie oft?"));
        QTRY_COMPARE_WITH_TIMEOUT(firstQuestion(*second, 7100, "German"), QStringLiteral("Wie oft?"), 5000);

        // One language on its own, with targeting, is a publication too.
        QJsonObject arabic = document({ choice(QStringLiteral("Arabic question"), { QStringLiteral("A") }) });
        // With one language the targeting stands at the top level beside "data"; with several it
        // stands beside "languages". Both forms must end up as the same kind of publication.
        arabic.insert(QStringLiteral("targeting"),
            QJsonObject { { QStringLiteral("languages"), QJsonArray { QStringLiteral("Arabic") } } });
        const ServiceInstance::Reply single = first->put(product + "/Arabic", json(arabic), kAuth);
        QCOMPARE(single.status, 200);
        // Two counters are at work: publications are numbered per product over all its languages,
        // versions per language. The second publication is thus number 2 and holds Arabic version
        // 1.
        QCOMPARE(single.json().value(QStringLiteral("publication")), QJsonValue(2));
        QCOMPARE(single.json().value(QStringLiteral("version")), QJsonValue(1));

        // A share of 100 adds a second rule without bringing chance into the test: what is served
        // still depends on the version alone.
        const QJsonObject targeting { { QStringLiteral("versions"),
                                          QJsonObject { { QStringLiteral("from"), QStringLiteral("2.4") },
                                              { QStringLiteral("to"), QStringLiteral("2.6.1") } } },
            { QStringLiteral("share"), 100 } };
        const ServiceInstance::Reply again = first->put(product,
            json(QJsonObject { { QStringLiteral("languages"),
                                   both(QStringLiteral("How often now?"), QStringLiteral("Wie oft jetzt?")) },
                { QStringLiteral("targeting"), targeting } }),
            kAuth);
        // Third publication of the product, second version of English and of German. Arabic is not
        // in it and stays at version 1.
        QCOMPARE(again.json().value(QStringLiteral("publication")), QJsonValue(3));
        QCOMPARE(again.json().value(QStringLiteral("versions")),
            QJsonValue(QJsonObject { { QStringLiteral("English"), 2 }, { QStringLiteral("German"), 2 } }));
        // The other instance serves the new publication and its rules.
        QTRY_COMPARE_WITH_TIMEOUT(firstQuestion(*second, 7100, "German"), QStringLiteral("Wie oft jetzt?"), 5000);
        QCOMPARE(second->get("/v2/getFeedbackConfig?pid=7100&sys_type=1&lang=German&version=2.7.0.0").body,
            QByteArray(R"({"code":1,"data":[]})"));

        // Without a version in the query the newest one is returned, and the cookie is enough for
        // reading it.
        const QJsonObject current = first->get(product + "/German", kCookie).json();
        QCOMPARE(current.value(QStringLiteral("publication")), QJsonValue(3));
        QCOMPARE(current.value(QStringLiteral("version")), QJsonValue(2));
        QCOMPARE(current.value(QStringLiteral("targeting")), QJsonValue(targeting));
        // Version 1 can still be read after version 2 replaced it. Its targeting is an explicit
        // null, not a missing member; QJsonValue tells the two apart, and so does this comparison.
        const QJsonObject earlier = first->get(product + "/German?version=1", kAuth).json();
        QCOMPARE(earlier.value(QStringLiteral("publication")), QJsonValue(1));
        QCOMPARE(earlier.value(QStringLiteral("targeting")), QJsonValue(QJsonValue::Null));

        QCOMPARE(first->get(product + "/publications").status, 401);
        const QJsonArray listed
            = first->get(product + "/publications", kCookie).json().value(QStringLiteral("publications")).toArray();
        // Newest first: index 0 is publication 3, index 1 is the Arabic publication 2, index 2 is
        // publication 1.
        QCOMPARE(listed.size(), 3);
        QCOMPARE(listed.at(0).toObject().value(QStringLiteral("publication")), QJsonValue(3));
        QCOMPARE(listed.at(0).toObject().value(QStringLiteral("targeting")), QJsonValue(targeting));
        QCOMPARE(listed.at(0).toObject().value(QStringLiteral("languages")),
            QJsonValue(QJsonObject { { QStringLiteral("English"), 2 }, { QStringLiteral("German"), 2 } }));
        QCOMPARE(listed.at(1).toObject().value(QStringLiteral("languages")),
            QJsonValue(QJsonObject { { QStringLiteral("Arabic"), 1 } }));
        QCOMPARE(listed.at(1).toObject().value(QStringLiteral("targeting")),
            QJsonValue(QJsonObject { { QStringLiteral("languages"), QJsonArray { QStringLiteral("Arabic") } } }));
        QCOMPARE(listed.at(2).toObject().value(QStringLiteral("publication")), QJsonValue(1));
        QCOMPARE(listed.at(2).toObject().value(QStringLiteral("targeting")), QJsonValue(QJsonValue::Null));
        for (const QJsonValue &entry : listed) {
            // Holds for publication 1 too, although publication 3 has replaced both of its
            // languages: being replaced does not count as withdrawn.
            QCOMPARE(entry.toObject().value(QStringLiteral("withdrawn_at")), QJsonValue(QJsonValue::Null));
            QVERIFY(!entry.toObject().value(QStringLiteral("published_at")).toString().isEmpty());
        }

        // Withdrawn in every language, a publication says when.
        QCOMPARE(first->remove(product + "/English", kAuth).status, 200);
        QCOMPARE(first->remove(product + "/German", kAuth).status, 200);
        const QJsonArray afterwards
            = first->get(product + "/publications", kAuth).json().value(QStringLiteral("publications")).toArray();
        QVERIFY(!afterwards.at(0).toObject().value(QStringLiteral("withdrawn_at")).toString().isEmpty());
        QCOMPARE(afterwards.at(1).toObject().value(QStringLiteral("withdrawn_at")), QJsonValue(QJsonValue::Null));
        // The results page names what is served now and links the rest.
        const QString page = QString::fromUtf8(first->get("/", kCookie).body);
        // Publication 2 is the one still served. Numbers 1 and 3 make up the "2 earlier
        // publications" of the link, so withdrawing 3 does not bring 1 back.
        QVERIFY2(page.contains(QStringLiteral("Publication 2 (Arabic version 1), published ")), qPrintable(page));
        QVERIFY(page.contains(QStringLiteral(": asks languages Arabic</li>")));
        QVERIFY(!page.contains(QStringLiteral("Publication 3 (")));
        QVERIFY(page.contains(
            QStringLiteral("<a href=\"/v2/questionnaires/7100/publications\">2 earlier publications</a>")));
        QCOMPARE(first->stop(), 0);
        QCOMPARE(second->stop(), 0);
    }

    // Whom a publication asks: a request it leaves out hears of an empty
    // questionnaire, which the library takes for nothing to show.
    void targetingDecidesWhoIsAsked_data()
    {
        QTest::addColumn<int>("pid");
        QTest::addColumn<QByteArray>("targeting");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<bool>("asked");
        // The days are counted from the current date in UTC, so the rows with dates do not go
        // stale as fixed dates would.
        const QDate today = QDateTime::currentDateTimeUtc().date();
        const QByteArray yesterday = today.addDays(-1).toString(Qt::ISODate).toUtf8();
        const QByteArray tomorrow = today.addDays(1).toString(Qt::ISODate).toUtf8();
        // The range shared by the rows that try its two ends, the outside on either side, and a
        // version that is missing or unreadable.
        const QByteArray range = R"({"versions": {"from": "2.4", "to": "2.6.1"}})";
        const QByteArray english = R"({"languages": ["English", "Arabic"]})";
        int pid = 7200;
        // Counts up before use, so the first row gets product 7201 and the 22 rows end at 7222,
        // short of the 7300 of the next test. With a product of its own, no row sees the
        // publication of another.
        const auto row = [&pid](const char *name, const QByteArray &targeting, const QByteArray &query, bool asked) {
            // addRow takes a printf format, so the name is passed as an argument; a percent sign
            // in a name would otherwise be read as a placeholder.
            QTest::addRow("%s", name) << ++pid << targeting << query << asked;
        };
        row("no targeting", "null", "lang=German&version=", true);
        row("empty targeting", "{}", "lang=English", true);
        row("inside the range", range, "lang=English&version=2.5.0.3", true);
        row("lower end included", range, "lang=English&version=2.4.0.0", true);
        row("upper end on its own parts", range, "lang=English&version=2.6.1.9", true);
        row("above the range", range, "lang=English&version=2.6.2.0", false);
        row("below the range", range, "lang=English&version=2.3.9.9", false);
        // Once there is a rule on versions, a request that sends none, or one that cannot be read,
        // is left out. Without the rule an empty version does no harm, as the first row shows.
        row("no version sent", range, "lang=English", false);
        row("unreadable version", range, "lang=English&version=beta", false);
        row("compared by number", R"({"versions": {"from": "2.10"}})", "lang=English&version=2.9.0.0", false);
        row("compared by number, above", R"({"versions": {"from": "2.10"}})", "lang=English&version=2.10.0.1", true);
        row("only an upper end", R"({"versions": {"to": "3"}})", "lang=English&version=3.9.9.9", true);
        row("a language listed", english, "lang=English&version=1.0.0.0", true);
        // The rule goes by the language asked for, not by that of the document served. Arabic and
        // German would both get the English questions here; Arabic is listed and gets them, German
        // is not.
        row("the fallback for a listed language", english, "lang=Arabic", true);
        row("the fallback for another language", english, "lang=German", false);
        row("within the days", "{\"from\": \"" + yesterday + "\", \"to\": \"" + tomorrow + "\"}", "lang=English", true);
        // Both ends of the days belong to the range, so a publication is still asked on the day
        // named in "to".
        row("the last day included", "{\"to\": \"" + today.toString(Qt::ISODate).toUtf8() + "\"}", "lang=English",
            true);
        row("after the days", "{\"to\": \"" + yesterday + "\"}", "lang=English", false);
        row("before the days", "{\"from\": \"" + tomorrow + "\"}", "lang=English", false);
        // 0 and 100 are the two shares whose outcome is certain for a single request. Shares in
        // between need many requests and have a test of their own.
        row("no share", R"({"share": 0})", "lang=English", false);
        row("the whole share", R"({"share": 100})", "lang=English", true);
        // Rules add up: all four have to be met for the question to be asked. This row also has a
        // German document of its own, since its query contains "German&version=2".
        row("every rule met",
            "{\"versions\": {\"from\": \"2\"}, \"languages\": [\"German\"], \"from\": \"" + yesterday
                + "\", \"share\": 100}",
            "lang=German&version=2.0.0.0", true);
    }
    void targetingDecidesWhoIsAsked()
    {
        QFETCH(int, pid);
        QFETCH(QByteArray, targeting);
        QFETCH(QByteArray, query);
        QFETCH(bool, asked);
        ServiceInstance &service = shared();
        // English serves every language without a publication of its own;
        // German has its own where the row asks for German with a version.
        const QByteArray body
            = R"({"languages": {"English": {"data": [{"type": 3, "question": "Asked?", "options": ["Yes"]}]})"
            + QByteArray(query.contains("German&version=2")
                    ? R"(, "German": {"data": [{"type": 3, "question": "Gefragt?", "options": ["Ja"]}]})"
                    : "")
            + "}, \"targeting\": " + targeting + "}";
        // A publication that is not accepted would make every row that expects no question pass or
        // fail for the wrong reason, so the status is checked first, with the service's message.
        const ServiceInstance::Reply published = service.put("/v2/questionnaires/" + std::to_string(pid), body, kAuth);
        QVERIFY2(published.status == 200, published.body.constData());
        const ServiceInstance::Reply served
            = service.get("/v2/getFeedbackConfig?pid=" + std::to_string(pid) + "&sys_type=1&" + query.toStdString());
        QCOMPARE(served.status, 200);
        // Each document holds one question, so asked means exactly one. Being left out is compared
        // byte for byte, with status 200 and code 1, so that an error or an unknown product cannot
        // pass for it.
        if (asked)
            QCOMPARE(questionsOf(served).size(), 1);
        else
            QCOMPARE(served.body, QByteArray(R"({"code":1,"data":[]})"));
    }

    // Rules that could be misread are refused whole, with the member named.
    void targetingRefused_data()
    {
        QTest::addColumn<QByteArray>("targeting");
        // The part of the message that must name the member at fault, with its path from
        // "targeting" down and, in a list, the index.
        QTest::addColumn<QString>("named");
        QTest::addRow("not an object") << QByteArray("[1]") << QStringLiteral("\"targeting\"");
        QTest::addRow("unknown rule") << QByteArray(R"({"version": {"from": "2"}})") << QStringLiteral("\"version\"");
        QTest::addRow("version not dotted numbers")
            << QByteArray(R"({"versions": {"from": "2.x"}})") << QStringLiteral("targeting.versions.from");
        QTest::addRow("version as a number")
            << QByteArray(R"({"versions": {"to": 2}})") << QStringLiteral("targeting.versions.to");
        QTest::addRow("versions without an end")
            << QByteArray(R"({"versions": {}})") << QStringLiteral("targeting.versions");
        // The order of the two ends is also judged by number: 2.10 is above 2.9, so the range is
        // empty. As text it would look like a proper one.
        QTest::addRow("versions the wrong way round") << QByteArray(R"({"versions": {"from": "2.10", "to": "2.9"}})")
                                                      << QStringLiteral("targeting.versions.from");
        QTest::addRow("no language") << QByteArray(R"({"languages": []})") << QStringLiteral("targeting.languages");
        QTest::addRow("a language that is a path")
            << QByteArray(R"({"languages": ["../English"]})") << QStringLiteral("targeting.languages[0]");
        // Has the form of a date, but February has no 30th day, so checking the pattern alone
        // would let it through.
        QTest::addRow("no such day") << QByteArray(R"({"from": "2027-02-30"})") << QStringLiteral("targeting.from");
        QTest::addRow("a time, not a day")
            << QByteArray(R"({"to": "2027-02-01T10:00:00Z"})") << QStringLiteral("targeting.to");
        QTest::addRow("days the wrong way round")
            << QByteArray(R"({"from": "2027-02-02", "to": "2027-02-01"})") << QStringLiteral("targeting.from");
        QTest::addRow("share above 100") << QByteArray(R"({"share": 100.5})") << QStringLiteral("targeting.share");
        QTest::addRow("share below 0") << QByteArray(R"({"share": -1})") << QStringLiteral("targeting.share");
        QTest::addRow("share as text") << QByteArray(R"({"share": "10"})") << QStringLiteral("targeting.share");
    }
    void targetingRefused()
    {
        QFETCH(QByteArray, targeting);
        QFETCH(QString, named);
        ServiceInstance &service = shared();
        const QByteArray single
            = R"({"data": [{"type": 3, "question": "Q", "options": ["A"]}], "targeting": )" + targeting + "}";
        const QByteArray several
            = R"({"languages": {"English": {"data": [{"type": 3, "question": "Q", "options": ["A"]}]}}, "targeting": )"
            + targeting + "}";
        // The same rules go in by both ways of publishing, as each has its own place for
        // "targeting". The documents around them are valid, so the targeting is the one thing left
        // to refuse.
        for (const auto &request : { std::make_pair(std::string("/v2/questionnaires/7300/English"), single),
                 std::make_pair(std::string("/v2/questionnaires/7300"), several) }) {
            const ServiceInstance::Reply refused = service.put(request.first, request.second, kAuth);
            QCOMPARE(refused.status, 400);
            QVERIFY2(
                refused.json().value(QStringLiteral("message")).toString().contains(named), refused.body.constData());
        }
        // All rows use product 7300, so the list stays empty only as long as none of them was
        // accepted. One publication let through fails this row and those after it.
        QCOMPARE(
            service.get("/v2/questionnaires/7300/publications", kAuth).json().value(QStringLiteral("publications")),
            QJsonValue(QJsonArray()));
    }

    // The share of requests answered with the questionnaire, drawn anew for
    // each request: over 10 000 requests within 2 percentage points of it
    // (the standard deviation at 10 % is 0.3 points, so a miss is not luck).
    void shareOfRequests_data()
    {
        QTest::addColumn<int>("pid");
        QTest::addColumn<double>("share");
        QTest::addRow("ten percent") << 7401 << 10.0;
        // A share need not be a whole number. At 37.5 % the standard deviation over 10 000
        // requests is about 0.48 points, so 2 points are still more than four of them.
        QTest::addRow("37.5 percent") << 7402 << 37.5;
    }
    void shareOfRequests()
    {
        QFETCH(int, pid);
        QFETCH(double, share);
        ServiceInstance &service = shared();
        const QByteArray body
            = R"({"languages": {"English": {"data": [{"type": 3, "question": "Q", "options": ["A"]}]}},)"
              R"( "targeting": {"share": )"
            + QByteArray::number(share) + "}}";
        QCOMPARE(service.put("/v2/questionnaires/" + std::to_string(pid), body, kAuth).status, 200);
        // One client with a connection kept open serves all 10 000 requests; a new connection for
        // each would add far more time than the requests take.
        httplib::Client client("127.0.0.1", service.port());
        client.set_keep_alive(true);
        const std::string target = "/v2/getFeedbackConfig?pid=" + std::to_string(pid) + "&sys_type=1&lang=English";
        constexpr int kRequests = 10000;
        int asked = 0;
        int empty = 0;
        for (int i = 0; i < kRequests; ++i) {
            const httplib::Result served = client.Get(target.c_str());
            // The result is false when no reply came at all, so it is tested before its status is
            // read.
            QVERIFY(served && served->status == 200);
            // Each reply must be one of two things: the exact empty questionnaire, or one with a
            // single question. Anything else raises neither counter, and the sum below then falls
            // short of the number of requests.
            if (served->body == R"({"code":1,"data":[]})")
                ++empty;
            else if (QJsonDocument::fromJson(QByteArray::fromStdString(served->body))
                         .object()
                         .value(QStringLiteral("data"))
                         .toArray()
                         .size()
                == 1)
                ++asked;
        }
        QCOMPARE(asked + empty, kRequests);
        const double percent = 100.0 * asked / kRequests;
        // With a share of 37.5 between 3550 and 3950 requests may be asked, with a share of 10
        // between 800 and 1200.
        QVERIFY2(qAbs(percent - share) <= 2.0, qPrintable(QStringLiteral("%1 % asked").arg(percent)));
    }

    // The limits an editor enforces as one types are the ones the service
    // checks, read from the same constants: at each limit a publication
    // goes through, one beyond it is refused.
    void limitsFromTheChecks()
    {
        ServiceInstance &service = shared();
        QCOMPARE(service.get("/v2/questionnaires/limits").status, 401);
        const ServiceInstance::Reply reply = service.get("/v2/questionnaires/limits", kCookie);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.header("Cache-Control"), QByteArray("no-store"));
        const QJsonObject limits = reply.json().value(QStringLiteral("limits")).toObject();
        // Three limits are compared with the constants from the shared header, so a changed
        // constant needs no change here. The limit for a language's name is written out as 64 and
        // has to follow by hand.
        QCOMPARE(limits.value(QStringLiteral("questions")), QJsonValue(zr_review::questionnaire_limit::MaxQuestions));
        QCOMPARE(limits.value(QStringLiteral("options")), QJsonValue(zr_review::questionnaire_limit::MaxOptions));
        QCOMPARE(limits.value(QStringLiteral("text")), QJsonValue(zr_review::questionnaire_limit::MaxTextLength));
        QCOMPARE(limits.value(QStringLiteral("language")), QJsonValue(64));
        QCOMPARE(service.get("/v2/questionnaires/limits", kAuth).json(), reply.json());

        // Publishes one question with the given number of options and a text of the given length,
        // and returns the status. The options are numbered so that no two are alike.
        const auto publish = [&service](int options, int textLength) {
            QStringList texts;
            for (int i = 0; i < options; ++i)
                texts.append(QStringLiteral("Option %1").arg(i));
            const QJsonObject body = document({ choice(QString(textLength, QLatin1Char('q')), texts) });
            return service.put("/v2/questionnaires/7500/English", json(body), kAuth).status;
        };
        // Taken from the reply, not from the constants, so what is tried out below is what an
        // editor would be told.
        const int maxOptions = limits.value(QStringLiteral("options")).toInt();
        const int maxText = limits.value(QStringLiteral("text")).toInt();
        // Both limits are reached at once and accepted. The next two calls go one beyond a single
        // limit and keep well under the other, so each refusal has one possible cause.
        QCOMPARE(publish(maxOptions, maxText), 200);
        QCOMPARE(publish(maxOptions + 1, 10), 400);
        QCOMPARE(publish(2, maxText + 1), 400);
    }

    // A database of the build before publications: every stored version
    // becomes a publication of its own, numbered per product in the order
    // published, and is still served.
    void earlierVersionsBecomePublications_data() { TestDatabases::addKinds(); }
    void earlierVersionsBecomePublications()
    {
        QFETCH(QString, kind);
        const QString where = m_databases.location(kind);
        {
            // The block ends the store's life before the statements below change the tables, and
            // before the service opens the same database.
            SubmissionStore::Options options;
            QString error;
            const std::unique_ptr<SubmissionStore> store = SubmissionStore::open(where, options, &error);
            QVERIFY2(store, qPrintable(error));
            const QByteArray questions = R"([{"type": 3, "question": "Q", "options": ["A"]}])";
            // The publication of product 7601 falls between two of 7600. Numbered per product,
            // 7600 gets 1, 2 and 3 and 7601 gets 1; one count over all products would give 7601
            // number 3 and the last of 7600 number 4.
            const struct {
                int pid;
                const char *lang;
                const char *at;
            } versions[] = { { 7600, "English", "2026-01-01T10:00:00.000Z" },
                { 7600, "German", "2026-01-02T10:00:00.000Z" }, { 7601, "English", "2026-01-02T11:00:00.000Z" },
                { 7600, "English", "2026-01-03T10:00:00.000Z" } };
            for (const auto &version : versions)
                QCOMPARE(int(store
                                 ->publishQuestionnaire(version.pid, QString::fromLatin1(version.lang), questions,
                                     QString::fromLatin1(version.at))
                                 .status),
                    int(SubmissionStore::Status::Stored));
        }
        // Takes the tables back to schema version 9 and deletes the records of the later steps, so
        // the numbers the store has just given are lost and have to be made again. Indexes go
        // before columns, because SQLite does not drop a column that an index uses. What a new
        // schema step adds has to be taken back here as well.
        QCOMPARE(
            execute(where,
                "DROP TABLE language_day_counts; DROP TABLE question_day_counts; DROP TABLE option_day_counts;"
                " DROP INDEX answers_with_text_by_day; ALTER TABLE answers DROP COLUMN lang;"
                " ALTER TABLE answers DROP COLUMN day;"
                " DROP TABLE review_event_counts; DROP INDEX questionnaires_by_publication;"
                " ALTER TABLE questionnaires DROP COLUMN targeting; ALTER TABLE questionnaires DROP COLUMN publication;"
                " DELETE FROM schema_version WHERE version > 9;"),
            QByteArray("ok"));

        const auto service = startService(where, QStringLiteral("earlier-") + kind);
        QVERIFY(service);
        const QJsonArray listed = service->get("/v2/questionnaires/7600/publications", kAuth)
                                      .json()
                                      .value(QStringLiteral("publications"))
                                      .toArray();
        QCOMPARE(listed.size(), 3);
        // Newest first by the dates above: English of 3 January, German of the 2nd, English of the
        // 1st. The versions per language are kept, and 3 - i gives the publication numbers 3, 2,
        // 1.
        const QJsonObject expected[] = { QJsonObject { { QStringLiteral("English"), 2 } },
            QJsonObject { { QStringLiteral("German"), 1 } }, QJsonObject { { QStringLiteral("English"), 1 } } };
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(listed.at(i).toObject().value(QStringLiteral("publication")), QJsonValue(3 - i));
            QCOMPARE(listed.at(i).toObject().value(QStringLiteral("languages")), QJsonValue(expected[i]));
        }
        QCOMPARE(service->get("/v2/questionnaires/7601/English", kAuth).json().value(QStringLiteral("publication")),
            QJsonValue(1));
        QCOMPARE(firstQuestion(*service, 7600, "German"), QStringLiteral("Q"));
        // The next publication counts on from them.
        QCOMPARE(service
                     ->put("/v2/questionnaires/7600/German",
                         R"({"data": [{"type": 3, "question": "R", "options": ["A"]}]})", kAuth)
                     .json()
                     .value(QStringLiteral("publication")),
            QJsonValue(4));
        QCOMPARE(service->stop(), 0);
    }

    // What the mapping makes of texts that are not plainly one question in
    // each language: a text two languages share is one breakdown naming
    // both; a position whose kind differs between languages is two
    // questions; a publication's own questions never merge with each other.
    void mappingAtTheEdges()
    {
        // Works on the index and the report directly, without a service or a database. At position
        // 0 all three documents ask type 3, two of them in the same words; at position 1 English
        // and Arabic ask type 3 and German type 1.
        PublicationIndex index;
        index.addDocument(1, QStringLiteral("English"), 1,
            R"([{"type": 3, "question": "Shared", "options": ["A", "B"]}, {"type": 3, "question": "Kind", "options": ["A"]}])");
        index.addDocument(1, QStringLiteral("German"), 1,
            R"([{"type": 3, "question": "Shared", "options": ["A", "B"]}, {"type": 1, "question": "Art", "options": ["A"]}])");
        index.addDocument(1, QStringLiteral("Arabic"), 1,
            R"([{"type": 3, "question": "Geteilt", "options": ["A", "B"]}, {"type": 3, "question": "Kind AR", "options": ["A"]}])");

        ResultsReport report;
        const QString version = QStringLiteral("1.0");
        report.addScores(
            1, version, 5, 9, QStringLiteral("2027-01-01T00:00:00Z"), QStringLiteral("2027-01-01T00:00:00Z"));
        // English and German share this text, so there is one row with 5 answers for both, and the
        // two rows after it split them into 3 and 2. Each of the other questions belongs to a
        // single language.
        report.addQuestion(1, version, 3, QStringLiteral("Shared"), 5, 0, 0, QString());
        report.addQuestionLanguage(1, version, 3, QStringLiteral("Shared"), QStringLiteral("English"), 3);
        report.addQuestionLanguage(1, version, 3, QStringLiteral("Shared"), QStringLiteral("German"), 2);
        report.addOption(1, version, 3, QStringLiteral("Shared"), QStringLiteral("B"), 5);
        report.addQuestion(1, version, 3, QStringLiteral("Geteilt"), 1, 0, 0, QStringLiteral("Arabic"));
        report.addQuestionLanguage(1, version, 3, QStringLiteral("Geteilt"), QStringLiteral("Arabic"), 1);
        report.addOption(1, version, 3, QStringLiteral("Geteilt"), QStringLiteral("A"), 1);
        report.addQuestion(1, version, 3, QStringLiteral("Kind"), 2, 0, 0, QStringLiteral("English"));
        report.addQuestionLanguage(1, version, 3, QStringLiteral("Kind"), QStringLiteral("English"), 2);
        report.addQuestion(1, version, 1, QStringLiteral("Art"), 2, 0, 0, QStringLiteral("German"));
        report.addQuestionLanguage(1, version, 1, QStringLiteral("Art"), QStringLiteral("German"), 2);
        report.addQuestion(1, version, 3, QStringLiteral("Kind AR"), 1, 0, 0, QStringLiteral("Arabic"));
        report.addQuestionLanguage(1, version, 3, QStringLiteral("Kind AR"), QStringLiteral("Arabic"), 1);
        // Comes after all rows are added, and turns the five questions into three: "Geteilt" joins
        // "Shared", "Kind AR" joins "Kind", and "Art" stays alone.
        report.mapToPublications(index);

        const QVector<ResultsReport::Question> questions = report.products().at(0).versions.at(0).questions;
        QCOMPARE(questions.size(), 3);
        const ResultsReport::Question &shared = questions.at(0);
        QCOMPARE(shared.question, QStringLiteral("Shared"));
        // 5 answers to "Shared" and 1 to "Geteilt".
        QCOMPARE(shared.answers, 6);
        QCOMPARE(shared.position, 0);
        QCOMPARE(shared.languages.size(), 2);
        // In order of the languages' names, where a text that two languages share is one entry
        // with both names and their 5 answers together.
        QCOMPARE(shared.languages.at(0).lang, QStringLiteral("Arabic"));
        QCOMPARE(shared.languages.at(1).lang, QStringLiteral("English, German"));
        QCOMPARE(shared.languages.at(1).answers, 5);
        // Options by position, in the heading's words: "B" is the second.
        QCOMPARE(shared.options.size(), 2);
        // "B" leads with 5 answers to 1 although it is second in the documents, so the order of
        // this list says nothing about an option's position.
        QCOMPARE(shared.options.at(0).text, QStringLiteral("B"));
        QCOMPARE(shared.options.at(0).count, 5);
        QCOMPARE(shared.options.at(1).text, QStringLiteral("A"));
        QCOMPARE(shared.options.at(1).languages.at(0).text, QStringLiteral("A"));
        // English and Arabic asked one kind at position 1, German another.
        QCOMPARE(questions.at(1).question, QStringLiteral("Kind"));
        // 2 answers in English and 1 in Arabic; the 2 German ones belong to "Art".
        QCOMPARE(questions.at(1).answers, 3);
        QCOMPARE(questions.at(1).languages.size(), 2);
        QCOMPARE(questions.at(2).question, QStringLiteral("Art"));
        QCOMPARE(questions.at(2).answers, 2);
        // "Kind" and "Art" share position 1 of one publication. A position alone does not identify
        // a question; its type counts too.
        QCOMPARE(questions.at(2).position, 1);
    }

    // A question asked in four languages is one question on the report and
    // the page: the languages' counts together, each language's part
    // beside them, options counted by their place; an English publication
    // of its own later (the same English text) still counts with the
    // others. An answer whose text no publication holds stays on its own.
    void oneQuestionInEveryLanguage_data() { TestDatabases::addKinds(); }
    void oneQuestionInEveryLanguage()
    {
        QFETCH(QString, kind);
        const QString where = m_databases.location(kind);
        const auto service = startService(where, QStringLiteral("languages-") + kind);
        QVERIFY(service);
        // The order matters: the index sets the number of submissions below, so English gets 1,
        // German 2, Arabic 3 and Chinese 4, and the expected counts are worked out from that.
        const struct {
            const char *lang;
            QString often;
            QStringList options;
            QString improve;
        } languages[] = {
            { "English", QStringLiteral("How often do you use it?"),
                { QStringLiteral("Daily"), QStringLiteral("Weekly") }, QStringLiteral("What should we improve?") },
            { "German", QStringLiteral("Wie oft nutzen Sie es?"),
                { QStringLiteral("Täglich"), QStringLiteral("Wöchentlich") },
                QStringLiteral("Was sollen wir verbessern?") },
            { "Arabic", QStringLiteral("كم مرة تستخدمه؟"), { QStringLiteral("يوميا"), QStringLiteral("أسبوعيا") },
                QStringLiteral("ما الذي يجب أن نحسنه؟") },
            { "Chinese", QStringLiteral("您多久使用一次？"), { QStringLiteral("每天"), QStringLiteral("每周") },
                QStringLiteral("我们应该改进什么？") },
        };
        QJsonObject all;
        // All four languages go out in one PUT, with the same two questions at the same positions.
        // That shared place is what links the translations in the report.
        for (const auto &language : languages)
            all.insert(QString::fromLatin1(language.lang),
                document({ choice(language.often, language.options), freeText(language.improve) }));
        QCOMPARE(
            service->put("/v2/questionnaires/7700", json(QJsonObject { { QStringLiteral("languages"), all } }), kAuth)
                .status,
            200);
        // English again on its own, for some host versions only.
        const QByteArray englishAgain = json(QJsonObject {
            { QStringLiteral("data"),
                QJsonArray { choice(languages[0].often, languages[0].options), freeText(languages[0].improve) } },
            { QStringLiteral("targeting"),
                QJsonObject { { QStringLiteral("versions"),
                    QJsonObject { { QStringLiteral("from"), QStringLiteral("2.4") } } } } } });
        // English is now at version 2 in publication 2, while the other three languages are served
        // from publication 1. The same English text stands in both.
        QCOMPARE(service->put("/v2/questionnaires/7700/English", englishAgain, kAuth)
                     .json()
                     .value(QStringLiteral("publication")),
            QJsonValue(2));

        // Per language: i + 1 submissions, the first option chosen by all
        // but one, each with a text.
        for (int i = 0; i < 4; ++i) {
            for (int n = 0; n <= i; ++n) {
                // The first submission of every language but English takes the second option.
                // First option: 1 + 1 + 2 + 3 = 7; second: 0 + 1 + 1 + 1 = 3.
                const QString option = languages[i].options.at(n == 0 && i > 0 ? 1 : 0);
                const QByteArray body = submission(7700, QString::fromLatin1(languages[i].lang),
                    { answer(3, languages[i].often, { option }),
                        answer(2, languages[i].improve, {},
                            QStringLiteral("%1 text %2").arg(QLatin1String(languages[i].lang)).arg(n)) });
                QCOMPARE(service->post(body).status, 200);
            }
        }
        // The service accepts an answer to a question it does not know. It makes the eleventh
        // submission of this product.
        const QString unknown = QStringLiteral("A question of a file nobody published");
        QCOMPARE(
            service->post(submission(7700, QStringLiteral("German"), { answer(3, unknown, { QStringLiteral("X") }) }))
                .status,
            200);

        const QJsonObject report = service->get("/v2/report", kAuth).json();
        const QJsonArray questions = report.value(QStringLiteral("products"))
                                         .toArray()
                                         .at(0)
                                         .toObject()
                                         .value(QStringLiteral("versions"))
                                         .toArray()
                                         .at(0)
                                         .toObject()
                                         .value(QStringLiteral("questions"))
                                         .toArray();
        QCOMPARE(questions.size(), 3);
        QJsonObject often;
        QJsonObject improve;
        QJsonObject unmatched;
        // Sorted out by their words, so the checks do not depend on the order in which the report
        // lists the questions.
        for (const QJsonValue &value : questions) {
            const QJsonObject question = value.toObject();
            if (question.value(QStringLiteral("question")) == QJsonValue(languages[0].often))
                often = question;
            else if (question.value(QStringLiteral("question")) == QJsonValue(languages[0].improve))
                improve = question;
            else if (question.value(QStringLiteral("question")) == QJsonValue(unknown))
                unmatched = question;
        }
        QVERIFY2(!often.isEmpty() && !improve.isEmpty() && !unmatched.isEmpty(),
            QJsonDocument(questions).toJson().constData());

        // 1 + 2 + 3 + 4 submissions, each answering the question once.
        QCOMPARE(often.value(QStringLiteral("answers")), QJsonValue(10));
        // The text stands in publications 1 and 2, and the report names the newer one.
        QCOMPARE(often.value(QStringLiteral("publication")), QJsonValue(2));
        QCOMPARE(often.value(QStringLiteral("position")), QJsonValue(0));
        const QJsonArray perLanguage = often.value(QStringLiteral("languages")).toArray();
        QCOMPARE(perLanguage.size(), 4);
        // By language name: Arabic, Chinese, English, German.
        const int order[] = { 2, 3, 0, 1 };
        for (int i = 0; i < 4; ++i) {
            const QJsonObject entry = perLanguage.at(i).toObject();
            const int source = order[i];
            QCOMPARE(entry.value(QStringLiteral("lang")), QJsonValue(QString::fromLatin1(languages[source].lang)));
            QCOMPARE(entry.value(QStringLiteral("question")), QJsonValue(languages[source].often));
            QCOMPARE(entry.value(QStringLiteral("answers")), QJsonValue(source + 1));
        }
        const QJsonArray options = often.value(QStringLiteral("options")).toArray();
        QCOMPARE(options.size(), 2);
        // English's words, every language's count: 1 + 1 + 2 + 3 chose the
        // first option, one each of German, Arabic and Chinese the second.
        QCOMPARE(options.at(0).toObject().value(QStringLiteral("text")), QJsonValue(QStringLiteral("Daily")));
        QCOMPARE(options.at(0).toObject().value(QStringLiteral("count")), QJsonValue(7));
        QCOMPARE(options.at(1).toObject().value(QStringLiteral("text")), QJsonValue(QStringLiteral("Weekly")));
        QCOMPARE(options.at(1).toObject().value(QStringLiteral("count")), QJsonValue(3));
        const QJsonArray dailyByLanguage = options.at(0).toObject().value(QStringLiteral("languages")).toArray();
        QCOMPARE(dailyByLanguage.size(), 4);
        QCOMPARE(
            dailyByLanguage.at(0).toObject().value(QStringLiteral("text")), QJsonValue(languages[2].options.at(0)));
        // Arabic has 3 submissions, one of which took the second option, so 2 remain. German, last
        // by name, keeps 1 of its 2.
        QCOMPARE(dailyByLanguage.at(0).toObject().value(QStringLiteral("count")), QJsonValue(2));
        QCOMPARE(
            dailyByLanguage.at(3).toObject().value(QStringLiteral("text")), QJsonValue(languages[1].options.at(0)));
        QCOMPARE(dailyByLanguage.at(3).toObject().value(QStringLiteral("count")), QJsonValue(1));

        QCOMPARE(improve.value(QStringLiteral("answers")), QJsonValue(10));
        // Every submission that answers this question carries a text of its own, so texts and
        // answers are equal in number.
        QCOMPARE(improve.value(QStringLiteral("text_count")), QJsonValue(10));
        QCOMPARE(improve.value(QStringLiteral("texts")).toArray().size(), 10);
        QCOMPARE(improve.value(QStringLiteral("position")), QJsonValue(1));

        QCOMPARE(unmatched.value(QStringLiteral("answers")), QJsonValue(1));
        // Both members are left out altogether for a question no publication holds; they are not
        // null or empty.
        QVERIFY(!unmatched.contains(QStringLiteral("publication")));
        QVERIFY(!unmatched.contains(QStringLiteral("languages")));

        // Narrowed to two languages, the question is still counted once,
        // from their answers alone: German 2 (one each option), Arabic 3
        // (two the first); the German submission of the unknown question
        // counts among the submissions.
        const QJsonObject narrowed = service->get("/v2/report?lang=German&lang=Arabic", kAuth).json();
        QCOMPARE(narrowed.value(QStringLiteral("count")), QJsonValue(6));
        QJsonObject narrowedOften;
        QJsonObject narrowedImprove;
        for (const QJsonValue &value : narrowed.value(QStringLiteral("products"))
                                           .toArray()
                                           .at(0)
                                           .toObject()
                                           .value(QStringLiteral("versions"))
                                           .toArray()
                                           .at(0)
                                           .toObject()
                                           .value(QStringLiteral("questions"))
                                           .toArray()) {
            // Picked by position here, not by words: with English filtered out, the check does not
            // depend on which language's words stand for the question.
            if (value.toObject().value(QStringLiteral("position")) == QJsonValue(0))
                narrowedOften = value.toObject();
            else if (value.toObject().value(QStringLiteral("position")) == QJsonValue(1))
                narrowedImprove = value.toObject();
        }
        QCOMPARE(narrowedOften.value(QStringLiteral("answers")), QJsonValue(5));
        QCOMPARE(narrowedOften.value(QStringLiteral("languages")).toArray().size(), 2);
        const QJsonArray narrowedOptions = narrowedOften.value(QStringLiteral("options")).toArray();
        QCOMPARE(narrowedOptions.size(), 2);
        // First option: 1 German and 2 Arabic. Second option: 1 of each.
        QCOMPARE(narrowedOptions.at(0).toObject().value(QStringLiteral("count")), QJsonValue(3));
        QCOMPARE(narrowedOptions.at(1).toObject().value(QStringLiteral("count")), QJsonValue(2));
        // 2 German and 3 Arabic texts.
        QCOMPARE(narrowedImprove.value(QStringLiteral("text_count")), QJsonValue(5));
        QCOMPARE(narrowedImprove.value(QStringLiteral("texts")).toArray().size(), 5);

        // The page: one section per question, the English words in its
        // heading, the others in its table by language, and the rules of
        // each publication served now.
        const ServiceInstance::Reply page = service->get("/", kCookie);
        QCOMPARE(page.status, 200);
        const QString html = QString::fromUtf8(page.body);
        // Three sections but two tables by language, since the unknown question has no languages
        // to compare.
        QCOMPARE(html.count(QStringLiteral("<section class=\"question\">")), 3);
        QCOMPARE(html.count(QStringLiteral("<table class=\"languages\">")), 2);
        // The heading and the cells carry the language of their own text, and their direction
        // follows the text, so Arabic runs from right to left inside an English page.
        QVERIFY(html.contains(QStringLiteral("<h4 dir=\"auto\" lang=\"en\">How often do you use it?</h4>")));
        QVERIFY(!html.contains(QStringLiteral("Wie oft nutzen Sie es?</h4>")));
        QVERIFY(html.contains(
            QStringLiteral("<th scope=\"row\">German</th><td dir=\"auto\" lang=\"de\">Wie oft nutzen Sie es?</td>"
                           "<td class=\"count\">2</td>")));
        // Publication 1 is listed as well, because three of its languages are still served, and it
        // is shown with all four, English version 1 included.
        QVERIFY2(html.contains(QStringLiteral("Publication 2 (English version 2), published ")), page.body.constData());
        QVERIFY(html.contains(QStringLiteral(": asks host versions from 2.4</li>")));
        QVERIFY(html.contains(QStringLiteral("Publication 1 (Arabic version 1, Chinese version 1, English version 1, "
                                             "German version 1), published ")));
        QVERIFY(html.contains(QStringLiteral(": asks everyone</li>")));

        // In a browser at a phone's width the tables by language, the
        // splits and the rules reflow: nothing scrolls sideways, no text
        // under 12 pixels. Once is enough: the page is the same on both stores.
        if (kind == QLatin1String("sqlite")) {
            // Everything checked above has already passed at this point; the skip says only that
            // the layout was not measured.
            if (m_chromium.isEmpty())
                QSKIP("chromium is not installed (Debian package chromium): the page was not laid out");
            QString measured;
            const QJsonObject numbers = narrowPage(page.body, &measured);
            // Empty numbers mean that the browser failed or the probe did not report; the string
            // then holds the reason.
            QVERIFY2(!numbers.isEmpty(), qPrintable(measured));
            // Shows that the page was really laid out at 320 pixels. At any other width the
            // measures below would prove nothing.
            QCOMPARE(numbers.value(QStringLiteral("viewport")).toInt(), 320);
            QVERIFY2(numbers.value(QStringLiteral("scrollWidth")).toInt() <= 320, qPrintable(measured));
            // Counts tables, splits and rules that end more than half a pixel past the width,
            // which finds the element at fault even where the page itself does not scroll.
            QVERIFY2(numbers.value(QStringLiteral("past")).toInt() == 0, qPrintable(measured));
            // Two tables of five rows, a heading and four languages, with three cells each: 30
            // texts, and captions, splits and rules come on top. Without this check a selector
            // that matches nothing would pass, as the smallest size then stays at its starting
            // value of 1000.
            QVERIFY2(numbers.value(QStringLiteral("texts")).toInt() >= 2 * 5 * 3, qPrintable(measured));
            QVERIFY2(numbers.value(QStringLiteral("smallest")).toDouble() >= 12, qPrintable(measured));
        }
        QCOMPARE(service->stop(), 0);
    }
};

// Needs no display, as the test itself shows no window: chromium runs as a process of its own. The
// moc file is included below because a class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(tst_Publications)
#include "tst_Publications.moc"
