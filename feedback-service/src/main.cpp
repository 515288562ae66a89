#include "AccessToken.h"
#include "ConfigFile.h"
#include "FeedbackService.h"
#include "LogFormat.h"
#include "Metrics.h"
#include "MetricsEndpoint.h"
#include "QuestionnaireFolder.h"
#include "RetentionJob.h"
#include "SubmissionStore.h"
#include "WorkerPool.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QRegularExpression>

#include "http/HttpServer.h"
#include "http/TrustedProxies.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <atomic>
#include <memory>
#include <csignal>
#include <malloc.h>
#include <cstdio>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace {

// The cores this process may run on (taskset, a container's cpuset), not
// every core of the machine: more serving threads than cores only make
// requests wait for a turn.
int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return int(std::max(1U, std::thread::hardware_concurrency()));
}

constexpr int kListenBacklog = 1024;
constexpr int kDefaultShutdownSeconds = 10;

// Work waiting for a worker beyond this is answered 503 at once: a hung
// database must not gather an unbounded queue of requests.
constexpr std::size_t kMaxQueuedWork = 1000;

// Descriptors the process needs besides its connections: the database and
// its journal files, the log, the event queue.
constexpr int kReservedDescriptors = 64;

// Where each option the configuration file set came from ("FILE line N").
QHash<QString, QString> &optionSources()
{
    static QHash<QString, QString> sources;
    return sources;
}

// A message about an option names the file and line when the value came
// from the configuration file.
int fail(const QString &message)
{
    QStringList from;
    for (auto it = optionSources().cbegin(); it != optionSources().cend(); ++it) {
        const QRegularExpression named(QStringLiteral("--%1(?![a-z-])").arg(QRegularExpression::escape(it.key())));
        if (message.contains(named))
            from << QStringLiteral("--%1 from %2").arg(it.key(), it.value());
    }
    from.sort();
    FeedbackService::logEvent(LogLevel::Error, "start_failed",
        QStringLiteral("zrfeedback-service: %1%2")
            .arg(message, from.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(from.join(QStringLiteral(", ")))));
    return 1;
}

// "ADDRESS:PORT", the address in brackets when it is IPv6.
bool splitAddress(const QString &text, QString *address, int *port)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return false;
    bool isNumber = false;
    *port = text.mid(colon + 1).toInt(&isNumber);
    *address = host;
    return isNumber && *port >= 0 && *port <= 65535 && !host.isEmpty();
}

QString urlHost(const QString &address)
{
    return address.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(address) : address;
}

// The access token from a file of its own (a systemd credential, say): the
// whole content less the line end an editor adds.
bool readTokenFile(const QString &path, QByteArray *token, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the token file %1: %2").arg(path, file.errorString());
        return false;
    }
    // A token is short; anything longer is not one.
    *token = file.read(4097);
    while (token->endsWith('\n') || token->endsWith('\r'))
        token->chop(1);
    if (token->isEmpty() || token->size() > 4096) {
        *error = QStringLiteral("the token file %1 must hold one token of 1 to 4096 bytes").arg(path);
        return false;
    }
    return true;
}

// Each connection holds a descriptor; the soft limit is often far below
// the hard one, so take all that is allowed. Returns how many connections
// fit.
int raiseDescriptorLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024 - kReservedDescriptors;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    const rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? rlim_t(1) << 20 : limit.rlim_cur;
    return int(std::min<rlim_t>(usable, rlim_t(1) << 20)) - kReservedDescriptors;
}

// A whole number of at least `minimum` from an option, or -1.
int positiveOption(const QCommandLineParser &parser, const QCommandLineOption &option, int minimum)
{
    bool isNumber = false;
    const int value = parser.value(option).toInt(&isNumber);
    return isNumber && value >= minimum ? value : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    // The database writer frees and takes back the same few megabytes for
    // every batch. Returning them to the kernel each time (glibc trims a
    // heap whose free top passes 128 KiB) cost the writer a fifth of its
    // time in madvise and the page faults after it, and every other thread
    // a TLB flush. Memory held is bounded by the batch size anyway.
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);

    // Block the stop signals before any thread exists, so that every thread
    // inherits the mask and only the watcher below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that hangs up mid-answer must end that exchange, not the
    // process: TLS writes go through write(), which would raise SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // The database and its journal files hold e-mail addresses and free
    // texts: whatever the inherited umask, nothing this process creates is
    // readable by other local users.
    umask(S_IRWXG | S_IRWXO);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zrfeedback-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZRFEEDBACK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reference feedback service: serves questionnaires, stores submissions in SQLite or PostgreSQL and shows "
        "the results.\n"
        "The results view (GET / and /v2/report) and the questionnaire management open only with the access token, "
        "given by --token-file or the environment variable ZRFEEDBACK_TOKEN (or --token, which shows in the process "
        "list).\n"
        "Every option may also come from the file --config names, one \"name = value\" a line; the command line "
        "wins.\n"
        "Once it listens it prints one line \"listening on http://ADDRESS:PORT\" (https:// with --cert) on "
        "standard output, logs one line per request on standard error, and serves until SIGTERM or SIGINT."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listenOption(QStringLiteral("listen"),
        QStringLiteral("Address to listen on (default 127.0.0.1)."), QStringLiteral("address"),
        QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Port to listen on; 0 picks a free one (default 8080)."), QStringLiteral("port"),
        QStringLiteral("8080"));
    const QCommandLineOption dbOption(QStringLiteral("db"),
        QStringLiteral("SQLite database file, created when missing (default feedback.db), or a PostgreSQL "
                       "connection URI postgresql://user@host:port/database (a password is best left to "
                       "PGPASSWORD or ~/.pgpass, out of the process list)."),
        QStringLiteral("file or URI"), QStringLiteral("feedback.db"));
    const QCommandLineOption poolOption(QStringLiteral("db-pool"),
        QStringLiteral("PostgreSQL connections for submissions, and as many again for reports (default 4)."),
        QStringLiteral("count"), QStringLiteral("4"));
    const QCommandLineOption retentionOption(QStringLiteral("retention-days"),
        QStringLiteral("Delete submissions older than this many days, at start and then daily (default 0: keep "
                       "them all)."),
        QStringLiteral("days"), QStringLiteral("0"));
    const QCommandLineOption questionnairesOption(QStringLiteral("questionnaires"),
        QStringLiteral("Folder with <product id>/<language>.json (default questionnaires)."), QStringLiteral("folder"),
        QStringLiteral("questionnaires"));
    const QCommandLineOption tokenOption(QStringLiteral("token"),
        QStringLiteral("Access token of the results view (default: --token-file, else $ZRFEEDBACK_TOKEN; none: the "
                       "view is off). Shows in the process list: prefer --token-file or the variable."),
        QStringLiteral("token"));
    const QCommandLineOption tokenFileOption(QStringLiteral("token-file"),
        QStringLiteral("File holding the access token, a line end after it allowed, such as a systemd credential "
                       "${CREDENTIALS_DIRECTORY}/token (default: none)."),
        QStringLiteral("file"));
    const QCommandLineOption certOption(QStringLiteral("cert"),
        QStringLiteral("PEM certificate (chain) to serve HTTPS; needs --key (default: none, plain HTTP)."),
        QStringLiteral("file"));
    const QCommandLineOption keyOption(QStringLiteral("key"),
        QStringLiteral("PEM private key of the certificate (default: none)."), QStringLiteral("file"));
    const HttpLimits defaults;
    const QCommandLineOption requestTimeoutOption(QStringLiteral("request-timeout"),
        QStringLiteral("Seconds a client has to send a whole request, headers and body, from its first byte "
                       "(default %1).")
            .arg(defaults.requestTimeoutMs / 1000),
        QStringLiteral("seconds"), QString::number(defaults.requestTimeoutMs / 1000));
    const QCommandLineOption idleTimeoutOption(QStringLiteral("idle-timeout"),
        QStringLiteral("Seconds a connection may stay open without a request in progress (default %1).")
            .arg(defaults.idleTimeoutMs / 1000),
        QStringLiteral("seconds"), QString::number(defaults.idleTimeoutMs / 1000));
    const QCommandLineOption sendTimeoutOption(QStringLiteral("send-timeout"),
        QStringLiteral("Seconds a client has to take each piece (64 KiB) of an answer; a long answer may take as "
                       "long as it needs while it keeps moving (default %1).")
            .arg(defaults.sendTimeoutMs / 1000),
        QStringLiteral("seconds"), QString::number(defaults.sendTimeoutMs / 1000));
    const QCommandLineOption maxConnectionsOption(QStringLiteral("max-connections"),
        QStringLiteral("Connections open at once; beyond them a new one is closed at once (default %1, at most "
                       "what the descriptor limit allows).")
            .arg(defaults.maxConnections),
        QStringLiteral("count"), QString::number(defaults.maxConnections));
    const QCommandLineOption maxPerClientOption(QStringLiteral("max-connections-per-client"),
        QStringLiteral("Connections open at once from one client address (default %1).")
            .arg(defaults.maxConnectionsPerClient),
        QStringLiteral("count"), QString::number(defaults.maxConnectionsPerClient));
    const int cores = usableCores();
    const QCommandLineOption threadsOption(QStringLiteral("threads"),
        QStringLiteral("Threads that serve the connections (default: one per core, here %1).").arg(cores),
        QStringLiteral("count"), QString::number(cores));
    const QCommandLineOption trustedProxyOption(QStringLiteral("trusted-proxy"),
        QStringLiteral("A proxy in front (ADDRESS/PREFIX, IPv4 or IPv6; repeatable) whose X-Forwarded-For names the "
                       "client, for the request log and the per-client cap (default: none)."),
        QStringLiteral("network"));
    const QCommandLineOption logFormatOption(QStringLiteral("log-format"),
        QStringLiteral("How log lines are written: text, or json for one JSON object per line (default text)."),
        QStringLiteral("format"), QStringLiteral("text"));
    const QCommandLineOption metricsListenOption(QStringLiteral("metrics-listen"),
        QStringLiteral("Serve GET /metrics without the token on this ADDRESS:PORT of its own as well (IPv6 in "
                       "brackets; port 0 picks a free one; default: none, /metrics only with the token)."),
        QStringLiteral("address:port"));
    const QCommandLineOption shutdownTimeoutOption(QStringLiteral("shutdown-timeout"),
        QStringLiteral("Seconds a stop (SIGTERM, SIGINT) has to answer the requests in progress and commit what is "
                       "queued before the process exits anyway (default %1).")
            .arg(kDefaultShutdownSeconds),
        QStringLiteral("seconds"), QString::number(kDefaultShutdownSeconds));
    const QCommandLineOption configOption(QStringLiteral("config"),
        QStringLiteral("Configuration file: one \"name = value\" a line with the names of these options; the "
                       "command line wins (default: none)."),
        QStringLiteral("file"));
    const QList<QCommandLineOption> options { listenOption, portOption, dbOption, poolOption, retentionOption,
        questionnairesOption, tokenOption, tokenFileOption, certOption, keyOption, requestTimeoutOption,
        idleTimeoutOption, sendTimeoutOption, maxConnectionsOption, maxPerClientOption, threadsOption,
        trustedProxyOption, logFormatOption, metricsListenOption, shutdownTimeoutOption };
    parser.addOptions(options);
    parser.addOption(configOption);
    QStringList arguments;
    QString configError;
    if (!ConfigFile::merge(QCoreApplication::arguments(), options, configOption,
            { trustedProxyOption.names().constFirst() }, &arguments, &optionSources(), &configError))
        return fail(configError);
    parser.process(arguments);

    LogFormat::Style logStyle = LogFormat::Style::Text;
    if (!LogFormat::parseStyle(parser.value(logFormatOption), &logStyle))
        return fail(QStringLiteral("--log-format must be text or json"));
    LogFormat::setStyle(logStyle);
    QString metricsAddress;
    int metricsPort = -1;
    if (parser.isSet(metricsListenOption)
        && !splitAddress(parser.value(metricsListenOption), &metricsAddress, &metricsPort))
        return fail(QStringLiteral("--metrics-listen must be ADDRESS:PORT, an IPv6 address in brackets"));

    bool portIsNumber = false;
    const int port = parser.value(portOption).toInt(&portIsNumber);
    if (!portIsNumber || port < 0 || port > 65535)
        return fail(QStringLiteral("--port must be a number from 0 to 65535"));
    if (parser.isSet(certOption) != parser.isSet(keyOption))
        return fail(QStringLiteral("--cert and --key go together"));
    HttpLimits limits;
    limits.maxBodyBytes = FeedbackService::kMaxBodySize;
    const int requestTimeout = positiveOption(parser, requestTimeoutOption, 1);
    const int idleTimeout = positiveOption(parser, idleTimeoutOption, 1);
    if (requestTimeout < 0 || requestTimeout > 3600 || idleTimeout < 0 || idleTimeout > 3600)
        return fail(QStringLiteral("--request-timeout and --idle-timeout must be a number of seconds from 1 to 3600"));
    limits.requestTimeoutMs = requestTimeout * 1000;
    limits.idleTimeoutMs = idleTimeout * 1000;
    const int sendTimeout = positiveOption(parser, sendTimeoutOption, 1);
    if (sendTimeout < 0 || sendTimeout > 3600)
        return fail(QStringLiteral("--send-timeout must be a number of seconds from 1 to 3600"));
    limits.sendTimeoutMs = sendTimeout * 1000;
    limits.maxConnections = positiveOption(parser, maxConnectionsOption, 1);
    limits.maxConnectionsPerClient = positiveOption(parser, maxPerClientOption, 1);
    if (limits.maxConnections < 0 || limits.maxConnectionsPerClient < 0)
        return fail(QStringLiteral("--max-connections and --max-connections-per-client must be numbers from 1"));
    const int shutdownSeconds = positiveOption(parser, shutdownTimeoutOption, 1);
    if (shutdownSeconds < 0 || shutdownSeconds > 3600)
        return fail(QStringLiteral("--shutdown-timeout must be a number of seconds from 1 to 3600"));
    // The front's part of the stop ends a little before the whole: what the
    // writers have committed by then is still closed in order.
    const int shutdownMs = shutdownSeconds * 1000;
    limits.stopGraceMs = shutdownMs - std::min(1000, shutdownMs / 4);
    const int threads = positiveOption(parser, threadsOption, 1);
    if (threads < 0 || threads > 1024)
        return fail(QStringLiteral("--threads must be a number from 1 to 1024"));
    TrustedProxies trustedProxies;
    for (const QString &network : parser.values(trustedProxyOption)) {
        QString problem;
        if (!trustedProxies.add(network, &problem))
            return fail(QStringLiteral("--trusted-proxy: %1").arg(problem));
    }
    const int descriptorRoom = raiseDescriptorLimit();
    if (limits.maxConnections > descriptorRoom) {
        FeedbackService::logEvent(LogLevel::Warning, "descriptor_limit",
            QStringLiteral("the descriptor limit allows %1 connections, not %2")
                .arg(std::max(descriptorRoom, 1))
                .arg(limits.maxConnections));
        limits.maxConnections = std::max(descriptorRoom, 1);
    }

    const QString questionnaires = parser.value(questionnairesOption);
    if (!QFileInfo(questionnaires).isDir())
        return fail(QStringLiteral("questionnaire folder %1 does not exist").arg(questionnaires));

    // The two name one token: one from the command line wins over the
    // other from the file, as any option does.
    bool useToken = parser.isSet(tokenOption);
    bool useTokenFile = parser.isSet(tokenFileOption);
    if (useToken && useTokenFile) {
        const bool tokenFromFile = optionSources().contains(tokenOption.names().constFirst());
        const bool tokenFileFromFile = optionSources().contains(tokenFileOption.names().constFirst());
        if (tokenFromFile == tokenFileFromFile)
            return fail(QStringLiteral("--token and --token-file exclude each other"));
        useToken = !tokenFromFile;
        useTokenFile = !tokenFileFromFile;
    }
    QByteArray token;
    if (useToken) {
        token = parser.value(tokenOption).toUtf8();
    } else if (useTokenFile) {
        QString problem;
        if (!readTokenFile(parser.value(tokenFileOption), &token, &problem))
            return fail(QStringLiteral("--token-file: %1").arg(problem));
    } else {
        token = qgetenv("ZRFEEDBACK_TOKEN");
    }
    FeedbackService::maskInLog(token);

    SubmissionStore::Options storeOptions;
    bool poolIsNumber = false;
    storeOptions.poolSize = parser.value(poolOption).toInt(&poolIsNumber);
    if (!poolIsNumber || storeOptions.poolSize < 1 || storeOptions.poolSize > 1000)
        return fail(QStringLiteral("--db-pool must be a number from 1 to 1000"));
    bool retentionIsNumber = false;
    const int retentionDays = parser.value(retentionOption).toInt(&retentionIsNumber);
    if (!retentionIsNumber || retentionDays < 0 || retentionDays > 100000)
        return fail(QStringLiteral("--retention-days must be a number from 0 to 100000"));
    const QString database = parser.value(dbOption);
    const QString loggableDatabase = SubmissionStore::isPostgresLocation(database)
        ? SubmissionStore::loggableLocation(database)
        : QDir::toNativeSeparators(QFileInfo(database).absoluteFilePath());
    QString error;
    const std::unique_ptr<SubmissionStore> store = SubmissionStore::open(database, storeOptions, &error);
    if (!store)
        return fail(QStringLiteral("cannot open database %1: %2").arg(loggableDatabase, error));
    std::unique_ptr<RetentionJob> retention;
    if (retentionDays > 0) {
        retention = std::make_unique<RetentionJob>(store.get(), retentionDays);
        retention->start();
    }

    const bool https = parser.isSet(certOption);
    // Twice the reading connections: while some wait on the database, others
    // still find one free.
    WorkerPool workers(std::max(4, 2 * storeOptions.poolSize), kMaxQueuedWork);
    FeedbackService service(store.get(), &workers, QuestionnaireFolder(questionnaires), AccessToken(token));
    HttpServer server(&service, limits);
    server.setTrustedProxies(trustedProxies);
    server.setMetrics(&Metrics::instance());
    if (https && !server.useTls(parser.value(certOption), parser.value(keyOption), &error))
        return fail(QStringLiteral("cannot use the certificate %1 with the key %2: %3")
                        .arg(parser.value(certOption), parser.value(keyOption), error));

    const int boundPort = server.listen(parser.value(listenOption), port, kListenBacklog, &error);
    if (boundPort <= 0)
        return fail(
            QStringLiteral("cannot listen on %1 port %2: %3").arg(parser.value(listenOption)).arg(port).arg(error));

    // A scrape needs one connection at a time; the limits of the service
    // itself would only let a stray client hold more.
    MetricsEndpoint metricsEndpoint;
    HttpLimits metricsLimits;
    metricsLimits.maxConnections = 16;
    metricsLimits.maxConnectionsPerClient = 16;
    HttpServer metricsServer(&metricsEndpoint, metricsLimits);
    int boundMetricsPort = -1;
    if (metricsPort >= 0) {
        boundMetricsPort = metricsServer.listen(metricsAddress, metricsPort, 64, &error);
        if (boundMetricsPort <= 0)
            return fail(QStringLiteral("cannot listen for metrics on %1 port %2: %3")
                            .arg(metricsAddress)
                            .arg(metricsPort)
                            .arg(error));
    }

    FeedbackService::logEvent(LogLevel::Info, "start",
        QStringLiteral("zrfeedback-service %1: database %2, questionnaires %3, results view %4")
            .arg(QCoreApplication::applicationVersion(), loggableDatabase,
                QDir::toNativeSeparators(QFileInfo(questionnaires).absoluteFilePath()),
                token.isEmpty() ? QStringLiteral("off (no access token)") : QStringLiteral("on")));

    // Scripts and tests read the port from this line.
    const QString address = parser.value(listenOption).contains(QLatin1Char(':'))
        ? QStringLiteral("[%1]").arg(parser.value(listenOption))
        : parser.value(listenOption);
    std::printf("listening on %s://%s:%d\n", https ? "https" : "http", address.toUtf8().constData(), boundPort);
    // In the same write as the line before, so that whoever has read that
    // one finds this one too.
    if (boundMetricsPort > 0)
        std::printf(
            "metrics on http://%s:%d/metrics\n", urlHost(metricsAddress).toUtf8().constData(), boundMetricsPort);
    std::fflush(stdout);

    std::atomic<bool> finished { false };
    std::thread watcher([&] {
        const auto name
            = [](int signal) { return signal == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM"); };
        int received = 0;
        sigwait(&stopSignals, &received);
        if (finished)
            return;
        FeedbackService::logEvent(LogLevel::Info, "shutdown",
            QStringLiteral("received %1, shutting down within %2 s").arg(name(received)).arg(shutdownSeconds));
        server.stop();
        metricsServer.stop();
        // A second signal, or a stop that overruns its time, ends the
        // process at once: whatever was committed is safe in the database,
        // and nothing uncommitted was acknowledged.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(shutdownSeconds);
        for (;;) {
            const auto left
                = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
            timespec timeout {};
            if (left.count() > 0) {
                timeout.tv_sec = time_t(left.count() / 1000000000);
                timeout.tv_nsec = long(left.count() % 1000000000);
            }
            siginfo_t info {};
            const int again = sigtimedwait(&stopSignals, &info, &timeout);
            if (finished)
                return;
            if (again > 0) {
                FeedbackService::logEvent(
                    LogLevel::Error, "shutdown", QStringLiteral("received %1 again, exiting at once").arg(name(again)));
                std::_Exit(1);
            }
            if (again < 0 && errno == EAGAIN) {
                FeedbackService::logEvent(LogLevel::Error, "shutdown",
                    QStringLiteral("the shutdown did not finish within %1 s, exiting").arg(shutdownSeconds));
                std::_Exit(1);
            }
        }
    });

    std::thread metricsThread;
    if (boundMetricsPort > 0)
        metricsThread = std::thread([&metricsServer] { metricsServer.run(1); });
    server.run(threads);
    metricsServer.stop();
    if (metricsThread.joinable())
        metricsThread.join();

    // The serving threads have finished their requests, and with them the
    // work they had handed on; closing the database
    // checkpoints the write-ahead log into the main file. The watcher's
    // deadline still holds meanwhile: a commit that hangs on the database
    // must not hold up the stop.
    workers.stop();
    retention.reset();
    store->close();
    finished = true;
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
    // Tells how well the group commit gathered under the load it had.
    const SubmissionStore::WriterStats written = store->writerStats();
    FeedbackService::logEvent(LogLevel::Info, "writer",
        QStringLiteral("the writer took %1 submissions in %2 transactions, at most %3 in one")
            .arg(written.submissions)
            .arg(written.transactions)
            .arg(written.largestBatch),
        QJsonObject { { QStringLiteral("submissions"), written.submissions },
            { QStringLiteral("transactions"), written.transactions },
            { QStringLiteral("largest_batch"), written.largestBatch } });
    FeedbackService::logEvent(LogLevel::Info, "stopped", QStringLiteral("stopped"));
    return 0;
}
