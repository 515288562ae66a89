#include "AccessToken.h"
#include "FeedbackService.h"
#include "QuestionnaireFolder.h"
#include "RetentionJob.h"
#include "SubmissionStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>

namespace {

constexpr int kListenBacklog = 1024;

int fail(const QString &message)
{
    FeedbackService::log(QStringLiteral("zrfeedback-service: %1").arg(message));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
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

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zrfeedback-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZRFEEDBACK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reference feedback service: serves questionnaires, stores submissions in SQLite and shows the results.\n"
        "The results view (GET / and /v2/report) opens only with the access token, given by --token or, to keep "
        "it out of the process list, by the environment variable ZRFEEDBACK_TOKEN.\n"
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
    const QCommandLineOption questionnairesOption(QStringLiteral("questionnaires"),
        QStringLiteral("Folder with <product id>/<language>.json (default questionnaires)."), QStringLiteral("folder"),
        QStringLiteral("questionnaires"));
    const QCommandLineOption tokenOption(QStringLiteral("token"),
        QStringLiteral("Access token of the results view (default: $ZRFEEDBACK_TOKEN; none: the view is off)."),
        QStringLiteral("token"));
    const QCommandLineOption certOption(QStringLiteral("cert"),
        QStringLiteral("PEM certificate (chain) to serve HTTPS; needs --key."), QStringLiteral("file"));
    const QCommandLineOption keyOption(
        QStringLiteral("key"), QStringLiteral("PEM private key of the certificate."), QStringLiteral("file"));
    const QCommandLineOption retentionOption(QStringLiteral("retention-days"),
        QStringLiteral("Delete submissions older than this many days, at start and then daily (default 0: keep "
                       "them all)."),
        QStringLiteral("days"), QStringLiteral("0"));
    parser.addOptions({ listenOption, portOption, dbOption, poolOption, questionnairesOption, tokenOption, certOption,
        keyOption, retentionOption });
    parser.process(app);

    bool portIsNumber = false;
    const int port = parser.value(portOption).toInt(&portIsNumber);
    if (!portIsNumber || port < 0 || port > 65535)
        return fail(QStringLiteral("--port must be a number from 0 to 65535"));
    if (parser.isSet(certOption) != parser.isSet(keyOption))
        return fail(QStringLiteral("--cert and --key go together"));
    const QString questionnaires = parser.value(questionnairesOption);
    if (!QFileInfo(questionnaires).isDir())
        return fail(QStringLiteral("questionnaire folder %1 does not exist").arg(questionnaires));

    const QByteArray token
        = parser.isSet(tokenOption) ? parser.value(tokenOption).toUtf8() : qgetenv("ZRFEEDBACK_TOKEN");

    SubmissionStore::Options storeOptions;
    bool poolIsNumber = false;
    storeOptions.poolSize = parser.value(poolOption).toInt(&poolIsNumber);
    if (!poolIsNumber || storeOptions.poolSize < 1 || storeOptions.poolSize > 1000)
        return fail(QStringLiteral("--db-pool must be a number from 1 to 1000"));
    const QString database = parser.value(dbOption);
    const QString loggableDatabase = SubmissionStore::isPostgresLocation(database)
        ? SubmissionStore::loggableLocation(database)
        : QDir::toNativeSeparators(QFileInfo(database).absoluteFilePath());
    QString error;
    const std::unique_ptr<SubmissionStore> store = SubmissionStore::open(database, storeOptions, &error);
    if (!store)
        return fail(QStringLiteral("cannot open database %1: %2").arg(loggableDatabase, error));

    const bool https = parser.isSet(certOption);
    std::unique_ptr<httplib::Server> server;
    if (https) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
        server = std::make_unique<httplib::SSLServer>(
            parser.value(certOption).toLocal8Bit().constData(), parser.value(keyOption).toLocal8Bit().constData());
#else
        return fail(QStringLiteral("this build has no HTTPS: cpp-httplib was built without OpenSSL"));
#endif
    } else {
        server = std::make_unique<httplib::Server>();
    }
    if (!server->is_valid())
        return fail(QStringLiteral("cannot use the certificate %1 with the key %2")
                        .arg(parser.value(certOption), parser.value(keyOption)));

    bool retentionIsNumber = false;
    const int retentionDays = parser.value(retentionOption).toInt(&retentionIsNumber);
    if (!retentionIsNumber || retentionDays < 0 || retentionDays > 100000)
        return fail(QStringLiteral("--retention-days must be a number from 0 to 100000"));
    std::unique_ptr<RetentionJob> retention;
    if (retentionDays > 0) {
        retention = std::make_unique<RetentionJob>(store.get(), retentionDays);
        retention->start();
    }

    FeedbackService service(store.get(), QuestionnaireFolder(questionnaires), AccessToken(token));
    service.install(*server);

    // Debian's cpp-httplib is a compiled library that listens with a backlog
    // of 5: a burst of submissions overflows it, the kernel falls back to SYN
    // cookies and resets some of the connections, and those users' feedback
    // is lost. So the listening socket is remembered here and given a real
    // backlog once it is bound (listen() on a listening socket only resizes
    // its queue; the kernel caps it at net.core.somaxconn).
    socket_t listeningSocket = INVALID_SOCKET;
    server->set_socket_options([&listeningSocket](socket_t sock) {
        httplib::default_socket_options(sock);
        listeningSocket = sock;
    });

    const std::string host = parser.value(listenOption).toStdString();
    int boundPort = port;
    if (port == 0)
        boundPort = server->bind_to_any_port(host);
    else if (!server->bind_to_port(host, port))
        boundPort = -1;
    if (boundPort <= 0)
        return fail(QStringLiteral("cannot listen on %1 port %2").arg(parser.value(listenOption)).arg(port));
    if (listeningSocket != INVALID_SOCKET && ::listen(listeningSocket, kListenBacklog) != 0)
        FeedbackService::log(
            QStringLiteral("cannot enlarge the listen backlog: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));

    FeedbackService::log(QStringLiteral("zrfeedback-service %1: database %2, questionnaires %3, results view %4")
                             .arg(QCoreApplication::applicationVersion(), loggableDatabase,
                                 QDir::toNativeSeparators(QFileInfo(questionnaires).absoluteFilePath()),
                                 token.isEmpty() ? QStringLiteral("off (no access token)") : QStringLiteral("on")));

    // Scripts and tests read the port from this line.
    const QString address = parser.value(listenOption).contains(QLatin1Char(':'))
        ? QStringLiteral("[%1]").arg(parser.value(listenOption))
        : parser.value(listenOption);
    std::printf("listening on %s://%s:%d\n", https ? "https" : "http", address.toUtf8().constData(), boundPort);
    std::fflush(stdout);

    std::atomic<bool> finished { false };
    std::thread watcher([&] {
        int received = 0;
        sigwait(&stopSignals, &received);
        if (finished)
            return;
        FeedbackService::log(QStringLiteral("received %1, shutting down")
                                 .arg(received == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM")));
        // stop() does nothing until the accept loop runs; a signal that comes
        // right after the bind must still end it.
        while (!finished && !server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server->stop();
    });

    const bool listened = server->listen_after_bind();
    finished = true;
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();

    // The worker threads have finished their requests; closing the database
    // checkpoints the write-ahead log into the main file.
    retention.reset();
    store->close();
    FeedbackService::log(QStringLiteral("stopped"));
    return listened ? 0 : 1;
}
