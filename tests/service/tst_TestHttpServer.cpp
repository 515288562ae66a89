// The HTTP test server that the network tests rely on: what it records, how
// it answers, and that its HTTPS variant is refused by an ordinary client.

#include "TestHttpServer.h"
#include "TestMain.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>

#include <memory>

using zr_test::HttpResponse;
using zr_test::TestHttpServer;

namespace {

// Sends the request and runs the event loop until Qt reports its end.
std::unique_ptr<QNetworkReply> finish(QNetworkReply *reply)
{
    // Replies are children of their manager. The tests declare the manager first, so the reply
    // held here goes first and is not deleted twice.
    std::unique_ptr<QNetworkReply> owned(reply);
    // A finished reply emits nothing more, so waiting on it would use up the whole 10 s. After a
    // timeout the reply is handed back unfinished, and the caller's checks have to catch it.
    if (!reply->isFinished()) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!finished.wait(10000))
            qWarning("no answer within 10 s");
    }
    return owned;
}

} // namespace

// Each test builds its own server, so no recorded request or prepared answer carries over to the
// next.
class tst_TestHttpServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recordsTheRequest()
    {
        TestHttpServer server;
        QVERIFY(server.isListening());
        HttpResponse answer;
        answer.status = 201;
        answer.body = "{\"ok\":true}";
        // Set without a query: the server looks for the whole target first and then falls back to
        // the path, /echo.
        server.setResponse("/echo", answer);
        QSignalSpy received(&server, &TestHttpServer::requestReceived);

        QNetworkAccessManager manager;
        // %2B and + tell raw from decoded text: query and target keep x%2By+z, while params holds
        // "x+y z".
        QNetworkRequest request(QUrl(server.baseUrl() + QStringLiteral("/echo?a=1&b=x%2By+z")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
        request.setRawHeader("X-Probe", "yes");
        const auto reply = finish(manager.post(request, QByteArrayLiteral("hello")));

        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
        QCOMPARE(reply->readAll(), QByteArray("{\"ok\":true}"));
        QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), QByteArray("application/json"));

        // The signal reaches this thread as a queued call, so the event loop may have to run
        // before it is counted.
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(server.requestCount(), 1);
        const zr_test::HttpRequest seen = server.lastRequest();
        QCOMPARE(seen.method, QByteArray("POST"));
        QCOMPARE(seen.path, QByteArray("/echo"));
        QCOMPARE(seen.query, QByteArray("a=1&b=x%2By+z"));
        QCOMPARE(seen.target, QByteArray("/echo?a=1&b=x%2By+z"));
        QCOMPARE(seen.params.value(QStringLiteral("a")), QStringLiteral("1"));
        QCOMPARE(seen.params.value(QStringLiteral("b")), QStringLiteral("x+y z"));
        QCOMPARE(seen.header("content-type"), QByteArray("text/plain"));
        QCOMPARE(seen.header("x-probe"), QByteArray("yes"));
        QVERIFY(seen.header("x-absent").isNull());
        // cpp-httplib adds REMOTE_ADDR for its handlers and the record leaves it out. The name is
        // in lower case here because headerNames() returns it so.
        QVERIFY(!seen.headerNames().contains("remote_addr"));
        QVERIFY(seen.headerNames().contains("host"));
        QCOMPARE(seen.body, QByteArray("hello"));

        server.clearRequests();
        QCOMPARE(server.requestCount(), 0);
    }

    void unknownPathIs404()
    {
        // No answer is prepared, yet the request is still recorded, as the path check at the end
        // shows.
        TestHttpServer server;
        QNetworkAccessManager manager;
        const auto reply = finish(manager.get(QNetworkRequest(QUrl(server.baseUrl() + QStringLiteral("/nothing")))));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
        QCOMPARE(reply->error(), QNetworkReply::ContentNotFoundError);
        QVERIFY(server.waitForRequests(1));
        QCOMPARE(server.lastRequest().path, QByteArray("/nothing"));
    }

    void delayedAnswer()
    {
        TestHttpServer server;
        HttpResponse answer;
        answer.body = "late";
        answer.delayMs = 300;
        server.setResponse("/slow", answer);
        QNetworkAccessManager manager;
        // Not through finish(), which would wait for the answer and leave nothing to see of the
        // delay.
        std::unique_ptr<QNetworkReply> reply(
            manager.get(QNetworkRequest(QUrl(server.baseUrl() + QStringLiteral("/slow")))));
        // The request is recorded before the answer leaves.
        QVERIFY(server.waitForRequests(1));
        QVERIFY(!reply->isFinished());
        // No event loop runs between the check above and this spy, so the end cannot slip by
        // unseen.
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("late"));
    }

    void droppedConnection()
    {
        TestHttpServer server;
        HttpResponse answer;
        answer.closeWithoutAnswer = true;
        server.setResponse("/drop", answer);
        QNetworkAccessManager manager;
        const auto reply = finish(manager.get(QNetworkRequest(QUrl(server.baseUrl() + QStringLiteral("/drop")))));
        QVERIFY(reply->error() != QNetworkReply::NoError);
        // Without a status line Qt sets no status attribute; a valid one would mean that some
        // answer got out.
        QVERIFY(!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
        // Qt sends an idempotent request once more when the first connection
        // closes without a byte.
        QVERIFY(server.requestCount() >= 1);
    }

    void destroyingCutsADelayShort()
    {
        auto server = std::make_unique<TestHttpServer>();
        HttpResponse answer;
        // Ten minutes: the destructor joins the server's thread, so it would block that long if
        // the wait were not cut short.
        answer.delayMs = 600000;
        server->setResponse("/never", answer);
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(
            manager.get(QNetworkRequest(QUrl(server->baseUrl() + QStringLiteral("/never")))));
        QVERIFY(server->waitForRequests(1));
        server.reset();
        // How the reply ends is left open, since the woken handler goes on to answer; it only has
        // to end.
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(reply->isFinished() || finished.wait(10000));
    }

    void httpsIsUntrusted()
    {
        TestHttpServer server(TestHttpServer::Scheme::Https);
        QVERIFY(server.isListening());
        QVERIFY(server.baseUrl().startsWith(QLatin1String("https://127.0.0.1:")));
        server.setResponse("/secret", HttpResponse());
        QNetworkAccessManager manager;
        const auto reply = finish(manager.get(QNetworkRequest(QUrl(server.baseUrl() + QStringLiteral("/secret")))));
        // The certificate is self-signed, so the client breaks off during the handshake, before it
        // sends any HTTP request. Hence the count of 0 below.
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(server.requestCount(), 0);
    }
};

ZR_TEST_GUILESS_MAIN(tst_TestHttpServer)
#include "tst_TestHttpServer.moc"
