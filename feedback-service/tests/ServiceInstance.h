#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

// A child process that the kernel ends (SIGTERM) when the thread that
// started it ends, also when the test is killed, so that no service
// outlives its suite.
class ChildProcess : public QProcess {
protected:
    void setupChildProcess() override;

private:
    const qint64 m_parent = QCoreApplication::applicationPid();
};

// One running copy of the built service on a free loopback port, with its
// log written to a file (a pipe nobody drains could stall it). The access
// token goes in through the environment, as an operator would pass it.
class ServiceInstance {
public:
    struct Reply {
        int status = 0; // 0: no answer at all
        QByteArray body;
        QByteArray contentType;
        std::vector<std::pair<std::string, std::string>> headers;

        QJsonObject json() const;
        // The text of the first question of a configuration answer; empty
        // where there is none.
        QString firstQuestion() const;
        QByteArray header(const char *name) const;
    };

    ServiceInstance(const QString &databasePath, const QString &logPath, const QByteArray &token = {},
        const QStringList &extraArguments = {});
    ~ServiceInstance();
    ServiceInstance(const ServiceInstance &) = delete;
    ServiceInstance &operator=(const ServiceInstance &) = delete;

    // Starts the process and waits for its "listening on" line.
    bool start(QString *error);
    // Sends the signal (SIGTERM unless told), then waits for the exit;
    // returns the exit code (-1: crashed or hung).
    int stop(int signal = SIGTERM);
    // Waits for the process to end by itself (after a signal the test sent
    // itself, say); returns the exit code (-1: crashed or hung).
    int waitForExit();
    // SIGKILL: no chance to close or checkpoint anything.
    void kill();

    int port() const { return m_port; }
    qint64 processId() const { return m_process.processId(); }
    QByteArray startLine() const { return m_startLine; }
    // The next line the service writes on standard output after its start
    // line ("metrics on ..."), or empty when none comes within the start
    // timeout.
    QByteArray nextOutputLine();
    QString log() const;

    Reply get(const std::string &target, const std::vector<std::pair<std::string, std::string>> &headers = {}) const;
    Reply post(const QByteArray &body, const std::string &contentType = "application/json",
        const std::string &target = "/v2/submitFeedbackEva") const;
    Reply put(const std::string &target, const QByteArray &body,
        const std::vector<std::pair<std::string, std::string>> &headers) const;
    Reply remove(const std::string &target, const std::vector<std::pair<std::string, std::string>> &headers) const;
    Reply postWithHeaders(
        const QByteArray &body, const std::vector<std::pair<std::string, std::string>> &headers) const;
    // Sends the body in chunks without a declared length.
    Reply postChunked(const QByteArray &body) const;

    static QString executable();
    static QString questionnaireFolder();

private:
    ChildProcess m_process;
    QString m_databasePath;
    QString m_logPath;
    QByteArray m_token;
    QStringList m_extraArguments;
    int m_port = 0;
    QByteArray m_startLine;
};

// Reads what the service stored straight from its database file, read-only,
// beside the running service (the write-ahead log lets both work at once).
namespace StoredData {

int submissionCount(const QString &databasePath);
// The columns of one submission by id, and its answers in position order
// (each with "type", "question", "options" as the stored JSON text and
// "box_content").
QVariantMap submission(const QString &databasePath, qint64 id);
QVector<QVariantMap> answers(const QString &databasePath, qint64 id);
QString journalMode(const QString &databasePath);

} // namespace StoredData

// A submission document as the library writes it, with every member present.
QByteArray sampleSubmission(int stars = 4, const QString &marker = QStringLiteral("sample"));

// Runs openssl s_client against 127.0.0.1:port with one protocol ("tls1_2",
// "tls1_3") offering only `cipher` (TLS 1.2 names, at any security level;
// empty: openssl's defaults), and returns the suite the handshake agreed
// on, or empty when the server refused it; `output` gets what s_client said.
QString negotiatedCipher(int port, const QString &protocol, const QString &cipher, QString *output = nullptr);
