/*
 * Runs the service as a child process for the suites and talks to it as a client would. start()
 * passes port 0, reads the port the system chose from the first output line and keeps it in
 * m_port, so requests need a successful start() first. Each request then opens its own connection
 * to that port and comes back as a plain Reply, whatever happened. The StoredData functions bypass
 * the service and read its SQLite file, while the last two functions build a sample document and
 * probe a TLS handshake through the openssl program.
 */
#include "ServiceInstance.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <httplib.h>
#include <sqlite3.h>

#include <memory>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Bounds each single wait, not a whole call: start() may spend it once on launching the program
// and again on its first line, so up to 60 seconds.
constexpr int kStartTimeoutMs = 30000;

// A new client for each request, so that no kept-alive connection carries state from one request
// to the next or across a restart. It speaks plain HTTP, although start() accepts an https line as
// well.
std::unique_ptr<httplib::Client> client(int port)
{
    auto result = std::make_unique<httplib::Client>("127.0.0.1", port);
    // Generous: on a loaded machine a hundred writers queue on one fsync each.
    result->set_connection_timeout(30);
    result->set_read_timeout(120);
    result->set_write_timeout(30);
    return result;
}

// Turns a failed request (refused, cut off, timed out) into a Reply with status 0, so callers
// compare the status and need no separate error path.
ServiceInstance::Reply toReply(const httplib::Result &result)
{
    ServiceInstance::Reply reply;
    if (!result)
        return reply;
    reply.status = result->status;
    reply.body = QByteArray::fromStdString(result->body);
    reply.contentType = QByteArray::fromStdString(result->get_header_value("Content-Type"));
    // A list of pairs rather than a map keeps a header that the service sends more than once.
    for (const auto &header : result->headers)
        reply.headers.emplace_back(header.first, header.second);
    return reply;
}

// A read-only connection that closes itself.
struct Database {
    // Read-only also means that a missing file is an error here and is not created. SQLite can
    // hand back a handle even when opening fails, so it is closed before db becomes null, the mark
    // that rows() checks.
    explicit Database(const QString &path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            db = nullptr;
        }
    }
    ~Database() { sqlite3_close(db); }
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Runs a statement with one bound integer and returns its rows.
    QVector<QVariantMap> rows(const char *sql, qint64 parameter = 0) const
    {
        // The result stays empty when the file could not be opened or the statement does not
        // compile (a missing table, say), just as when no row matches. Callers that must tell
        // these apart need a query that yields a row in any case, as submissionCount() has.
        QVector<QVariantMap> result;
        sqlite3_stmt *statement = nullptr;
        if (!db || sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
            return result;
        // A statement without a placeholder ignores the parameter, which is why it can default to
        // 0.
        if (sqlite3_bind_parameter_count(statement) > 0)
            sqlite3_bind_int64(statement, 1, parameter);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QVariantMap row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                const QString name = QString::fromUtf8(sqlite3_column_name(statement, column));
                // SQLite types belong to the value, not the column, so the type is asked for again
                // in each row.
                switch (sqlite3_column_type(statement, column)) {
                case SQLITE_INTEGER:
                    row.insert(name, qint64(sqlite3_column_int64(statement, column)));
                    break;
                case SQLITE_NULL:
                    row.insert(name, QVariant());
                    break;
                // Everything else is read as UTF-8 text, a floating-point value included. The
                // explicit byte count keeps text that contains a zero byte whole.
                default:
                    row.insert(name,
                        QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                            sqlite3_column_bytes(statement, column)));
                }
            }
            result.append(row);
        }
        // Must come before the connection closes: sqlite3_close() refuses while a statement is
        // still open.
        sqlite3_finalize(statement);
        return result;
    }

    sqlite3 *db = nullptr;
};

} // namespace

// Runs in the forked child before the service program replaces it, so it keeps to bare system
// calls; the death signal stays set across the exec. m_parent was read in the parent, so a
// different getppid() means the child has already been handed to another process and the signal
// would not come. _exit() skips the exit handlers and output buffers copied from the parent.
void ChildProcess::setupChildProcess()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before the signal was asked for.
    if (::getppid() != pid_t(m_parent))
        ::_exit(127);
}

// A body that is not JSON, or whose top level is an array, gives an empty object.
QJsonObject ServiceInstance::Reply::json() const
{
    return QJsonDocument::fromJson(body).object();
}

// Each step of the chain yields an empty or undefined value when its member is absent, and so does
// at(0) on an empty array, so no checks are needed between them.
QString ServiceInstance::Reply::firstQuestion() const
{
    return json().value(QStringLiteral("data")).toArray().at(0).toObject().value(QStringLiteral("question")).toString();
}

// HTTP header names ignore case. The first match wins when a header is repeated, and an absent
// header looks the same as one with an empty value.
QByteArray ServiceInstance::Reply::header(const char *name) const
{
    for (const auto &entry : headers) {
        if (QByteArray::fromStdString(entry.first).compare(name, Qt::CaseInsensitive) == 0)
            return QByteArray::fromStdString(entry.second);
    }
    return {};
}

ServiceInstance::ServiceInstance(
    const QString &databasePath, const QString &logPath, const QByteArray &token, const QStringList &extraArguments)
    : m_databasePath(databasePath)
    , m_logPath(logPath)
    , m_token(token)
    , m_extraArguments(extraArguments)
{
}

// Ends a service that a failed test or a failed start() left running, and waits for it before the
// members are destroyed.
ServiceInstance::~ServiceInstance()
{
    if (m_process.state() != QProcess::NotRunning)
        kill();
}

QString ServiceInstance::executable()
{
    // Lets a benchmark measure another build of the service, an older one say.
    const QString chosen = qEnvironmentVariable("ZRFEEDBACK_SERVICE_EXECUTABLE");
    return chosen.isEmpty() ? QStringLiteral(ZRFEEDBACK_SERVICE) : chosen;
}

QString ServiceInstance::questionnaireFolder()
{
    return QStringLiteral(ZRFEEDBACK_QUESTIONNAIRES);
}

// Needs a non-null error. After false the process may still be running, for example when its first
// line was not the expected one; the destructor then ends it.
bool ServiceInstance::start(QString *error)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A token in the environment of the test run itself must not reach a service that is meant to
    // run without one.
    environment.remove(QStringLiteral("ZRFEEDBACK_TOKEN"));
    if (!m_token.isEmpty())
        environment.insert(QStringLiteral("ZRFEEDBACK_TOKEN"), QString::fromUtf8(m_token));
    m_process.setProcessEnvironment(environment);
    // Only standard error goes to the file; standard output stays a pipe, because the start line
    // is read from it. Appending keeps the log of earlier runs when a service is restarted on the
    // same path.
    m_process.setStandardErrorFile(m_logPath, QIODevice::Append);
    QStringList arguments { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--db"), m_databasePath };
    // Only the exact argument is recognised: "--questionnaires=x" would not keep the default
    // folder from being added.
    if (!m_extraArguments.contains(QStringLiteral("--questionnaires")))
        arguments << QStringLiteral("--questionnaires") << questionnaireFolder();
    arguments += m_extraArguments;
    m_process.start(executable(), arguments);
    if (!m_process.waitForStarted(kStartTimeoutMs)) {
        *error = m_process.errorString();
        return false;
    }

    QDeadlineTimer deadline(kStartTimeoutMs);
    // canReadLine() waits for the newline, so half a line is never parsed. It is tested before the
    // process state, so a line written just before an exit still counts.
    while (!m_process.canReadLine()) {
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired()) {
            *error = QStringLiteral("no start line; log: %1").arg(log());
            return false;
        }
        m_process.waitForReadyRead(int(deadline.remainingTime()));
    }
    m_startLine = m_process.readLine();
    static const QRegularExpression pattern(QStringLiteral("^listening on https?://127\\.0\\.0\\.1:(\\d+)\\n$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(m_startLine));
    if (!match.hasMatch()) {
        *error = QStringLiteral("unexpected start line: %1").arg(QString::fromUtf8(m_startLine));
        return false;
    }
    m_port = match.captured(1).toInt();
    return m_port > 0;
}

// The same wait as in start(), which has already taken the first line. The newline is kept, so a
// blank line differs from the empty result of a timeout or an exit.
QByteArray ServiceInstance::nextOutputLine()
{
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!m_process.canReadLine()) {
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
            return {};
        m_process.waitForReadyRead(int(deadline.remainingTime()));
    }
    return m_process.readLine();
}

// Uses the system call because QProcess itself can send only SIGTERM and SIGKILL. A service that
// ends through its own handler gives its exit code; one that the signal itself ends counts as
// crashed, so -1.
int ServiceInstance::stop(int signal)
{
    ::kill(pid_t(m_process.processId()), signal);
    if (!m_process.waitForFinished(kStartTimeoutMs)) {
        // A hung process is still ended before -1 is returned, so it does not hold the database or
        // the port for the next step of the test.
        m_process.kill();
        m_process.waitForFinished(kStartTimeoutMs);
        return -1;
    }
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

int ServiceInstance::waitForExit()
{
    if (!m_process.waitForFinished(kStartTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(kStartTimeoutMs);
        return -1;
    }
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

// Waits for the end, so that a caller can open the database or start again right after. m_port
// keeps its old value.
void ServiceInstance::kill()
{
    m_process.kill();
    m_process.waitForFinished(kStartTimeoutMs);
}

QString ServiceInstance::log() const
{
    QFile file(m_logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

ServiceInstance::Reply ServiceInstance::get(
    const std::string &target, const std::vector<std::pair<std::string, std::string>> &headers) const
{
    httplib::Headers sent;
    for (const auto &header : headers)
        sent.emplace(header.first, header.second);
    return toReply(client(m_port)->Get(target.c_str(), sent));
}

// The explicit length lets a test send zero bytes inside the body.
ServiceInstance::Reply ServiceInstance::post(
    const QByteArray &body, const std::string &contentType, const std::string &target) const
{
    return toReply(client(m_port)->Post(target.c_str(), body.constData(), std::size_t(body.size()), contentType));
}

ServiceInstance::Reply ServiceInstance::put(const std::string &target, const QByteArray &body,
    const std::vector<std::pair<std::string, std::string>> &headers) const
{
    httplib::Headers sent;
    for (const auto &header : headers)
        sent.emplace(header.first, header.second);
    return toReply(
        client(m_port)->Put(target.c_str(), sent, body.constData(), std::size_t(body.size()), "application/json"));
}

ServiceInstance::Reply ServiceInstance::remove(
    const std::string &target, const std::vector<std::pair<std::string, std::string>> &headers) const
{
    httplib::Headers sent;
    for (const auto &header : headers)
        sent.emplace(header.first, header.second);
    return toReply(client(m_port)->Delete(target.c_str(), sent));
}

ServiceInstance::Reply ServiceInstance::postWithHeaders(
    const QByteArray &body, const std::vector<std::pair<std::string, std::string>> &headers) const
{
    httplib::Headers sent;
    for (const auto &header : headers)
        sent.emplace(header.first, header.second);
    return toReply(client(m_port)->Post(
        "/v2/submitFeedbackEva", sent, body.constData(), std::size_t(body.size()), "application/json"));
}

// httplib calls the lambda until it reports done. A body of 10000 bytes goes out as 4096, 4096 and
// 1808 bytes, and the fourth call ends it. Post() returns only after the last call, so capturing
// the local variables by reference holds.
ServiceInstance::Reply ServiceInstance::postChunked(const QByteArray &body) const
{
    std::size_t sent = 0;
    return toReply(client(m_port)->Post(
        "/v2/submitFeedbackEva",
        [&body, &sent](std::size_t, httplib::DataSink &sink) {
            if (sent >= std::size_t(body.size())) {
                sink.done();
                return true;
            }
            const std::size_t length = std::min<std::size_t>(4096, std::size_t(body.size()) - sent);
            sent += length;
            // sent has already moved past this chunk, hence the subtraction to find its start.
            return sink.write(body.constData() + sent - length, length);
        },
        "application/json"));
}

// count(*) gives a row even for an empty table, so 0 means no submissions and -1 means that the
// table could not be read.
int StoredData::submissionCount(const QString &databasePath)
{
    const QVector<QVariantMap> rows = Database(databasePath).rows("SELECT count(*) AS n FROM submissions");
    return rows.isEmpty() ? -1 : rows.first().value(QStringLiteral("n")).toInt();
}

QVariantMap StoredData::submission(const QString &databasePath, qint64 id)
{
    const QVector<QVariantMap> rows = Database(databasePath).rows("SELECT * FROM submissions WHERE id = ?", id);
    return rows.isEmpty() ? QVariantMap() : rows.first();
}

QVector<QVariantMap> StoredData::answers(const QString &databasePath, qint64 id)
{
    return Database(databasePath)
        .rows("SELECT position, type, question, options, box_content FROM answers WHERE submission_id = ?"
              " ORDER BY position",
            id);
}

QString StoredData::journalMode(const QString &databasePath)
{
    const QVector<QVariantMap> rows = Database(databasePath).rows("PRAGMA journal_mode");
    return rows.isEmpty() ? QString() : rows.first().value(QStringLiteral("journal_mode")).toString();
}

// One question is answered by an option and the other by free text, so both forms get stored. The
// marker is that free text, by which a test can recognise its own submission.
QByteArray sampleSubmission(int stars, const QString &marker)
{
    const QJsonArray data {
        QJsonObject {
            { QStringLiteral("type"), 3 },
            { QStringLiteral("question"), QStringLiteral("How often do you use the application?") },
            { QStringLiteral("answer"),
                QJsonObject { { QStringLiteral("options"), QJsonArray { QStringLiteral("Every day") } },
                    { QStringLiteral("box_content"), QString() } } },
        },
        QJsonObject {
            { QStringLiteral("type"), 2 },
            { QStringLiteral("question"), QStringLiteral("What should we improve in the next version?") },
            { QStringLiteral("answer"),
                QJsonObject {
                    { QStringLiteral("options"), QJsonArray() }, { QStringLiteral("box_content"), marker } } },
        },
    };
    const QJsonObject document {
        { QStringLiteral("pid"), 1234 },
        { QStringLiteral("sys_type"), 1 },
        { QStringLiteral("account"), QStringLiteral("user@example.com") },
        { QStringLiteral("device"), QStringLiteral("Test machine") },
        { QStringLiteral("version"), QStringLiteral("2.1.0.7") },
        { QStringLiteral("other"), QString() },
        { QStringLiteral("stars"), stars },
        { QStringLiteral("lang"), QStringLiteral("English") },
        { QStringLiteral("vip_type"), 0 },
        { QStringLiteral("data"), data },
    };
    return QJsonDocument(document).toJson();
}

QString negotiatedCipher(int port, const QString &protocol, const QString &cipher, QString *output)
{
    QStringList arguments { QStringLiteral("s_client"), QStringLiteral("-connect"),
        QStringLiteral("127.0.0.1:%1").arg(port), QLatin1Char('-') + protocol };
    // Level 0 lets the client offer weak suites that its own openssl would otherwise hold back, so
    // that a refusal comes from the server. "AES128-SHA" becomes "AES128-SHA:@SECLEVEL=0".
    if (!cipher.isEmpty())
        arguments << QStringLiteral("-cipher") << cipher + QStringLiteral(":@SECLEVEL=0");
    QProcess client;
    client.start(QStringLiteral("openssl"), arguments);
    // With its input at an end, s_client quits after the handshake instead of waiting for
    // something to send.
    client.closeWriteChannel();
    if (!client.waitForFinished(30000)) {
        client.kill();
        client.waitForFinished();
    }
    const QString said = QString::fromUtf8(client.readAllStandardOutput() + client.readAllStandardError());
    if (output)
        *output = said;
    // s_client reports "Cipher is " and the suite, or "(NONE)" when no handshake was completed.
    // The pattern captures that word too, so it is turned into an empty string below.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Cipher is (\\S+)")).match(said);
    const QString agreed = match.hasMatch() ? match.captured(1) : QString();
    return agreed == QLatin1String("(NONE)") ? QString() : agreed;
}
