// What operators run the service with: the probes of a load balancer, the
// metrics of a monitoring system, a log a machine reads, request ids.
#include "ServiceInstance.h"
#include "TestDatabases.h"

#include <httplib.h>
#include <libpq-fe.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>

namespace {

// The token that start() gives each service and that the tests send as a bearer token to read
// /metrics and /v2/report. jsonLog() relies on it containing 4711, since it builds its partly
// percent-encoded form by replacing those digits.
const QByteArray kToken = "ops-token-4711";

// The Prometheus text exposition format, version 0.0.4, read strictly:
// every line a comment, a HELP or TYPE line or a sample; names and label
// names of their grammar; label values quoted with only \\, \" and \n
// escaped; each family's HELP and TYPE at most once and before its
// samples, its samples together; no sample twice; counters not negative;
// a histogram's buckets cumulative with a +Inf bucket equal to its count.
class Exposition {
public:
    // One line of the text. The map keeps the labels sorted by name, so two samples compare equal
    // in their labels whatever order the lines wrote them in.
    struct Sample {
        QString name;
        QMap<QString, QString> labels;
        double value = 0;
    };

    // Reads the text line by line and stops at the first breach, with the row and its content in
    // *error. On success *error is left as it was, so callers pass an empty string and may test
    // that instead of the result. The members only grow, so an object is good for one text: a
    // second one would fail with "TYPE twice" at the first family it has in common with the first.
    bool parse(const QByteArray &text, QString *error)
    {
        // An empty text fails here as well. The check also allows the last byte to be cut off
        // below without losing any content.
        if (!text.endsWith('\n'))
            return fail(error, QStringLiteral("the text does not end with a line feed"));
        static const QRegularExpression metricName(QStringLiteral("^[a-zA-Z_:][a-zA-Z0-9_:]*$"));
        static const QRegularExpression labelName(QStringLiteral("^[a-zA-Z_][a-zA-Z0-9_]*$"));
        // The names of the families already left behind. Together with `current` this enforces
        // that a family's lines stand together: in the order a, b, a, the step to b puts a in
        // here, and the second a is then refused.
        QSet<QString> finished;
        QString current;
        // Name and labels of each sample so far, to refuse a repeat. The value is no part of the
        // key, so the same series with two different values is a repeat too.
        QSet<QString> seen;
        // The final line feed is dropped first, because split() would otherwise add an empty row
        // after it: "a\nb\n" gives the two rows a and b.
        const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
        for (int row = 0; row < lines.size(); ++row) {
            const QString line = QString::fromUtf8(lines.at(row));
            const QString where = QStringLiteral("line %1 \"%2\": ").arg(row + 1).arg(line);
            if (line.isEmpty())
                continue;
            if (line.startsWith(QLatin1Char('#'))) {
                const QStringList parts = line.split(QLatin1Char(' '));
                // The blank after # counts: "#HELP x" splits into "#HELP" and "x" and so passes as
                // a plain comment, as does a "# HELP" without a name.
                if (parts.size() < 3 || parts.at(0) != QLatin1String("#")
                    || (parts.at(1) != QLatin1String("HELP") && parts.at(1) != QLatin1String("TYPE")))
                    continue; // a plain comment
                const QString &name = parts.at(2);
                if (!metricName.match(name).hasMatch())
                    return fail(error, where + QStringLiteral("bad metric name"));
                // A comment line can open a family just as a sample can, so HELP and TYPE take
                // part in the check that families are not interleaved.
                if (name != current && finished.contains(name))
                    return fail(error, where + QStringLiteral("family comes twice"));
                if (name != current) {
                    if (!current.isEmpty())
                        finished.insert(current);
                    current = name;
                }
                if (parts.at(1) == QLatin1String("TYPE")) {
                    static const QStringList types { QStringLiteral("counter"), QStringLiteral("gauge"),
                        QStringLiteral("histogram"), QStringLiteral("summary"), QStringLiteral("untyped") };
                    // Exactly "#", "TYPE", the name and the type. A second blank between them
                    // would give an empty fifth part and fail. HELP has no such bound, since its
                    // text may hold blanks.
                    if (parts.size() != 4 || !types.contains(parts.at(3)))
                        return fail(error, where + QStringLiteral("bad TYPE"));
                    if (m_types.contains(name))
                        return fail(error, where + QStringLiteral("TYPE twice"));
                    if (m_familyHasSamples.contains(name))
                        return fail(error, where + QStringLiteral("TYPE after samples"));
                    // Stored at once, because familyOf() needs it for the lines that follow: only
                    // under a known histogram x is x_bucket counted as part of x.
                    m_types.insert(name, parts.at(3));
                } else if (!m_helps.insert(name).second) {
                    return fail(error, where + QStringLiteral("HELP twice"));
                }
                continue;
            }
            Sample sample;
            // The position in the line for all the steps below. Each step leaves it on the first
            // character it did not take, and each checks it against the size before reading there.
            int i = 0;
            while (i < line.size() && line.at(i) != QLatin1Char('{') && line.at(i) != QLatin1Char(' '))
                ++i;
            sample.name = line.left(i);
            if (!metricName.match(sample.name).hasMatch())
                return fail(error, where + QStringLiteral("bad sample name"));
            // The label block is optional, and an empty one, x{} 1, is accepted because the loop
            // below then does not run.
            if (i < line.size() && line.at(i) == QLatin1Char('{')) {
                ++i;
                while (i < line.size() && line.at(i) != QLatin1Char('}')) {
                    // Everything up to the next = is taken as the name. A stray comma or blank in
                    // front of it becomes part of that name and fails the grammar just below.
                    const int equals = line.indexOf(QLatin1Char('='), i);
                    if (equals < 0)
                        return fail(error, where + QStringLiteral("label without ="));
                    const QString label = line.mid(i, equals - i);
                    if (!labelName.match(label).hasMatch() || sample.labels.contains(label))
                        return fail(error, where + QStringLiteral("bad or repeated label name"));
                    i = equals + 1;
                    if (i >= line.size() || line.at(i) != QLatin1Char('"'))
                        return fail(error, where + QStringLiteral("label value not quoted"));
                    ++i;
                    QString value;
                    // Takes the value character by character up to the closing quote. A }, a comma
                    // or an = inside the quotes is plain content here, which is why the line
                    // cannot simply be split at those characters.
                    for (;; ++i) {
                        if (i >= line.size())
                            return fail(error, where + QStringLiteral("label value not closed"));
                        const QChar c = line.at(i);
                        if (c == QLatin1Char('"'))
                            break;
                        if (c == QLatin1Char('\\')) {
                            // Steps onto the escaped character, so that an escaped quote does not
                            // end the value: a\"b is read as the three characters a, " and b. The
                            // loop's own ++i then moves past it.
                            ++i;
                            if (i >= line.size())
                                return fail(error, where + QStringLiteral("escape at the end"));
                            const QChar escaped = line.at(i);
                            if (escaped == QLatin1Char('n'))
                                value += QLatin1Char('\n');
                            else if (escaped == QLatin1Char('\\') || escaped == QLatin1Char('"'))
                                value += escaped;
                            else
                                return fail(error, where + QStringLiteral("unknown escape"));
                        } else {
                            value += c;
                        }
                    }
                    // The loop above stopped on the closing quote; this steps over it to the comma
                    // or the brace.
                    ++i;
                    sample.labels.insert(label, value);
                    // A comma may be followed directly by the closing brace, so {a="1",} is
                    // accepted: the outer loop finds the brace and ends.
                    if (i < line.size() && line.at(i) == QLatin1Char(','))
                        ++i;
                    else if (i >= line.size() || line.at(i) != QLatin1Char('}'))
                        return fail(error, where + QStringLiteral("labels not separated by ,"));
                }
                // The loop also ends when the line does, as in x{a="1", with nothing after the
                // comma. Without this check such a line would be taken as closed.
                if (i >= line.size())
                    return fail(error, where + QStringLiteral("labels not closed"));
                ++i;
            }
            if (i >= line.size() || line.at(i) != QLatin1Char(' '))
                return fail(error, where + QStringLiteral("no blank before the value"));
            // One part is the value alone, two are the value and a timestamp. In x  5, with two
            // blanks, the first part is empty and number() refuses it.
            const QStringList rest = line.mid(i + 1).split(QLatin1Char(' '));
            if (rest.isEmpty() || rest.size() > 2)
                return fail(error, where + QStringLiteral("value and timestamp expected"));
            if (!number(rest.at(0), &sample.value))
                return fail(error, where + QStringLiteral("bad value"));
            // The timestamp is only checked to be a whole number; it is not kept in the sample.
            if (rest.size() == 2) {
                bool isNumber = false;
                rest.at(1).toLongLong(&isNumber);
                if (!isNumber)
                    return fail(error, where + QStringLiteral("bad timestamp"));
            }
            // From here on the family decides, not the name: x_bucket, x_sum and x_count of one
            // histogram must stand together, and none of them closes the family for the others.
            const QString family = familyOf(sample.name);
            if (family != current && finished.contains(family))
                return fail(error, where + QStringLiteral("samples of a family not together"));
            if (family != current) {
                if (!current.isEmpty())
                    finished.insert(current);
                current = family;
            }
            m_familyHasSamples.insert(family);
            const QString key = sample.name + QLatin1Char('|') + keyOf(sample.labels);
            if (seen.contains(key))
                return fail(error, where + QStringLiteral("sample twice"));
            seen.insert(key);
            // A family without a TYPE line counts as untyped, which has no rules for its values.
            const QString type = m_types.value(family, QStringLiteral("untyped"));
            // NaN needs its own test, because NaN < 0 is false and would let it through.
            if (type == QLatin1String("counter") && (sample.value < 0 || std::isnan(sample.value)))
                return fail(error, where + QStringLiteral("negative counter"));
            // Only the three suffixed names are folded into the family by familyOf(), so a sample
            // that still equals the family's name is the bare histogram name, which has no meaning
            // of its own.
            if (type == QLatin1String("histogram") && sample.name == family)
                return fail(error, where + QStringLiteral("histogram sample without _bucket, _sum or _count"));
            m_samples.append(sample);
        }
        // Left to the end, because buckets and their _count can only be compared once the whole
        // text is read.
        return checkHistograms(error);
    }

    // Empty when the family has no TYPE line, so comparing the result with an expected type also
    // fails for a family that is absent.
    QString type(const QString &family) const { return m_types.value(family); }
    bool has(const QString &name) const
    {
        return std::any_of(m_samples.cbegin(), m_samples.cend(), [&name](const Sample &s) { return s.name == name; });
    }
    // The sample's value, or -1 when there is none.
    double value(const QString &name, const QMap<QString, QString> &labels = {}) const
    {
        // The labels must match as a whole, not in part: asking without labels finds only a sample
        // that has none. At most one sample can match, since parse() refuses repeats.
        for (const Sample &sample : m_samples) {
            if (sample.name == name && sample.labels == labels)
                return sample.value;
        }
        return -1;
    }

private:
    // Returns false in each case, so that a caller can set the message and leave in one statement.
    static bool fail(QString *error, const QString &message)
    {
        *error = message;
        return false;
    }

    // Reads one value of the format. The three special spellings are compared exactly and come
    // first, because the grammar below takes digits only.
    static bool number(const QString &text, double *value)
    {
        if (text == QLatin1String("+Inf") || text == QLatin1String("-Inf") || text == QLatin1String("NaN")) {
            const double infinity = std::numeric_limits<double>::infinity();
            *value = text == QLatin1String("NaN") ? std::nan("")
                                                  : (text.startsWith(QLatin1Char('-')) ? -infinity : infinity);
            return true;
        }
        static const QRegularExpression grammar(QStringLiteral("^[-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?$"));
        if (!grammar.match(text).hasMatch())
            return false;
        bool isNumber = false;
        *value = text.toDouble(&isNumber);
        return isNumber;
    }

    // The family a sample belongs to. With TYPE x histogram, x_sum gives x. If x is a counter or
    // has no TYPE, x_sum is a family of its own, since other metrics may end in these suffixes
    // too.
    QString familyOf(const QString &name) const
    {
        for (const char *suffix : { "_bucket", "_sum", "_count" }) {
            QString base = name.left(name.size() - int(qstrlen(suffix)));
            if (name.endsWith(QLatin1String(suffix)) && m_types.value(base) == QLatin1String("histogram"))
                return base;
        }
        return name;
    }

    // One string for a set of labels, used as a key. The map is walked in the order of its names,
    // so {b="2",a="1"} and {a="1",b="2"} both give a=1,b=2.
    static QString keyOf(const QMap<QString, QString> &labels)
    {
        QStringList parts;
        for (auto it = labels.cbegin(); it != labels.cend(); ++it)
            parts << it.key() + QLatin1Char('=') + it.value();
        return parts.join(QLatin1Char(','));
    }

    // Runs after all samples are read and groups each histogram by its labels without "le", so
    // that every route, for instance, is checked as a series of its own. A histogram that is
    // declared but has no samples yet passes, as there is no group to check.
    bool checkHistograms(QString *error) const
    {
        for (auto type = m_types.cbegin(); type != m_types.cend(); ++type) {
            if (type.value() != QLatin1String("histogram"))
                continue;
            // Per label set without "le": the buckets in order of their bound.
            QMap<QString, QVector<std::pair<double, double>>> buckets;
            QMap<QString, double> counts;
            for (const Sample &sample : m_samples) {
                QMap<QString, QString> labels = sample.labels;
                if (sample.name == type.key() + QLatin1String("_bucket")) {
                    double bound = 0;
                    // take() removes "le" from the local copy while its value is read. The key
                    // made from what is left is then the same as that of the matching _count,
                    // which has no "le".
                    if (!labels.contains(QStringLiteral("le")) || !number(labels.take(QStringLiteral("le")), &bound))
                        return fail(error, type.key() + QStringLiteral(": bucket without a sound le"));
                    // Appended in the order of the text and not sorted afterwards, so the check
                    // below also covers the order in which the service writes its buckets.
                    buckets[keyOf(labels)].append({ bound, sample.value });
                } else if (sample.name == type.key() + QLatin1String("_count")) {
                    counts.insert(keyOf(labels), sample.value);
                }
            }
            for (auto set = buckets.cbegin(); set != buckets.cend(); ++set) {
                const auto &list = set.value();
                for (int i = 1; i < list.size(); ++i) {
                    // Bounds must rise strictly, counts may stay level: 1, 3, 3 is sound, 3, 1 is
                    // not. Written as !(a > b), the test also refuses a bound that is NaN, for
                    // which every comparison is false.
                    if (!(list.at(i).first > list.at(i - 1).first) || list.at(i).second < list.at(i - 1).second)
                        return fail(error, type.key() + QStringLiteral(": buckets not ascending and cumulative"));
                }
                if (list.isEmpty() || !std::isinf(list.last().first))
                    return fail(error, type.key() + QStringLiteral(": no +Inf bucket"));
                // The last bucket holds all observations and must equal _count. The contains()
                // test comes first, because value() would give 0 for a missing _count and so agree
                // with an empty histogram.
                if (!counts.contains(set.key()) || counts.value(set.key()) != list.last().second)
                    return fail(error, type.key() + QStringLiteral(": +Inf bucket and _count differ"));
            }
        }
        return true;
    }

    // Family name to type, filled by the TYPE lines. familyOf() reads it while parsing and
    // checkHistograms() afterwards.
    QMap<QString, QString> m_types;
    // A std::set, because its insert() tells whether the name was new, which the check for a
    // second HELP uses; QSet's insert() does not tell.
    std::set<QString> m_helps;
    QSet<QString> m_familyHasSamples;
    QVector<Sample> m_samples;
};

// Builds a label set for Exposition::value() in one expression. If a name is given twice, the
// later value wins.
QMap<QString, QString> labels(std::initializer_list<std::pair<QString, QString>> pairs)
{
    QMap<QString, QString> map;
    for (const auto &pair : pairs)
        map.insert(pair.first, pair.second);
    return map;
}

// One request on a connection of its own, answered in full.
QByteArray exchange(int port, const QByteArray &request)
{
    // For requests that must go out byte for byte as written. The result is empty when the
    // connection fails.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray answer;
    // Ends when the server closes the connection or sends nothing for 5 seconds, so a connection
    // the server keeps open costs that long. The status line of a partial answer can still be
    // checked.
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    return answer;
}

} // namespace

// Tests of the running service from outside: each starts its own process, talks to it over
// loopback and judges it by its answers, its log and its metrics. Counters are read before and
// after the requests and compared by difference, except where a fresh process makes the totals
// known. Logs and counts may lag behind the answer, so they are awaited with QTRY_VERIFY. Most
// tests end with stop() returning 0, so that an unclean end fails them too.
class tst_Operations : public QObject {
    Q_OBJECT

    TestDatabases m_databases { QStringLiteral("o") };

    // Starts a service on a database of the given kind, "sqlite" or "postgresql", with kToken set.
    // Tests check the pointer before they use it, as a failed start must end them there.
    std::unique_ptr<ServiceInstance> start(const QString &kind, const QStringList &arguments = {})
    {
        const QString where = m_databases.location(kind);
        return m_databases.startService(
            where, QStringLiteral("%1-%2.log").arg(kind).arg(m_databases.count()), kToken, arguments);
    }

    // One scrape, parsed strictly; empty, or what was wrong with it.
    static QString readMetrics(int port, bool withToken, Exposition *exposition)
    {
        *exposition = Exposition();
        httplib::Client client("127.0.0.1", port);
        // Short, because a scrape must not wait on the database: readinessWithHungDatabase() reads
        // the metrics while the database hangs.
        client.set_read_timeout(2, 0);
        httplib::Headers headers;
        if (withToken)
            headers.emplace("Authorization", "Bearer " + kToken.toStdString());
        const auto result = client.Get("/metrics", headers);
        // The result is empty when no answer came, so it is tested before the status is read.
        if (!result || result->status != 200)
            return QStringLiteral("no metrics");
        if (result->get_header_value("Content-Type") != "text/plain; version=0.0.4; charset=utf-8")
            return QStringLiteral("content type %1")
                .arg(QString::fromStdString(result->get_header_value("Content-Type")));
        QString error;
        // The return value is not needed: parse() sets `error` exactly when it fails, and `error`
        // starts empty.
        exposition->parse(QByteArray::fromStdString(result->body), &error);
        return error;
    }

    // The scrape through ServiceInstance, always with the token and without the check of the
    // content type. *error must come in empty, since it is only written on failure.
    static Exposition scrape(const ServiceInstance &service, QString *error)
    {
        const ServiceInstance::Reply reply
            = service.get("/metrics", { { "Authorization", "Bearer " + kToken.toStdString() } });
        Exposition exposition;
        if (reply.status != 200)
            *error = QStringLiteral("status %1").arg(reply.status);
        else
            exposition.parse(reply.body, error);
        return exposition;
    }

private slots:
    void initTestCase() { QVERIFY(m_databases.setUp()); }

    // Runs before every test and data row, so a row that needs PostgreSQL is skipped here. Tests
    // that name their database kind themselves check hasPostgres() on their own.
    void init()
    {
        if (m_databases.skipsRow())
            QSKIP(qPrintable(m_databases.postgresProblem()));
    }

    // A test that fails while the server is stopped must not leave it so.
    void cleanup() { m_databases.postgres().resume(); }

    void probes_data() { TestDatabases::addKinds(); }
    void probes()
    {
        QFETCH(QString, kind);
        const auto service = start(kind);
        QVERIFY(service);
        // Both probes are asked without a token, as a load balancer would. no-store matters here:
        // a cached answer would hide a change of state.
        for (const char *path : { "/healthz", "/readyz" }) {
            const ServiceInstance::Reply reply = service->get(path);
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.json().value(QStringLiteral("code")).toInt(), 1);
            QCOMPARE(reply.header("Cache-Control"), QByteArray("no-store"));
            QCOMPARE(reply.header("X-Content-Type-Options"), QByteArray("nosniff"));
        }
        // Other requests are logged; the probes never are.
        QCOMPARE(service->get("/nothing").status, 404);
        // This request came after the probes. Once its line is in the log, the two checks below
        // look at a log that has had time to show theirs, instead of passing on one still empty.
        QTRY_VERIFY(service->log().contains(QLatin1String("\"GET /nothing\" 404 ")));
        QVERIFY2(!service->log().contains(QLatin1String("/healthz")), qPrintable(service->log()));
        QVERIFY(!service->log().contains(QLatin1String("/readyz")));
        QCOMPARE(service->stop(), 0);
    }

    // A database that hangs: the process still serves (healthz at once),
    // readyz says 503 within its short deadline, the turn is logged once
    // each way, and readyz comes back once the database does.
    void readinessWithHungDatabase()
    {
        if (!m_databases.hasPostgres())
            QSKIP(qPrintable(m_databases.postgresProblem()));
        const auto service = start(QStringLiteral("postgresql"));
        QVERIFY(service);
        // Ready first, so that the suspension below is a turn from ready to not ready, which the
        // log line counted at the end stands for.
        QCOMPARE(service->get("/readyz").status, 200);

        // Resumes the server on every way out, also when a check fails and returns early. It is
        // declared after `service` and so destroyed before it: the database already answers again
        // when the service is taken down.
        struct Resume {
            PostgresServer &server;
            ~Resume() { server.resume(); }
        } resume { m_databases.postgres() };
        m_databases.postgres().suspend();

        // Deadlines, not speed: a probe that waited on the database would
        // miss them by seconds.
        httplib::Client client("127.0.0.1", service->port());
        // This timeout is the actual check: a health probe that takes over a second gives no
        // result, and the loop fails.
        client.set_read_timeout(1, 0);
        for (int i = 0; i < 5; ++i) {
            const auto healthy = client.Get("/healthz");
            QVERIFY(healthy);
            QCOMPARE(healthy->status, 200);
        }
        httplib::Client patient("127.0.0.1", service->port());
        // Longer than for /healthz, because /readyz may use up its own deadline before it says
        // 503. Had it no deadline, no answer would come within these 4 seconds and the status
        // would stay 0.
        patient.set_read_timeout(4, 0);
        int status = 0;
        // The macro evaluates the lambda again and again until it returns true, since the service
        // may answer 200 for a moment after the suspension. `status` is kept outside so that the
        // comparison below can show the last value.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const auto ready = patient.Get("/readyz");
                status = ready ? ready->status : 0;
                return status == 503;
            }(),
            8000);
        QCOMPARE(status, 503);
        QVERIFY(client.Get("/healthz"));
        QTRY_VERIFY(service->log().contains(QLatin1String("not ready: ")));

        // A submission waits a few seconds at most and is told to come
        // back; the scrape, which needs no database, says what happened.
        Exposition before;
        // Read before the submission, as the baseline for the differences below. The failed probes
        // may already have left counts of their own.
        QString error = readMetrics(service->port(), true, &before);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(before.value(QStringLiteral("zrfeedback_ready")), 0);
        httplib::Client submitter("127.0.0.1", service->port());
        // Wide enough for the service to give up on the database by itself, so that the 503 comes
        // from the service and the client does not end the wait first.
        submitter.set_read_timeout(15, 0);
        const QByteArray body = sampleSubmission();
        const auto refused
            = submitter.Post("/v2/submitFeedbackEva", body.constData(), std::size_t(body.size()), "application/json");
        QVERIFY(refused);
        QCOMPARE(refused->status, 503);
        QVERIFY(refused->has_header("Retry-After"));
        const QMap<QString, QString> refusedSubmission
            = labels({ { QStringLiteral("route"), QStringLiteral("/v2/submitFeedbackEva") },
                { QStringLiteral("code"), QStringLiteral("503") } });
        const QMap<QString, QString> unreachable
            = labels({ { QStringLiteral("operation"), QStringLiteral("submission") },
                { QStringLiteral("kind"), QStringLiteral("unavailable") } });
        // A missing series reads as -1 and is raised to 0 here. Otherwise the first 503, from no
        // series to 1, would look like a rise of 2.
        const auto counted = [](const Exposition &exposition, const char *name, const QMap<QString, QString> &set) {
            return std::max(0.0, exposition.value(QLatin1String(name), set));
        };
        Exposition during;
        // The scrape is repeated because the count may follow the answer. Requests must rise by
        // exactly 1 for the one submission; for the database errors below any rise will do, as one
        // submission may meet more than one.
        QTRY_VERIFY(readMetrics(service->port(), true, &during).isEmpty()
            && counted(during, "zrfeedback_http_requests_total", refusedSubmission)
                    - counted(before, "zrfeedback_http_requests_total", refusedSubmission)
                == 1);
        QVERIFY(counted(during, "zrfeedback_database_errors_total", unreachable)
            > counted(before, "zrfeedback_database_errors_total", unreachable));

        m_databases.postgres().resume();
        // Generous, since the service has to notice by itself that the database is back.
        QTRY_VERIFY_WITH_TIMEOUT(service->get("/readyz").status == 200, 20000);
        QTRY_VERIFY(service->log().contains(QLatin1String(" ready: the database answers")));
        Exposition after;
        QTRY_VERIFY(readMetrics(service->port(), true, &after).isEmpty()
            && after.value(QStringLiteral("zrfeedback_ready")) == 1);
        // Exactly one line, although /readyz was asked many times while the database hung: the
        // change is logged, not each probe.
        QCOMPARE(service->log().count(QLatin1String("not ready: ")), 1);
        QVERIFY(!service->log().contains(QLatin1String("/readyz")));
        QCOMPARE(service->stop(), 0);
    }

    void metricsFormat_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("ownAddress");
        QTest::addRow("sqlite, with the token") << QStringLiteral("sqlite") << false;
        QTest::addRow("sqlite, own address") << QStringLiteral("sqlite") << true;
        QTest::addRow("postgresql, with the token") << QStringLiteral("postgresql") << false;
    }
    void metricsFormat()
    {
        QFETCH(QString, kind);
        QFETCH(bool, ownAddress);
        if (kind == QLatin1String("postgresql") && !m_databases.hasPostgres())
            QSKIP(qPrintable(m_databases.postgresProblem()));
        // Port 0 lets the system pick a free port, so that tests do not collide; the service then
        // prints which one it got.
        const auto service = start(kind,
            ownAddress ? QStringList { QStringLiteral("--metrics-listen"), QStringLiteral("127.0.0.1:0") }
                       : QStringList());
        QVERIFY(service);
        int metricsPort = service->port();
        if (ownAddress) {
            // The only place where the chosen port can be learned. The pattern includes the line
            // feed, so a line cut short does not pass with half a port number.
            const QByteArray line = service->nextOutputLine();
            const QRegularExpressionMatch match
                = QRegularExpression(QStringLiteral("^metrics on http://127\\.0\\.0\\.1:(\\d+)/metrics\\n$"))
                      .match(QString::fromUtf8(line));
            QVERIFY2(match.hasMatch(), line.constData());
            metricsPort = match.captured(1).toInt();
        }
        // With an address of its own the metrics are read without the token; on the service's
        // address the token is needed.
        const auto read = [&](Exposition *exposition) { return readMetrics(metricsPort, !ownAddress, exposition); };

        // Without the token the service's own address answers 401.
        QCOMPARE(service->get("/metrics").status, 401);

        Exposition before;
        QString error = read(&before);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The types are checked on the first scrape, before any submission, so each family must be
        // declared from the start and not only once it has been counted.
        for (const char *family : { "zrfeedback_http_requests_total", "zrfeedback_http_refused_total",
                 "zrfeedback_commits_total", "zrfeedback_database_errors_total", "zrfeedback_retention_runs_total",
                 "zrfeedback_retention_deleted_total", "process_cpu_seconds_total" })
            QCOMPARE(before.type(QLatin1String(family)), QStringLiteral("counter"));
        for (const char *family : { "zrfeedback_http_request_duration_seconds", "zrfeedback_writer_batch_size",
                 "zrfeedback_commit_duration_seconds" })
            QCOMPARE(before.type(QLatin1String(family)), QStringLiteral("histogram"));
        for (const char *family : { "zrfeedback_http_open_connections", "zrfeedback_writer_queue_length",
                 "process_resident_memory_bytes", "process_open_fds", "process_start_time_seconds" })
            QCOMPARE(before.type(QLatin1String(family)), QStringLiteral("gauge"));
        QVERIFY(before.value(QStringLiteral("process_resident_memory_bytes")) > 0);
        QVERIFY(before.value(QStringLiteral("process_open_fds")) > 0);
        const double started = before.value(QStringLiteral("process_start_time_seconds"));
        const double now = double(QDateTime::currentSecsSinceEpoch());
        // `now` is cut to whole seconds while the start time may have a fraction: a start at 100.4
        // read at 100 is sound, hence the + 1. The lower bound only catches a wrong epoch or unit.
        QVERIFY2(started > now - 600 && started <= now + 1, qPrintable(QString::number(started, 'f')));

        // A route and code not seen yet have no series and read as -1; max() makes that 0, so the
        // differences below come out right for a first request.
        const auto requests = [](const Exposition &exposition, const char *route, const char *code) {
            return std::max(0.0,
                exposition.value(QStringLiteral("zrfeedback_http_requests_total"),
                    labels({ { QStringLiteral("route"), QLatin1String(route) },
                        { QStringLiteral("code"), QLatin1String(code) } })));
        };
        const auto plain = [](const Exposition &exposition, const char *name, const QMap<QString, QString> &set) {
            return std::max(0.0, exposition.value(QLatin1String(name), set));
        };
        for (int i = 0; i < 3; ++i)
            QCOMPARE(service->get("/v2/getFeedbackConfig?pid=1234&lang=English").status, 200);
        for (int i = 0; i < 2; ++i)
            QCOMPARE(service->post(sampleSubmission()).status, 200);
        // The route label for this is "other", as checked below. With the path itself as a label,
        // every unknown path would add a series.
        QCOMPARE(service->get("/no/such/path/" + std::to_string(4711)).status, 404);
        // A header over the limit is refused by the front on its own.
        const QByteArray refused = exchange(
            service->port(), "GET /big HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(40 * 1024, 'a') + "\r\n\r\n");
        QVERIFY2(refused.startsWith("HTTP/1.1 431 "), refused.left(100).constData());

        Exposition after;
        // The request logs and counts follow the answer's last byte.
        QTRY_VERIFY(read(&after).isEmpty() && requests(after, "other", "431") - requests(before, "other", "431") == 1);
        // Compared without retrying, because the refused request was the last one sent and its
        // count has been awaited just above.
        QCOMPARE(requests(after, "/v2/getFeedbackConfig", "200") - requests(before, "/v2/getFeedbackConfig", "200"), 3);
        QCOMPARE(requests(after, "/v2/submitFeedbackEva", "200") - requests(before, "/v2/submitFeedbackEva", "200"), 2);
        QCOMPARE(requests(after, "other", "404") - requests(before, "other", "404"), 1);
        const QMap<QString, QString> configRoute
            = labels({ { QStringLiteral("route"), QStringLiteral("/v2/getFeedbackConfig") } });
        // Histogram parts are looked up by their full sample name, and _count carries only the
        // route, without "le".
        QCOMPARE(plain(after, "zrfeedback_http_request_duration_seconds_count", configRoute)
                - plain(before, "zrfeedback_http_request_duration_seconds_count", configRoute),
            3);
        QVERIFY(plain(after, "zrfeedback_http_request_duration_seconds_sum", configRoute)
            > plain(before, "zrfeedback_http_request_duration_seconds_sum", configRoute));
        const QMap<QString, QString> headerLimit
            = labels({ { QStringLiteral("reason"), QStringLiteral("header_limit") } });
        QCOMPARE(plain(after, "zrfeedback_http_refused_total", headerLimit)
                - plain(before, "zrfeedback_http_refused_total", headerLimit),
            1);
        const QMap<QString, QString> committed = labels({ { QStringLiteral("outcome"), QStringLiteral("committed") } });
        const double commits = plain(after, "zrfeedback_commits_total", committed)
            - plain(before, "zrfeedback_commits_total", committed);
        // The writer may store both submissions in one commit or in two, so both are allowed. The
        // batch sizes must add up to 2 either way, as 2 or as 1 + 1.
        QVERIFY2(commits >= 1 && commits <= 2, qPrintable(QString::number(commits)));
        QCOMPARE(plain(after, "zrfeedback_writer_batch_size_sum", {})
                - plain(before, "zrfeedback_writer_batch_size_sum", {}),
            2);
        // One duration is observed for each batch, so the two histograms must have counted equally
        // often.
        QCOMPARE(plain(after, "zrfeedback_commit_duration_seconds_count", {}),
            plain(after, "zrfeedback_writer_batch_size_count", {}));
        QCOMPARE(after.value(QStringLiteral("zrfeedback_writer_queue_length")), 0);
        // The scrape's own connection, at least.
        if (!ownAddress)
            QVERIFY(after.value(QStringLiteral("zrfeedback_http_open_connections")) >= 1);
        QVERIFY(after.value(QStringLiteral("process_cpu_seconds_total"))
            >= before.value(QStringLiteral("process_cpu_seconds_total")));
        // A raw path never becomes a label.
        QVERIFY(!after.has(QStringLiteral("4711")));
        QCOMPARE(service->stop(), 0);
    }

    // Retention runs at start; its run and deletions are counted, and its
    // line carries the time it was written at, the end of the run, which
    // here waits on a lock the test holds.
    void retentionRun()
    {
        if (!m_databases.hasPostgres())
            QSKIP(qPrintable(m_databases.postgresProblem()));
        const QString uri = m_databases.location(QStringLiteral("postgresql"));
        const QString logPath = m_databases.filePath(QStringLiteral("retention.log"));
        {
            // A first run creates the table and stores one row. It is stopped before the lock is
            // taken, so that the only retention run in question is that of the second service.
            ServiceInstance first(uri, logPath, kToken);
            QString error;
            QVERIFY2(first.start(&error), qPrintable(error));
            QCOMPARE(first.post(sampleSubmission()).status, 200);
            QCOMPARE(first.stop(), 0);
        }
        PGconn *conn = PQconnectdb(uri.toUtf8().constData());
        QVERIFY(PQstatus(conn) == CONNECTION_OK);
        const auto exec = [conn](const char *sql) {
            // Results that return rows count as success too. The result is cleared on every path,
            // as libpq leaves that to the caller.
            PGresult *result = PQexec(conn, sql);
            const bool done = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
            PQclear(result);
            return done;
        };
        QVERIFY(exec("BEGIN"));
        // Makes the row older than the 30 days. The change stays invisible to others until the
        // COMMIT below, as does the release of the lock, so the deletion cannot find the row
        // before then.
        QVERIFY(exec("UPDATE submissions SET received_at = '2000-01-01T00:00:00.000Z'"));
        QVERIFY(exec("LOCK TABLE submissions IN ACCESS EXCLUSIVE MODE"));
        ServiceInstance service(uri, logPath, kToken, { QStringLiteral("--retention-days"), QStringLiteral("30") });
        QString error;
        // The start must succeed while the table is locked, so the service must not wait for the
        // retention run before it answers.
        QVERIFY2(service.start(&error), qPrintable(error));
        // Until its deletion waits on the lock.
        PGconn *watcher = PQconnectdb(uri.toUtf8().constData());
        // Asked on a second connection, outside the open transaction: PostgreSQL keeps the
        // activity view unchanged within a transaction, so polling there would repeat the first
        // answer. A failed query counts as not waiting yet.
        const auto waiting = [watcher] {
            PGresult *result = PQexec(watcher,
                "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'zrfeedback-service' "
                "AND wait_event_type = 'Lock'");
            const bool found = PQresultStatus(result) == PGRES_TUPLES_OK && QByteArray(PQgetvalue(result, 0, 0)) != "0";
            PQclear(result);
            return found;
        };
        QTRY_VERIFY(waiting());
        PQfinish(watcher);
        // The deletion held a while longer, as a long one over many rows
        // would take: the run's start and its end then lie apart.
        QTest::qWait(300);
        // Taken before the COMMIT, so the run cannot end earlier than this. A line stamped with
        // the run's start would be at least the 300 ms of the wait too early.
        const QDateTime released = QDateTime::currentDateTimeUtc();
        QVERIFY(exec("COMMIT"));
        PQfinish(conn);

        // Captures the word in front of " retention:", which is the line's time stamp. The count
        // of 1 is part of the pattern, so another number deleted would never match.
        const QRegularExpression line(
            QStringLiteral("(\\S+) retention: deleted 1 submissions received before \\S+ \\(30 days\\) in \\d+ ms"));
        QTRY_VERIFY(line.match(service.log()).hasMatch());
        const QDateTime stamp = QDateTime::fromString(line.match(service.log()).captured(1), Qt::ISODateWithMs);
        QVERIFY2(stamp >= released,
            qPrintable(stamp.toString(Qt::ISODateWithMs) + QLatin1Char(' ') + released.toString(Qt::ISODateWithMs)));

        QString scraped;
        const Exposition exposition = scrape(service, &scraped);
        QVERIFY2(scraped.isEmpty(), qPrintable(scraped));
        // Total values, not differences: this process started its counters anew and has had one
        // run.
        QCOMPARE(exposition.value(QStringLiteral("zrfeedback_retention_runs_total"),
                     labels({ { QStringLiteral("outcome"), QStringLiteral("done") } })),
            1);
        QCOMPARE(exposition.value(QStringLiteral("zrfeedback_retention_deleted_total")), 1);
        QCOMPARE(service.stop(), 0);
    }

    // One object per line with time, level and event; requests with their
    // fields and the id sent back in X-Request-Id; the token masked.
    void jsonLog()
    {
        // Loopback is named a trusted proxy, so that the service takes the client's address and
        // the request id from the headers the test sends.
        const auto service = start(QStringLiteral("sqlite"),
            { QStringLiteral("--log-format"), QStringLiteral("json"), QStringLiteral("--trusted-proxy"),
                QStringLiteral("127.0.0.1/32") });
        QVERIFY(service);
        const ServiceInstance::Reply config
            = service->get("/v2/getFeedbackConfig?pid=1234&lang=English&token=" + kToken.toStdString(),
                { { "X-Forwarded-For", "203.0.113.9" }, { "X-Request-Id", "lb-7f3a:1" } });
        QCOMPARE(config.status, 200);
        QCOMPARE(config.header("X-Request-Id"), QByteArray("lb-7f3a:1"));
        // A token in the path, percent-encoded in part.
        QByteArray encoded = kToken;
        // %34 is the digit 4, so the path holds ops-token-%34711, which decodes to the token. A
        // search for the plain token alone would miss it, hence the second check on each line
        // below.
        encoded.replace("4711", "%34711");
        QCOMPARE(service->get("/" + encoded.toStdString() + "/x").status, 404);
        QCOMPARE(service->get("/v2/report", { { "Authorization", "Bearer " + kToken.toStdString() } }).status, 200);

        QStringList requests;
        // Cleared on each try, because the macro runs the lambda repeatedly and the lines would
        // otherwise add up. The three are the requests for the configuration, the path with the
        // token and the report.
        QTRY_VERIFY([&] {
            requests.clear();
            for (const QString &entry : service->log().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                if (entry.contains(QLatin1String("\"event\":\"request\"")))
                    requests << entry;
            }
            return requests.size() == 3;
        }());
        static const QRegularExpression rfc3339(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
        for (const QString &entry : service->log().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QJsonParseError problem {};
            const QJsonDocument document = QJsonDocument::fromJson(entry.toUtf8(), &problem);
            QVERIFY2(problem.error == QJsonParseError::NoError && document.isObject(), qPrintable(entry));
            const QJsonObject object = document.object();
            // Checked on the text, because a QJsonObject does not keep the order of its members
            // and could not show that the time comes first.
            QVERIFY2(entry.startsWith(QLatin1String("{\"time\":\"")), qPrintable(entry));
            QVERIFY2(rfc3339.match(object.value(QStringLiteral("time")).toString()).hasMatch(), qPrintable(entry));
            QVERIFY(QStringList({ QStringLiteral("info"), QStringLiteral("warning"), QStringLiteral("error") })
                        .contains(object.value(QStringLiteral("level")).toString()));
            QVERIFY(!object.value(QStringLiteral("event")).toString().isEmpty());
            QVERIFY2(!entry.contains(QString::fromLatin1(kToken)), qPrintable(entry));
            QVERIFY2(!entry.contains(QString::fromLatin1(encoded)), qPrintable(entry));
        }
        QJsonObject configLine;
        for (const QString &entry : qAsConst(requests)) {
            const QJsonObject object = QJsonDocument::fromJson(entry.toUtf8()).object();
            if (object.value(QStringLiteral("path")) == QLatin1String("/v2/getFeedbackConfig"))
                configLine = object;
        }
        QCOMPARE(configLine.value(QStringLiteral("client")).toString(), QStringLiteral("203.0.113.9"));
        QCOMPARE(configLine.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
        QCOMPARE(configLine.value(QStringLiteral("status")).toInt(), 200);
        QCOMPARE(configLine.value(QStringLiteral("bytes")).toInt(), config.body.size());
        QVERIFY(configLine.value(QStringLiteral("duration_ms")).isDouble());
        QCOMPARE(configLine.value(QStringLiteral("request_id")).toString(), QStringLiteral("lb-7f3a:1"));
        QVERIFY(service->log().contains(QLatin1String("\"event\":\"start\"")));
        QCOMPARE(service->stop(), 0);
        // Read after stop(), since the line is written while the service ends.
        QVERIFY(service->log().contains(QLatin1String("\"event\":\"stopped\"")));
    }

    // Whose X-Request-Id is taken: a trusted proxy's, when it is sound.
    void requestId_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("kept");
        QTest::addRow("trusted proxy, uuid") << true << QByteArray("0f8fad5b-d9cb-469f-a165-70867728950e") << true;
        QTest::addRow("trusted proxy, nginx") << true << QByteArray("8d2c5e0e5b4b4f0cbd5a7b0e2bb0f3d1") << true;
        QTest::addRow("trusted proxy, too long") << true << QByteArray(129, 'a') << false;
        QTest::addRow("trusted proxy, blank inside") << true << QByteArray("a b") << false;
        QTest::addRow("trusted proxy, quote") << true << QByteArray("a\"b") << false;
        // This id would be accepted in form; it is turned down only because of who sends it.
        QTest::addRow("untrusted client") << false << QByteArray("chosen-by-client") << false;
    }
    void requestId()
    {
        QFETCH(bool, trusted);
        QFETCH(QByteArray, sent);
        QFETCH(bool, kept);
        const auto service = start(QStringLiteral("sqlite"),
            trusted ? QStringList { QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.1/32") }
                    : QStringList());
        QVERIFY(service);
        const ServiceInstance::Reply reply = service->get("/nothing", { { "X-Request-Id", sent.toStdString() } });
        QCOMPARE(reply.status, 404);
        const QByteArray id = reply.header("X-Request-Id");
        // An id that is not taken is replaced, not left out: the answer then carries a fresh one
        // of 32 hex digits. The rejected values cannot pass for one, as they are longer or hold
        // other characters.
        if (kept)
            QCOMPARE(id, sent);
        else
            QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(QString::fromLatin1(id)).hasMatch(),
                id.constData());
        // The text log carries it at the end of the request's line.
        QTRY_VERIFY2(service->log().contains(QLatin1String("\"GET /nothing\" 404 "))
                && service->log().contains(QLatin1String("ms ") + QString::fromLatin1(id) + QLatin1Char('\n')),
            qPrintable(service->log()));
        // Each request its own.
        QVERIFY(service->get("/nothing").header("X-Request-Id") != id);
        QCOMPARE(service->stop(), 0);
    }

    // The public questionnaire answer, like every JSON answer, is not to be
    // sniffed into a page.
    void configAnswerNotSniffed()
    {
        const auto service = start(QStringLiteral("sqlite"));
        QVERIFY(service);
        for (const char *target : { "/v2/getFeedbackConfig?pid=1234&lang=English", "/v2/getFeedbackConfig?pid=x" }) {
            const ServiceInstance::Reply reply = service->get(target);
            // The two targets are meant to cover an accepted and a rejected product id. Which
            // status each gets is not the point here, only that the header is there on both.
            QVERIFY(reply.status == 200 || reply.status == 400);
            QCOMPARE(reply.header("X-Content-Type-Options"), QByteArray("nosniff"));
        }
        QCOMPARE(service->stop(), 0);
    }

    void repeatedIdempotencyKey_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<int>("status");
        // The header is sent twice in both rows. Two equal values leave no doubt about the key;
        // two different ones do, so that request must be refused and nothing stored.
        QTest::addRow("the same key twice") << QByteArray("key-1") << QByteArray("key-1") << 200;
        QTest::addRow("two keys") << QByteArray("key-1") << QByteArray("key-2") << 400;
    }
    void repeatedIdempotencyKey()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(int, status);
        const QString database = m_databases.location(QStringLiteral("sqlite"));
        ServiceInstance service(database, m_databases.filePath(QStringLiteral("keys.log")), kToken);
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        const QByteArray body = sampleSubmission();
        // Sends the same body with the same two headers at each call, so that the second call is a
        // true repeat of the first.
        const auto send = [&] {
            return service.postWithHeaders(
                body, { { "Idempotency-Key", first.toStdString() }, { "Idempotency-Key", second.toStdString() } });
        };
        const ServiceInstance::Reply reply = send();
        QCOMPARE(reply.status, status);
        if (status == 200) {
            // Stored under that one key: sent again, it is a repeat.
            const ServiceInstance::Reply again = send();
            QCOMPARE(again.status, 200);
            QCOMPARE(again.json().value(QStringLiteral("message")).toString(), QStringLiteral("stored before"));
            QCOMPARE(StoredData::submissionCount(database), 1);
        } else {
            QVERIFY(
                reply.json().value(QStringLiteral("message")).toString().contains(QLatin1String("Idempotency-Key")));
            QCOMPARE(StoredData::submissionCount(database), 0);
        }
        QCOMPARE(service.stop(), 0);
    }
};

// Runs the tests without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(tst_Operations)
#include "tst_Operations.moc"
