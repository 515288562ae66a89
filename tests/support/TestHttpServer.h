#pragma once

#include <QByteArray>
#include <QList>
#include <QMultiMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

#include <memory>

namespace zr_test {

// What the server answers on one path.
struct HttpResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = QByteArrayLiteral("application/json");
    // Waits this long before answering. Destroying the server cuts the wait
    // short, so a long delay also serves as "never answers".
    int delayMs = 0;
    // Reads the request, records it, then drops the connection without
    // sending a single byte back.
    bool closeWithoutAnswer = false;
    // Extra response headers, sent as given.
    QList<QPair<QByteArray, QByteArray>> headers {};
    // Sends the body one byte per interval, as a slow or hostile service
    // would; destroying the server ends the trickle.
    int trickleMs = 0;
    // Sends the body chunked, without a Content-Length.
    bool chunked = false;
    // Holds the answer until this many requests to the same path have been
    // recorded in all (clearRequests starts the count again), so that
    // clients are answered at the same moment; delayMs, when set, bounds the
    // hold instead of adding to it (default bound 30 s).
    int holdUntil = 0;
};

// One request as the server received it.
struct HttpRequest {
    QByteArray method;
    QByteArray path; // decoded path, without the query
    QByteArray target; // the request target exactly as sent: raw path and query
    QByteArray query; // the raw query after "?", empty when there is none
    // Decoded query items. The server decodes "+" as a blank here, as HTML
    // forms do; compare query when the exact encoding matters.
    QMultiMap<QString, QString> params;
    QList<QPair<QByteArray, QByteArray>> headers {}; // in arrival order, names as sent
    QByteArray body;

    // First value of the header (name compared case-insensitively), or a null
    // QByteArray when it is absent.
    QByteArray header(const QByteArray &name) const;
    // Lower-case names of all headers, sorted.
    QList<QByteArray> headerNames() const;
};

// A real HTTP (or HTTPS) server on 127.0.0.1 and an ephemeral port, served by
// cpp-httplib in a thread of its own, for tests that exercise the library's
// network code end to end.
//
// - setResponse(path, response) chooses the answer for one path (status, body,
//   content type, delay, extra headers, a trickled body or a dropped
//   connection); any other path answers 404 with an empty body. Paths are
//   compared exactly, without the query; a key holding "path?query" answers
//   only the request whose raw target is exactly that, before the plain path.
// - Every request is recorded before it is answered: requests(), lastRequest().
// - requestReceived() is emitted in the thread that created the server (the
//   test's GUI thread) once per recorded request, so QSignalSpy::wait works;
//   waitForRequests() runs the event loop until a count is reached.
// - The HTTPS variant serves a self-signed certificate made for this instance
//   (with the openssl command), which no client trusts. HttpsWithAuthority
//   serves one signed by a certificate authority made for the instance,
//   which a client trusts once it is given authorityPem().
//
// Connections are closed after every answer, so destroying the server never
// waits on an idle client. Destroy it before the objects its handlers'
// clients live in only if those clients tolerate a dropped connection.
class TestHttpServer : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(TestHttpServer)

public:
    enum class Scheme { Http, Https, HttpsWithAuthority };

    explicit TestHttpServer(Scheme scheme = Scheme::Http, QObject *parent = nullptr);
    ~TestHttpServer() override;

    // False when the server could not start (no port, no certificate).
    bool isListening() const;
    quint16 port() const;
    // "http://127.0.0.1:<port>" (or https), without a trailing slash.
    QString baseUrl() const;
    // HttpsWithAuthority: the authority's certificate, PEM; empty otherwise.
    QByteArray authorityPem() const;

    void setResponse(const QByteArray &path, const HttpResponse &response);
    // Forgets every answer chosen so far: every path answers 404 again.
    void clearResponses();

    QVector<HttpRequest> requests() const;
    // The most recent request; a default HttpRequest when there was none.
    HttpRequest lastRequest() const;
    int requestCount() const;
    void clearRequests();

    // Runs the Qt event loop until at least count requests have been recorded
    // in total; false when that did not happen within timeoutMs.
    bool waitForRequests(int count, int timeoutMs = 5000) const;

Q_SIGNALS:
    void requestReceived();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zr_test
