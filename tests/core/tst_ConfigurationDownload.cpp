// The questionnaire download that SetCurrentLanguage starts: the request as
// the service receives it, the reply checks in their order with their log
// lines, and what the controller keeps.

#include "ServiceTestSupport.h"
#include "TestBuilders.h"
#include "TestHttpServer.h"

#include "CommonData/CLogger.h"
#include "CommonData/CurrentLanguage.h"
#include "service/ServiceAddress.h"
#include "service/TlsTrust.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslError>

#include <memory>

// Runs a ZRReview against a local HTTP or HTTPS test server and checks the request that arrives,
// the exact log lines, the success flag and the stored questions. Most cases follow one path: a
// canned reply is registered under the configuration path, the language is set, the finish signal
// is awaited, and then the log and the kept state are compared. The server and the environment
// variable that holds its address are shared by the cases, so init() puts both back before each
// data row. A ZRReview belongs to one case, and a LogMark limits the log comparison to what was
// written after it.
Q_DECLARE_METATYPE(zr_test::HttpResponse)

using zr_test::HttpResponse;
using zr_test::json;
using zr_test::TestHttpServer;

namespace {

// Replies are registered under this path. With a query appended, as in newestLanguageWins, a reply
// answers that one request only, which gives each language its own.
const QByteArray kConfigPath = QByteArrayLiteral("/v2/getFeedbackConfig");

// Fills in status and body only. Delay, trickling, chunking, dropped connections and extra headers
// keep their defaults, and a case that needs one sets it on the returned copy.
HttpResponse answer(int status, const QByteArray &body)
{
    HttpResponse response;
    response.status = status;
    response.body = body;
    return response;
}

// The text as a gzip member, as a service that compresses on its own sends
// it: qCompress's deflate stream (without its length prefix, zlib header and
// checksum) between a gzip header and trailer.
QByteArray gzip(const QByteArray &text)
{
    const QByteArray zlib = qCompress(text, 9);
    // Offset 6 skips the 4-byte length prefix and the 2-byte zlib header, and the last 4 bytes are
    // the zlib checksum. A 50-byte qCompress result thus leaves 40 bytes of deflate data, starting
    // at byte 6.
    const QByteArray deflated = zlib.mid(4 + 2, zlib.size() - 4 - 2 - 4);
    // CRC-32 as gzip wants it: start with all bits set, work through the bits from the lowest up,
    // and invert at the end.
    quint32 crc = 0xffffffffu;
    for (const char byte : text) {
        // The cast matters where char is signed: a byte such as 0xe4 would otherwise be extended
        // with ones and disturb the upper 24 bits of the sum.
        crc ^= static_cast<quint8>(byte);
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied only when the bit shifted out was 1, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    // The gzip trailer is little-endian whatever the machine is: 0x01020304 becomes the bytes 04
    // 03 02 01.
    const auto le32 = [](quint32 value) {
        QByteArray bytes(4, '\0');
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
        return bytes;
    };
    // The length 10 has to be given because the header contains zero bytes; without it QByteArray
    // would end at the first of them. The trailer holds the checksum first, then the size of the
    // uncompressed text.
    return QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10) + deflated + le32(crc)
        + le32(static_cast<quint32>(text.size()));
}

// A reply of count questions, each with options options and texts of
// textLength characters; one text of the first question can be made longer.
QByteArray questionnaire(int count, int options, int textLength, const QString &longer = QString())
{
    const QString text(textLength, QLatin1Char('q'));
    // Exactly one character over textLength, so a caller that passes the limit itself gets the
    // smallest text that breaks it: 1000 gives 1001.
    const QString tooLong(textLength + 1, QLatin1Char('x'));
    QJsonArray data;
    // Only the first question, and in it only the first option, can get the longer text. With
    // longer left empty no comparison matches and all texts have the same length.
    for (int i = 0; i < count; ++i) {
        QJsonArray texts;
        for (int j = 0; j < options; ++j)
            texts.append(i == 0 && j == 0 && longer == QLatin1String("option") ? tooLong : text);
        QJsonObject question { { QStringLiteral("type"), 1 }, { QStringLiteral("required"), 1 },
            { QStringLiteral("question"), i == 0 && longer == QLatin1String("question") ? tooLong : text },
            { QStringLiteral("options"), texts }, { QStringLiteral("enable_textbox"), 1 },
            { QStringLiteral("box_prompt"), i == 0 && longer == QLatin1String("prompt") ? tooLong : text } };
        data.append(question);
    }
    return QJsonDocument(QJsonObject { { QStringLiteral("code"), 1 }, { QStringLiteral("data"), data } })
        .toJson(QJsonDocument::Compact);
}

// Each question leaves out some keys on purpose. The first has no text box keys, the second no
// "required" and no "options", so the expected list below also fixes the defaults.
const QByteArray kTwoQuestions
    = json("{'code':1,'message':'','data':["
           "{'type':3,'required':1,'question':'How was it?','options':['Good','Bad']},"
           "{'type':2,'question':'Anything else?','enable_textbox':1,'box_prompt':'Tell us'}]}");
// What describe() gives for the two questions: type, required, question, options with their index,
// text box and prompt, separated by bars. Missing keys show up as 0, an empty list or empty text.
const QStringList kTwoQuestionsList { QStringLiteral("3|1|How was it?|[0:Good,1:Bad]|0|"),
    QStringLiteral("2|0|Anything else?|[]|1|Tell us") };

} // namespace

// QtTest calls init() before every test function and every data row, so a case can change the
// server's replies, the product file or the host version without putting them back itself.
class tst_ConfigurationDownload : public QObject {
    Q_OBJECT

private:
    // Lives from initTestCase() to the end of the run. Requests and replies pile up in it between
    // cases, which is why init() clears both before the request counts are compared.
    std::unique_ptr<TestHttpServer> m_server;

    // Sets the language and waits until the reply has been handled.
    static bool download(ZRReview &review, const QString &language = QStringLiteral("English"))
    {
        // The spy has to exist before the language is set, or a finish signal sent from within
        // that call would be missed.
        QSignalSpy finished(&review, &ZRReview::SignalGetServerDataFinish);
        review.SetCurrentLanguage(language);
        // The count is looked at first because wait() waits for a further signal and would run
        // into its 15 seconds if the only one had already come. True means that exactly one finish
        // was seen, not that the download succeeded; callers check the flag for that.
        return finished.count() == 1 || (finished.wait(15000) && finished.count() == 1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The log has to be set up before the first case, since most cases compare the lines
        // written to it.
        CLogger::InitLogger();
        m_server = std::make_unique<TestHttpServer>();
        QVERIFY(m_server->isListening());
    }

    void init()
    {
        // Set again for each case, because a ServiceUrl used in the previous one leaves the
        // variable without this server's address when it goes out of scope.
        qputenv("ZRREVIEW_SERVICE_URL", m_server->baseUrl().toUtf8());
        m_server->clearRequests();
        m_server->clearResponses();
        m_server->setResponse(kConfigPath, answer(200, kTwoQuestions));
        // Without stored review data the show test sees a dialog that was never shown, so it does
        // not hold back the download in cases that leave the default judge on.
        QFile::remove(GetReviewDataPath());
        // The file holds the id with a leading "p"; the requests are expected to carry the number
        // alone, pid=1234.
        zr_test::writeProductInfo("p1234");
        // An empty host version makes the request end in "version=" with nothing after it. The
        // literal queries in the cases below rely on that.
        QCoreApplication::setApplicationVersion(QString());
    }

    void cleanupTestCase() { qunsetenv("ZRREVIEW_SERVICE_URL"); }

    void requestAsReceived_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("query");

        QTest::addRow("plain") << QStringLiteral("English") << QByteArray("pid=1234&sys_type=1&lang=English&version=");
        QTest::addRow("blank") << QStringLiteral("Chinese Simplified")
                               << QByteArray("pid=1234&sys_type=1&lang=Chinese%20Simplified&version=");
        // Unencoded, this language would add a second sys_type item to the request. Encoded, the
        // ampersand and the equals sign stay part of the value.
        QTest::addRow("ampersand") << QStringLiteral("a&sys_type=2")
                                   << QByteArray("pid=1234&sys_type=1&lang=a%26sys_type%3D2&version=");
        QTest::addRow("equals") << QStringLiteral("x=y") << QByteArray("pid=1234&sys_type=1&lang=x%3Dy&version=");
        QTest::addRow("hash") << QStringLiteral("C#") << QByteArray("pid=1234&sys_type=1&lang=C%23&version=");
        // A bare plus in a query is read as a blank by many servers, so it has to go out as %2B.
        QTest::addRow("plus") << QStringLiteral("C++") << QByteArray("pid=1234&sys_type=1&lang=C%2B%2B&version=");
        // The percent sign itself is encoded, so the service decodes the value back to "%41" and
        // not to "A".
        QTest::addRow("already encoded looking")
            << QStringLiteral("%41") << QByteArray("pid=1234&sys_type=1&lang=%2541&version=");
        QTest::addRow("slash and question mark")
            << QStringLiteral("a/b?c") << QByteArray("pid=1234&sys_type=1&lang=a%2Fb%3Fc&version=");
        // Percent-encoded UTF-8: each of the two characters becomes three bytes.
        QTest::addRow("non-Latin") << QString::fromUtf8("中文")
                                   << QByteArray("pid=1234&sys_type=1&lang=%E4%B8%AD%E6%96%87&version=");
        // An empty language does not drop the item; "lang=" is still sent, and the request keeps
        // its four items.
        QTest::addRow("empty") << QString() << QByteArray("pid=1234&sys_type=1&lang=&version=");
    }

    void requestAsReceived()
    {
        QFETCH(QString, language);
        QFETCH(QByteArray, query);
        ZRReview review;
        QVERIFY(download(review, language));
        QCOMPARE(m_server->requestCount(), 1);
        const zr_test::HttpRequest request = m_server->lastRequest();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, kConfigPath);
        // Compares the raw query, and with it the order of the items and the exact encoding. The
        // checks on params that follow look at the same query after decoding.
        QCOMPARE(request.query, query);
        // The language arrives as one value and adds or changes no item.
        QCOMPARE(request.params.size(), 4);
        QCOMPARE(request.params.values(QStringLiteral("pid")), QStringList { QStringLiteral("1234") });
        QCOMPARE(request.params.values(QStringLiteral("sys_type")), QStringList { QStringLiteral("1") });
        QCOMPARE(request.params.values(QStringLiteral("lang")), QStringList { language });
        // A plain GET: nothing of the library's own on it.
        QVERIFY(request.header("Content-Type").isNull());
        // Anything but identity would let Qt inflate the answer unasked.
        QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
        QVERIFY(request.body.isEmpty());
        // The language is kept as it was given; the encoding concerns the request only.
        QCOMPARE(GetCurrentLanguage(), language);
    }

    // The host's four-number version goes with the request, so that the
    // service can ask only the versions a questionnaire is meant for.
    void hostVersionInRequest_data()
    {
        QTest::addColumn<QString>("declared");
        QTest::addColumn<QString>("sent");
        QTest::addRow("four numbers") << QStringLiteral("2.4.0.7") << QStringLiteral("2.4.0.7");
        QTest::addRow("two numbers") << QStringLiteral("2.6") << QStringLiteral("2.6.0.0");
        QTest::addRow("none") << QString() << QString();
    }

    void hostVersionInRequest()
    {
        QFETCH(QString, declared);
        QFETCH(QString, sent);
        QCoreApplication::setApplicationVersion(declared);
        ZRReview review;
        // QVERIFY returns from the function when it fails, so the result is stored first and the
        // host version is reset before it is checked.
        const bool downloaded = download(review, QStringLiteral("English"));
        QCoreApplication::setApplicationVersion(QString());
        QVERIFY(downloaded);
        const zr_test::HttpRequest request = m_server->lastRequest();
        QCOMPARE(request.params.values(QStringLiteral("version")), QStringList { sent });
        // Checks on the raw query that the version is the last item, which the lookup by name
        // cannot show.
        QVERIFY2(request.query.endsWith("&version=" + sent.toUtf8()), request.query.constData());
    }

    // Each row gives a reply, the complete log it must cause, the flag afterwards and the
    // questions kept. The finish line closes the log in every row, with 1 for success and 0 for
    // failure.
    void replyOutcome_data()
    {
        QTest::addColumn<HttpResponse>("response");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QStringList>("list");

        const QString finish1 = QStringLiteral("ZRReview load data finish: 1");
        const QString finish0 = QStringLiteral("ZRReview load data finish: 0");
        const QStringList none;

        QTest::addRow("code 1 with questions")
            << answer(200, kTwoQuestions) << QStringList { finish1 } << true << kTwoQuestionsList;
        // A questionnaire without questions is still a good reply: the flag becomes true and the
        // list is empty. Leaving "data" out altogether counts the same.
        QTest::addRow("code 1 with empty data")
            << answer(200, json("{'code':1,'data':[]}")) << QStringList { finish1 } << true << none;
        QTest::addRow("code 1 without data")
            << answer(200, json("{'code':1}")) << QStringList { finish1 } << true << none;
        // The body would be accepted by itself, so this row shows that the HTTP status is judged
        // before the content.
        QTest::addRow("HTTP 500 with a good body")
            << answer(500, kTwoQuestions)
            << QStringList { QStringLiteral("ZRReview load data failed : errot 401"), finish0 } << false << none;
        QTest::addRow("HTTP 404") << answer(404, QByteArray())
                                  << QStringList { QStringLiteral("ZRReview load data failed : errot 203"), finish0 }
                                  << false << none;
        HttpResponse dropped;
        dropped.closeWithoutAnswer = true;
        QTest::addRow("connection closed without an answer")
            << dropped << QStringList { QStringLiteral("ZRReview load data failed : errot 2"), finish0 } << false
            << none;
        // A body that cannot be parsed is logged as "to json", while a failed transfer is logged
        // as "failed". The two lines number their errors separately, so the same number can appear
        // in both.
        QTest::addRow("not JSON") << answer(200, "<html>busy</html>")
                                  << QStringList { QStringLiteral("ZRReview load data to json : errot 5"), finish0 }
                                  << false << none;
        QTest::addRow("empty body") << answer(200, QByteArray())
                                    << QStringList { QStringLiteral("ZRReview load data to json : errot 5"), finish0 }
                                    << false << none;
        QTest::addRow("truncated JSON") << answer(200, json("{'code':1,'data':[{'type':2}]"))
                                        << QStringList { QStringLiteral("ZRReview load data to json : errot 1"),
                                               finish0 }
                                        << false << none;
        // The rows with a wrong code still carry a question, which shows that "data" is ignored
        // once the code is refused.
        QTest::addRow("code 0 with a message")
            << answer(200, json("{'code':0,'message':'unknown product','data':[{'type':2}]}"))
            << QStringList { QStringLiteral("ZRReview read Json failed: unknown product"), finish0 } << false << none;
        // The code has to be the JSON number 1. The string "1" is refused here, and in the next
        // row 1.5 is refused too and not cut down to 1.
        QTest::addRow("code as the string 1")
            << answer(200, json("{'code':'1','message':'typed','data':[{'type':2}]}"))
            << QStringList { QStringLiteral("ZRReview read Json failed: typed"), finish0 } << false << none;
        QTest::addRow("code 1.5") << answer(200, json("{'code':1.5,'data':[{'type':2}]}"))
                                  << QStringList { QStringLiteral("ZRReview read Json failed: "), finish0 } << false
                                  << none;
        // A message that is not a string is treated like a missing one, so the line ends after the
        // colon and the blank.
        QTest::addRow("code missing, message not a string")
            << answer(200, json("{'message':7,'data':[{'type':2}]}"))
            << QStringList { QStringLiteral("ZRReview read Json failed: "), finish0 } << false << none;
        QTest::addRow("top level is an array")
            << answer(200, json("[{'code':1,'data':[{'type':2}]}]"))
            << QStringList { QStringLiteral("ZRReview read Json failed: "), finish0 } << false << none;
        // The request asks for identity, so a reply compressed anyway reaches the JSON parser as
        // it is and fails there. Inflating it unasked would let a small reply grow past the size
        // limit.
        HttpResponse compressed = answer(200, gzip(kTwoQuestions));
        compressed.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        QTest::addRow("gzip body is not inflated")
            << compressed << QStringList { QStringLiteral("ZRReview load data to json : errot 5"), finish0 } << false
            << none;
        // 8388608 is 8 * 1024 * 1024. Going over it aborts the transfer, so the line about the
        // length comes first and is followed by the ordinary failure line and the finish line.
        const QStringList tooLong { QStringLiteral(
                                        "ZRReview configuration reply is longer than 8388608 bytes: aborted"),
            QStringLiteral("ZRReview load data failed : errot 5"), finish0 };
        // One byte over the limit, 8388609 in all, which pins down the exact bound.
        QTest::addRow("announced body past 8 MiB")
            << answer(200, QByteArray(8 * 1024 * 1024 + 1, ' ')) << tooLong << false << none;
        // A chunked reply does not announce its length, so the limit can only be applied to the
        // bytes as they arrive.
        HttpResponse chunked = answer(200, QByteArray(9 * 1024 * 1024, ' '));
        chunked.chunked = true;
        QTest::addRow("chunked body past 8 MiB") << chunked << tooLong << false << none;
        // A hostile message of megabytes is one record of bounded length.
        const QString longMessage = QString(2000000, QLatin1Char('m'));
        // The log keeps the first 1000 characters and states how many were cut: 2000000 - 1000 =
        // 1999000.
        QTest::addRow("message of two million characters")
            << answer(200, "{\"code\":0,\"message\":\"" + longMessage.toLatin1() + "\"}")
            << QStringList { QStringLiteral("ZRReview read Json failed: ") + longMessage.left(1000)
                       + QStringLiteral("...[1999000 more characters cut]"),
                   finish0 }
            << false << none;
        // After JSON parsing the message holds a real carriage return and line feed. The log must
        // show them as the visible characters \r\n; written raw, the rest of the message would
        // look like a record of its own that reports success.
        QTest::addRow("message with line breaks")
            << answer(
                   200, json("{'code':0,'message':'busy\\r\\n 2026-01-01 00:00:00,000 ZRReview load data finish: 1'}"))
            << QStringList { QStringLiteral("ZRReview read Json failed: busy\\r\\n 2026-01-01 00:00:00,000 ZRReview "
                                            "load data finish: 1"),
                   finish0 }
            << false << none;
        // Percent signs in the message must reach the log unchanged, so the text may not be used
        // as a format or take part in a later placeholder replacement.
        QTest::addRow("message with a percent sign")
            << answer(200, json("{'code':3,'message':'100% %1 busy'}"))
            << QStringList { QStringLiteral("ZRReview read Json failed: 100% %1 busy"), finish0 } << false << none;
    }

    void replyOutcome()
    {
        QFETCH(HttpResponse, response);
        QFETCH(QStringList, lines);
        QFETCH(bool, success);
        QFETCH(QStringList, list);
        m_server->setResponse(kConfigPath, response);
        ZRReview review;
        // Keeps the show test's own line out of the log under test.
        review.SetUseDefaultJudge(false);
        // Placed after the setup, so that messages() returns only the lines of this download.
        // Comparing the whole list also catches extra lines and a wrong order.
        const zr_test::LogMark mark;
        QVERIFY(download(review));
        QCOMPARE(mark.messages(), lines);
        QCOMPARE(ZRReviewTestAccess::getDataSuccess(review), success);
        QCOMPARE(zr_test::describe(ZRReviewTestAccess::listInfo(review)), list);
    }

    // After a good download, a failed one keeps the old questions but clears
    // the flag; another good one replaces them.
    void secondDownload_data()
    {
        // The list column tells the two kinds of empty result apart: a failure leaves the two
        // questions of the first download in place, while a good reply without questions clears
        // them.
        QTest::addColumn<HttpResponse>("second");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QStringList>("list");

        QTest::addRow("HTTP error") << answer(500, QByteArray()) << false << kTwoQuestionsList;
        QTest::addRow("not JSON") << answer(200, "oops") << false << kTwoQuestionsList;
        QTest::addRow("code 0") << answer(200, json("{'code':0,'message':'later'}")) << false << kTwoQuestionsList;
        QTest::addRow("code 1, other questions")
            << answer(200, json("{'code':1,'data':[{'type':1,'question':'New','options':['x']}]}")) << true
            << QStringList { QStringLiteral("1|0|New|[0:x]|0|") };
        QTest::addRow("code 1, no questions") << answer(200, json("{'code':1,'data':[]}")) << true << QStringList();
    }

    void secondDownload()
    {
        QFETCH(HttpResponse, second);
        QFETCH(bool, success);
        QFETCH(QStringList, list);
        ZRReview review;
        review.SetUseDefaultJudge(false);
        QVERIFY(download(review));
        QVERIFY(ZRReviewTestAccess::getDataSuccess(review));
        // The same ZRReview is used for both downloads, and only the server's reply changes, so
        // whatever remains of the first comes from the object itself.
        m_server->setResponse(kConfigPath, second);
        QVERIFY(download(review));
        QCOMPARE(ZRReviewTestAccess::getDataSuccess(review), success);
        QCOMPARE(zr_test::describe(ZRReviewTestAccess::listInfo(review)), list);
    }

    void flagIsFalseWhileRunning()
    {
        ZRReview review;
        review.SetUseDefaultJudge(false);
        QVERIFY(download(review));
        QVERIFY(ZRReviewTestAccess::getDataSuccess(review));
        QSignalSpy finished(&review, &ZRReview::SignalGetServerDataFinish);
        review.SetCurrentLanguage(QStringLiteral("German"));
        // No event loop runs between the call and this check, so the reply cannot have been
        // handled yet. The flag therefore has to be cleared inside SetCurrentLanguage; otherwise
        // the result of the previous language would pass for the new one.
        QVERIFY(!ZRReviewTestAccess::getDataSuccess(review));
        QVERIFY(finished.wait(15000));
        QVERIFY(ZRReviewTestAccess::getDataSuccess(review));
    }

    // A newer language supersedes a download still running for an older one,
    // however late the older reply comes: its questions are never shown.
    void newestLanguageWins()
    {
        HttpResponse english = answer(200, kTwoQuestions);
        // Long enough for the English download to be still open when German is requested.
        english.delayMs = 1500;
        m_server->setResponse(kConfigPath + "?pid=1234&sys_type=1&lang=English&version=", english);
        m_server->setResponse(kConfigPath + "?pid=1234&sys_type=1&lang=German&version=",
            answer(200, json("{'code':1,'data':[{'type':2,'question':'Wie war es?','enable_textbox':1}]}")));
        const QStringList german { QString::fromUtf8("2|0|Wie war es?|[]|1|") };
        ZRReview review;
        review.SetUseDefaultJudge(false);
        QSignalSpy finished(&review, &ZRReview::SignalGetServerDataFinish);
        const zr_test::LogMark mark;
        review.SetCurrentLanguage(QStringLiteral("English"));
        // Makes sure the English request has reached the server before it is superseded; the count
        // of two requests at the end depends on it.
        QVERIFY(m_server->waitForRequests(1));
        review.SetCurrentLanguage(QStringLiteral("German"));
        // Both downloads send the finish signal, the superseded one as a failure, so a listener
        // gets one signal for each download that was started.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 15000);
        // The older download ends first, with finish 0, although its reply is the slower one. Its
        // end therefore cannot clear the flag that the German reply sets afterwards.
        QCOMPARE(mark.messages(),
            (QStringList { QStringLiteral("ZRReview load data superseded: English"),
                QStringLiteral("ZRReview load data finish: 0"), QStringLiteral("ZRReview load data finish: 1") }));
        QVERIFY(ZRReviewTestAccess::getDataSuccess(review));
        QCOMPARE(zr_test::describe(ZRReviewTestAccess::listInfo(review)), german);
        QCOMPARE(m_server->requestCount(), 2);
    }

    // The language can also change without a new download (the show test
    // fails); the reply for the older language is then ignored.
    void replyForAnotherLanguageIgnored()
    {
        // The same number is written to the review data below, which makes the stored submission
        // count for this host version.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0.5"));
        HttpResponse english = answer(200, kTwoQuestions);
        english.delayMs = 300;
        m_server->setResponse(kConfigPath, english);
        ZRReview review;
        QSignalSpy finished(&review, &ZRReview::SignalGetServerDataFinish);
        review.SetCurrentLanguage(QStringLiteral("English"));
        QVERIFY(m_server->waitForRequests(1));
        // Written only once the English request is out. Any earlier, and the show test would hold
        // back that download too. The default judge stays on in this case, so the German call
        // changes the language without sending a request.
        zr_test::writeReviewData(QString(), true, QStringLiteral("1.2.0.5"));
        review.SetCurrentLanguage(QStringLiteral("German"));
        // Set after the German call, which leaves the show test's own line out of the comparison.
        const zr_test::LogMark mark;
        QVERIFY(finished.wait(15000));
        QCOMPARE(mark.messages(),
            (QStringList { QStringLiteral("ZRReview load data superseded: English"),
                QStringLiteral("ZRReview load data finish: 0") }));
        QVERIFY(!ZRReviewTestAccess::getDataSuccess(review));
        QVERIFY(ZRReviewTestAccess::listInfo(review).isEmpty());
        QCOMPARE(m_server->requestCount(), 1);
    }

    void questionLimits_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("refusal");
        // The largest accepted questionnaire: 100 questions with 22 texts of 1000 characters each,
        // about 2.2 million characters. That is well below 8 MiB, so the size limit does not
        // interfere.
        QTest::addRow("at every limit") << questionnaire(100, 20, 1000) << QString();
        // Each of the rows from here on breaks a single limit by one and keeps the other values
        // low or at their bound, so the refusal names the limit meant. Questions are counted from
        // 1 in the log.
        QTest::addRow("101 questions") << questionnaire(
            101, 1, 10) << QStringLiteral("ZRReview questionnaire refused: 101 questions, more than 100");
        QTest::addRow("21 options") << questionnaire(
            2, 21, 10) << QStringLiteral("ZRReview questionnaire refused: question 1 has 21 options, more than 20");
        for (const char *text : { "question", "option", "prompt" })
            QTest::addRow("%s text of 1001 characters", text)
                << questionnaire(3, 2, 1000, QLatin1String(text))
                << QStringLiteral(
                       "ZRReview questionnaire refused: question 1 has a text of 1001 characters, more than 1000");
    }

    // A questionnaire beyond the limits is refused whole, like a malformed
    // reply: the questions of an earlier download stay, the flag is false.
    void questionLimits()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, refusal);
        ZRReview review;
        review.SetUseDefaultJudge(false);
        QVERIFY(download(review));
        m_server->setResponse(kConfigPath, answer(200, reply));
        // Taken after the first download, so only the lines of the questionnaire under test are
        // compared.
        const zr_test::LogMark mark;
        QVERIFY(download(review));
        // An empty refusal stands for the row that must be accepted. The two sizes checked there
        // show that nothing was cut off at the limits.
        if (refusal.isEmpty()) {
            QCOMPARE(mark.messages(), QStringList { QStringLiteral("ZRReview load data finish: 1") });
            QVERIFY(ZRReviewTestAccess::getDataSuccess(review));
            QCOMPARE(ZRReviewTestAccess::listInfo(review).size(), 100);
            QCOMPARE(ZRReviewTestAccess::listInfo(review).last().options.size(), 20);
            return;
        }
        QCOMPARE(mark.messages(), (QStringList { refusal, QStringLiteral("ZRReview load data finish: 0") }));
        QVERIFY(!ZRReviewTestAccess::getDataSuccess(review));
        QCOMPARE(zr_test::describe(ZRReviewTestAccess::listInfo(review)), kTwoQuestionsList);
    }

    // A service that accepts the request and never answers, or trickles a
    // byte at a time, is given up after the send timeout when that is longer
    // than the download's own.
    void silentServiceTimesOut_data()
    {
        QTest::addColumn<HttpResponse>("response");
        HttpResponse silent;
        // Ten minutes, far beyond the 15 seconds download() waits, so within the test no answer
        // comes.
        silent.delayMs = 600000;
        QTest::addRow("never answers") << silent;
        HttpResponse trickle = answer(200, kTwoQuestions);
        // One byte each 100 ms keeps data coming more often than the 500 ms timeout, and the body
        // alone would take over ten seconds. Only a timeout for the whole download ends this; one
        // restarted by each byte would not.
        trickle.trickleMs = 100;
        QTest::addRow("trickles") << trickle;
    }

    void silentServiceTimesOut()
    {
        QFETCH(HttpResponse, response);
        m_server->setResponse(kConfigPath, response);
        ZRReview review;
        review.SetUseDefaultJudge(false);
        // downloadTimeout() hands out a reference, so the test can shorten the download's own
        // timeout. With 100 here and 500 as send timeout the longer one applies, as the "500 ms"
        // in the log shows.
        ZRReviewTestAccess::downloadTimeout(review) = 100;
        review.SetReviewSendTimeout(500);
        const zr_test::LogMark mark;
        QVERIFY(download(review));
        QCOMPARE(mark.messages(),
            (QStringList { QStringLiteral("ZRReview load data timed out after 500 ms"),
                QStringLiteral("ZRReview load data failed : errot 5"),
                QStringLiteral("ZRReview load data finish: 0") }));
        QVERIFY(!ZRReviewTestAccess::getDataSuccess(review));
        QVERIFY(!review.CanDisplay());
    }

    // The send timeout is the host's bound for the submission; a short one
    // must not end the download before the service has answered.
    void downloadTimeout_data()
    {
        QTest::addColumn<int>("ownTimeout");
        QTest::addColumn<int>("sendTimeout");
        QTest::addColumn<int>("delay");
        QTest::addColumn<QString>("timedOut");

        // -1: the download's own timeout as it is built.
        QTest::addRow("send timeout 0, answer after 300 ms") << -1 << 0 << 300 << QString();
        QTest::addRow("send timeout 1, answer after 300 ms") << -1 << 1 << 300 << QString();
        // The answer after 600 ms comes too late for the own timeout of 100 ms but in time for the
        // send timeout of 5000 ms, so it succeeds only if the longer one is used.
        QTest::addRow("longer send timeout wins") << 100 << 5000 << 600 << QString();
        // The larger of 200 and 0 is 200. A send timeout of 0 neither ends the download at once
        // nor switches its timeout off.
        QTest::addRow("own timeout applies with send timeout 0")
            << 200 << 0 << 600000 << QStringLiteral("ZRReview load data timed out after 200 ms");
        QTest::addRow("longer send timeout applies")
            << 100 << 400 << 600000 << QStringLiteral("ZRReview load data timed out after 400 ms");
    }

    void downloadTimeout()
    {
        QFETCH(int, ownTimeout);
        QFETCH(int, sendTimeout);
        QFETCH(int, delay);
        QFETCH(QString, timedOut);
        HttpResponse late = answer(200, kTwoQuestions);
        late.delayMs = delay;
        m_server->setResponse(kConfigPath, late);
        ZRReview review;
        review.SetUseDefaultJudge(false);
        // A negative value leaves the built-in timeout alone, so those rows test the default the
        // object is constructed with.
        if (ownTimeout >= 0)
            ZRReviewTestAccess::downloadTimeout(review) = ownTimeout;
        review.SetReviewSendTimeout(sendTimeout);
        const zr_test::LogMark mark;
        QVERIFY(download(review));
        if (timedOut.isEmpty()) {
            QCOMPARE(mark.messages(), QStringList { QStringLiteral("ZRReview load data finish: 1") });
            QVERIFY(review.CanDisplay());
            QCOMPARE(zr_test::describe(ZRReviewTestAccess::listInfo(review)), kTwoQuestionsList);
        } else {
            QCOMPARE(mark.messages(),
                (QStringList { timedOut, QStringLiteral("ZRReview load data failed : errot 5"),
                    QStringLiteral("ZRReview load data finish: 0") }));
            QVERIFY(!review.CanDisplay());
        }
    }

    // The two stored states that hold back the dialog also hold back the download, but only while
    // the default judge is on; switched off, it lets both through.
    void gate_data()
    {
        QTest::addColumn<bool>("useDefaultJudge");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("downloads");

        QTest::addRow("switch on, never shown") << true << QString() << true;
        QTest::addRow("switch on, shown within the interval") << true << QStringLiteral("recent") << false;
        QTest::addRow("switch on, submitted for this version") << true << QStringLiteral("submitted") << false;
        QTest::addRow("switch off, shown within the interval") << false << QStringLiteral("recent") << true;
        QTest::addRow("switch off, submitted for this version") << false << QStringLiteral("submitted") << true;
    }

    void gate()
    {
        QFETCH(bool, useDefaultJudge);
        QFETCH(QString, state);
        QFETCH(bool, downloads);
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0.5"));
        // "recent" stores a showing one hour ago, inside the interval of 7 set below. "submitted"
        // stores a submission for the host version set above. An empty state writes nothing, and
        // init() has removed the file.
        if (state == QLatin1String("recent"))
            zr_test::writeReviewData(
                QDateTime::currentDateTime().addSecs(-3600).toString(Qt::ISODate), false, QString());
        else if (state == QLatin1String("submitted"))
            zr_test::writeReviewData(QString(), true, QStringLiteral("1.2.0.5"));

        ZRReview review;
        review.SetUseDefaultJudge(useDefaultJudge);
        review.SetShowDlgInterval(7);
        QSignalSpy finished(&review, &ZRReview::SignalGetServerDataFinish);
        review.SetCurrentLanguage(QStringLiteral("English"));
        if (downloads) {
            QVERIFY(finished.wait(15000));
            QCOMPARE(m_server->requestCount(), 1);
        } else {
            // Without a request there is nothing in flight to wait for; a
            // download started afterwards is the first one the server sees.
            review.SetUseDefaultJudge(false);
            // The language "Check" marks the second download. One request in total, carrying that
            // name, proves that the first call sent none.
            review.SetCurrentLanguage(QStringLiteral("Check"));
            QVERIFY(finished.wait(15000));
            QCOMPARE(finished.count(), 1);
            QCOMPARE(m_server->requestCount(), 1);
            QCOMPARE(m_server->lastRequest().params.value(QStringLiteral("lang")), QStringLiteral("Check"));
        }
    }

    void missingProductFileSendsNothing_data()
    {
        QTest::addColumn<QByteArray>("pid");
        QTest::addColumn<QString>("line");
        // A null QByteArray means that no file is written, while the next row's QByteArray("") is
        // empty but not null and writes a file with an empty id. The test tells them apart with
        // isNull().
        QTest::addRow("no file") << QByteArray() << QStringLiteral("Read PID faield: productInfo.xml is not exists!");
        QTest::addRow("empty id") << QByteArray("") << QStringLiteral("Read PID faield: error invalid product id \"\"");
        QTest::addRow("negative id") << QByteArray("-5")
                                     << QStringLiteral("Read PID faield: error invalid product id \"-5\"");
        // Only the first "p" is taken off, so the rest, "1p2p3", is not a number and is refused as
        // a whole.
        QTest::addRow("p inside the id") << QByteArray("p1p2p3")
                                         << QStringLiteral("Read PID faield: error invalid product id \"1p2p3\"");
        // 99999999999 does not fit into 32 bits; it must be refused, not wrapped to the id of some
        // other product.
        QTest::addRow("overflowing id") << QByteArray("p99999999999")
                                        << QStringLiteral("Read PID faield: error invalid product id \"99999999999\"");
    }

    // No product id, no request: an invalid one would match no product.
    void missingProductFileSendsNothing()
    {
        QFETCH(QByteArray, pid);
        QFETCH(QString, line);
        // init() has written a valid file, which would otherwise still be there for the "no file"
        // row.
        QFile::remove(GetProductInfoPath());
        if (!pid.isNull())
            zr_test::writeProductInfo(pid);
        ZRReview review;
        review.SetUseDefaultJudge(false);
        // Set by hand so that the check below shows the flag being cleared even when no request is
        // made.
        ZRReviewTestAccess::getDataSuccess(review) = true;
        QSignalSpy finished(&review, &ZRReview::SignalGetServerDataFinish);
        const zr_test::LogMark mark;
        review.SetCurrentLanguage(QStringLiteral("English"));
        // Compared right after the call without waiting: the refusal is logged from within
        // SetCurrentLanguage. There is no finish line and no finish signal, so code that waits for
        // the signal gets none in this case.
        QCOMPARE(mark.messages(), QStringList { line });
        QVERIFY(!ZRReviewTestAccess::getDataSuccess(review));
        QCOMPARE(finished.count(), 0);
        QCOMPARE(m_server->requestCount(), 0);

        // The next download, with the file back, is the first request.
        zr_test::writeProductInfo("77");
        // The same object recovers once the file is valid, so the product id is read again for
        // each download and not kept from the failed try.
        QVERIFY(download(review));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(m_server->requestCount(), 1);
        QCOMPARE(m_server->lastRequest().params.value(QStringLiteral("pid")), QStringLiteral("77"));
    }

    void unreachableService_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<QStringList>("lines");
        // An expected list holds only the failure lines; the test adds the finish line. A TLS
        // failure has a second line that gives the reason and names the certificate and its
        // issuer.
        QTest::addRow("closed port") << false << QStringList { QStringLiteral("ZRReview load data failed : errot 1") };
        // The server's own certificate, for 127.0.0.1, which signed itself.
        QTest::addRow("untrusted certificate")
            << true
            << QStringList { QStringLiteral("ZRReview load data failed : errot 6"),
                   QStringLiteral("ZRReview load data failed : TLS: %1 (certificate \"127.0.0.1\", issued by "
                                  "\"127.0.0.1\")")
                       .arg(QSslError(QSslError::SelfSignedCertificate).errorString()) };
    }

    void unreachableService()
    {
        QFETCH(bool, https);
        QFETCH(QStringList, lines);
        std::unique_ptr<TestHttpServer> secure;
        QString address = zr_test::closedPortUrl();
        if (https) {
            secure = std::make_unique<TestHttpServer>(TestHttpServer::Scheme::Https);
            QVERIFY(secure->isListening());
            secure->setResponse(kConfigPath, answer(200, kTwoQuestions));
            address = secure->baseUrl();
        }
        // Puts this address in place of the one from init() for as long as the object lives.
        const zr_test::ServiceUrl service(address);
        ZRReview review;
        // Keeps the show test's own line out of the log under test.
        review.SetUseDefaultJudge(false);
        const zr_test::LogMark mark;
        QVERIFY(download(review));
        QCOMPARE(mark.messages(), lines + QStringList { QStringLiteral("ZRReview load data finish: 0") });
        QVERIFY(!ZRReviewTestAccess::getDataSuccess(review));
        // The handshake fails before any HTTP is exchanged, so the product id and the language
        // never reach a server whose certificate was not accepted.
        if (secure)
            QCOMPARE(secure->requestCount(), 0);
    }

    void extraAuthority_data()
    {
        QTest::addColumn<QString>("trusted");
        QTest::addRow("none") << QString();
        QTest::addRow("the service's authority") << QStringLiteral("service");
        QTest::addRow("another authority") << QStringLiteral("other");
        QTest::addRow("text without a certificate") << QStringLiteral("garbage");
    }

    // A host trusts an authority of its own for the library's requests only:
    // the download then goes through, Qt's default configuration (and so
    // every other request of the host) stays as it was, and a handshake that
    // still fails says why.
    void extraAuthority()
    {
        QFETCH(QString, trusted);
        TestHttpServer secure(TestHttpServer::Scheme::HttpsWithAuthority);
        QVERIFY(secure.isListening());
        QVERIFY(!secure.authorityPem().isEmpty());
        secure.setResponse(kConfigPath, answer(200, kTwoQuestions));
        TestHttpServer other(TestHttpServer::Scheme::HttpsWithAuthority);
        // Taken before an authority is added, to be compared at the end with the then current
        // default.
        const QList<QSslCertificate> defaultAuthorities = QSslConfiguration::defaultConfiguration().caCertificates();
        // The destructor also runs when a failed check returns early, so an added authority cannot
        // carry over into later cases.
        struct Forget {
            ~Forget() { zr_review::ForgetTrustedAuthorities(); }
        } forget;
        int added = -1;
        if (trusted == QLatin1String("service"))
            added = zr_review::AddTrustedAuthorities(secure.authorityPem());
        else if (trusted == QLatin1String("other"))
            added = zr_review::AddTrustedAuthorities(other.authorityPem());
        else if (trusted == QLatin1String("garbage"))
            added = zr_review::AddTrustedAuthorities("-----BEGIN CERTIFICATE-----\nnot base64\n");
        // The return value counts the certificates taken in: 1 for a real authority, 0 for text
        // that holds none. -1 is the test's own start value and means that nothing was added.
        QCOMPARE(added, trusted.isEmpty() ? -1 : trusted == QLatin1String("garbage") ? 0 : 1);

        const zr_test::ServiceUrl service(secure.baseUrl());
        ZRReview review;
        review.SetUseDefaultJudge(false);
        const zr_test::LogMark mark;
        QVERIFY(download(review));
        const QStringList lines = mark.messages();
        if (trusted == QLatin1String("service")) {
            QCOMPARE(lines, QStringList { QStringLiteral("ZRReview load data finish: 1") });
            QCOMPARE(zr_test::describe(ZRReviewTestAccess::listInfo(review)), kTwoQuestionsList);
            QCOMPARE(secure.requestCount(), 1);
        } else {
            QCOMPARE(lines.size(), 3);
            QCOMPARE(lines.at(0), QStringLiteral("ZRReview load data failed : errot 6"));
            // The leaf names an issuer the client does not know.
            const QString reason = QStringLiteral("ZRReview load data failed : TLS: %1 (certificate \"127.0.0.1\", "
                                                  "issued by \"ZRReview test authority\")")
                                       .arg(QSslError(QSslError::UnableToGetLocalIssuerCertificate).errorString());
            // Only the start of the line is compared, since the text after the first reason is
            // left open.
            QVERIFY2(lines.at(1).startsWith(reason), qPrintable(lines.at(1)));
            QCOMPARE(lines.at(2), QStringLiteral("ZRReview load data finish: 0"));
            QCOMPARE(secure.requestCount(), 0);
        }

        // Qt's global configuration is the host's: untouched, and the host's
        // own request to the same service is still refused.
        QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates(), defaultAuthorities);
        QNetworkAccessManager manager;
        // Declared after the manager, so the reply is destroyed first. The manager is its parent
        // and would otherwise delete it before the unique_ptr does.
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(secure.baseUrl() + "/v2/other"))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(15000));
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    }

    void addressCheck_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("https") << QStringLiteral("https://feedback.example.com") << true;
        // The scheme is accepted in capitals, and the address is expected back exactly as it was
        // given.
        QTest::addRow("https with a port") << QStringLiteral("HTTPS://feedback.example.com:8443") << true;
        QTest::addRow("http to 127.0.0.1") << QStringLiteral("http://127.0.0.1:8080") << true;
        QTest::addRow("http to 127.1.2.3") << QStringLiteral("http://127.1.2.3") << true;
        QTest::addRow("http to localhost") << QStringLiteral("http://localhost:9") << true;
        QTest::addRow("http to ::1") << QStringLiteral("http://[::1]:8080") << true;
        QTest::addRow("http to another host") << QStringLiteral("http://feedback.example.com") << false;
        // The name begins like a loopback address but can resolve to any machine, so the host has
        // to be judged as a whole and not by its first characters.
        QTest::addRow("http to a look-alike host") << QStringLiteral("http://127.0.0.1.example.com") << false;
        QTest::addRow("http to a LAN address") << QStringLiteral("http://192.168.1.10") << false;
        // A loopback host does not make up for the scheme; plain http is the only unencrypted one
        // accepted.
        QTest::addRow("another scheme") << QStringLiteral("ftp://127.0.0.1") << false;
        QTest::addRow("no scheme") << QStringLiteral("feedback.example.com") << false;
        QTest::addRow("not an address") << QStringLiteral("http://") << false;
    }

    // The address that replaces the built-in one must be encrypted or stay on
    // this machine; anything else is refused with a line and not used.
    void addressCheck()
    {
        QFETCH(QString, address);
        QFETCH(bool, accepted);
        const zr_test::ServiceUrl service(address);
        const zr_test::LogMark mark;
        if (accepted) {
            QCOMPARE(GetServiceBaseUrl(), address);
            QCOMPARE(mark.messages(), QStringList());
        } else {
            // A refused address does not stop the service calls; the built-in address is used in
            // its place.
            QCOMPARE(GetServiceBaseUrl(), QStringLiteral(ZR_BUILT_IN_SERVICE_URL));
            QCOMPARE(mark.messages(),
                QStringList {
                    QStringLiteral("ZRReview service address refused, not https nor http to a loopback address: %1")
                        .arg(address) });
        }
    }

    // The variable comes from whoever starts the host: a line break in it
    // must not write a record of its own.
    void refusedAddressStaysOneRecord()
    {
        // The text after the line feed imitates a record of a successful submission, and the
        // escape character at the end starts a terminal sequence.
        const zr_test::ServiceUrl service(
            QStringLiteral("http://evil.example/\n 2026-01-01 00:00:00,000 ZRReview submit success!\r\x1b[2K"));
        const zr_test::LogMark mark;
        QCOMPARE(GetServiceBaseUrl(), QStringLiteral(ZR_BUILT_IN_SERVICE_URL));
        QCOMPARE(mark.messages(),
            QStringList { QStringLiteral(
                "ZRReview service address refused, not https nor http to a loopback address: http://evil.example/\\n "
                "2026-01-01 00:00:00,000 ZRReview submit success!\\r\\u001B[2K") });
    }

    void addressFollowsTheEnvironment()
    {
        TestHttpServer other;
        other.setResponse(kConfigPath, answer(200, kTwoQuestions));
        ZRReview review;
        review.SetUseDefaultJudge(false);
        {
            // The inner block limits how long the other address applies. The same ZRReview is used
            // on both sides of it, so the address must be looked up for each download and not when
            // the object is built.
            const zr_test::ServiceUrl service(other.baseUrl());
            QCOMPARE(GetServiceBaseUrl(), other.baseUrl());
            QVERIFY(download(review));
        }
        QCOMPARE(other.requestCount(), 1);
        // Once the ServiceUrl is gone the variable no longer holds an address, not even the one
        // from init(), so the built-in one applies.
        QCOMPARE(GetServiceBaseUrl(), QStringLiteral(ZR_BUILT_IN_SERVICE_URL));
        // An empty value counts like a missing one: the built-in address is used.
        qputenv("ZRREVIEW_SERVICE_URL", QByteArray());
        QCOMPARE(GetServiceBaseUrl(), QStringLiteral(ZR_BUILT_IN_SERVICE_URL));
        qputenv("ZRREVIEW_SERVICE_URL", m_server->baseUrl().toUtf8());
        QVERIFY(download(review));
        QCOMPARE(m_server->requestCount(), 1);
        // Still one, so the second download went to the new address alone.
        QCOMPARE(other.requestCount(), 1);
    }
};

// Supplies main(). The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be
// included after it for the test to link.
ZR_TEST_GUILESS_MAIN(tst_ConfigurationDownload)
#include "tst_ConfigurationDownload.moc"
