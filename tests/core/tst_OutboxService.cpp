// The outbox against the reference feedback service itself, which stores one
// row per Idempotency-Key: two users' identical answers are two rows, and a
// submission whose answer was lost, posted again, is one.

#include "ProbeHost.h"
#include "ServiceProcess.h"
#include "TestMain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// One optional question: a score alone makes the dialog submittable.
const QByteArray kQuestionnaire = QByteArrayLiteral(
    R"({"code": 1, "data": [{"type": 2, "required": 0, "question": "Anything else?", "enable_textbox": 1}]})");

// The rows the service stored, read from its database as it runs.
int storedRows(const QString &database, QString *error)
{
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"),
        { QStringLiteral("-readonly"), database, QStringLiteral("SELECT count(*) FROM submissions;") });
    if (!sqlite.waitForFinished(10000) || sqlite.exitStatus() != QProcess::NormalExit || sqlite.exitCode() != 0) {
        *error = QStringLiteral("sqlite3 (Debian package sqlite3) failed: %1 %2")
                     .arg(sqlite.errorString(), QString::fromUtf8(sqlite.readAllStandardError()));
        return -1;
    }
    return sqlite.readAllStandardOutput().trimmed().toInt();
}

// The outbox file as this test reads it, without the library's code: the
// key and document of each entry.
QList<QPair<QByteArray, QByteArray>> keptEntries(const QString &folder)
{
    QFile file(folder + QStringLiteral("/ReviewOutbox"));
    QList<QPair<QByteArray, QByteArray>> entries;
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    const QJsonArray list = QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("entries")).toArray();
    for (const QJsonValue &value : list) {
        const QJsonObject entry = value.toObject();
        entries.append({ entry.value(QLatin1String("key")).toString().toLatin1(),
            QByteArray::fromBase64(entry.value(QLatin1String("document")).toString().toLatin1()) });
    }
    return entries;
}

} // namespace

class tst_OutboxService : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_work;
    zr_test::ServiceProcess m_service;
    QString m_url;
    QString m_database;

    // A host's folder below the application folder, with its product file.
    static QString hostFolder(const QString &name)
    {
        zr_test::writeAppFile(name + QStringLiteral("/productInfo.xml"), "<root><ZR_PID>1234</ZR_PID></root>");
        return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    }

    // An anonymous user of the host in that folder gives the score 5.
    static QByteArray answer(const QString &name)
    {
        hostFolder(name);
        return zr_test::runProbe(
            { "instance", "init", "judge=0", "keep=1", "device=Desk", "lang=English", "submit=5" }, name);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        const QString questionnaires = m_work.filePath(QStringLiteral("questionnaires"));
        QVERIFY(zr_test::writeQuestionnaire(questionnaires, 1234, QStringLiteral("English"), kQuestionnaire));
        m_database = m_work.filePath(QStringLiteral("feedback.db"));
        m_service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_service.start(QStringLiteral(ZR_FEEDBACK_SERVICE),
            { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--db"), m_database,
                QStringLiteral("--questionnaires"), questionnaires });
        QString error;
        m_url = m_service.waitForUrl(&error);
        QVERIFY2(!m_url.isEmpty(), qPrintable(error));
        qputenv("ZRREVIEW_SERVICE_URL", m_url.toUtf8());
    }

    void cleanupTestCase() { qunsetenv("ZRREVIEW_SERVICE_URL"); }

    // Two installations, both anonymous, same device, score and answers.
    void identicalAnswersOfTwoUsersAreTwoRows()
    {
        QString error;
        const int before = storedRows(m_database, &error);
        QVERIFY2(before >= 0, qPrintable(error));
        QCOMPARE(answer(QStringLiteral("first")), QByteArray("Submitted\n"));
        QCOMPARE(answer(QStringLiteral("second")), QByteArray("Submitted\n"));
        QCOMPARE(storedRows(m_database, &error), before + 2);
    }

    // A submission whose post fails is kept; were its first post stored
    // and only the answer lost (the test posts it, with the key the outbox
    // holds), the repeat from the outbox is not a second row.
    void submissionResentIsOneRow()
    {
        QString error;
        const int before = storedRows(m_database, &error);
        QVERIFY2(before >= 0, qPrintable(error));
        const QString folder = hostFolder(QStringLiteral("third"));
        // The questionnaire is downloaded first; a timeout of 0 then ends the
        // submission's post at once.
        QCOMPARE(zr_test::runProbe({ "instance", "init", "judge=0", "keep=1", "device=Desk", "lang=English",
                                       "timeout=0", "submit=5" },
                     QStringLiteral("third")),
            QByteArray("Submitted\n"));
        const QList<QPair<QByteArray, QByteArray>> kept = keptEntries(folder);
        QCOMPARE(kept.size(), 1);
        QVERIFY(!kept.first().first.isEmpty());

        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(m_url + QStringLiteral("/v2/submitFeedbackEva")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Idempotency-Key", kept.first().first);
        QNetworkReply *reply = manager.post(request, kept.first().second);
        QSignalSpy done(reply, &QNetworkReply::finished);
        QVERIFY(done.wait(10000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        reply->deleteLater();
        QCOMPARE(storedRows(m_database, &error), before + 1);

        QCOMPARE(zr_test::runProbe({ "instance", "init", "keep=1", "outbox=20000" }, QStringLiteral("third")),
            QByteArray("Outbox: gone\n"));
        QCOMPARE(storedRows(m_database, &error), before + 1);
    }
};

ZR_TEST_GUILESS_MAIN(tst_OutboxService)
#include "tst_OutboxService.moc"
