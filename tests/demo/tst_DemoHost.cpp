// The demo host, installed from the package, answers the review in its
// automatic mode against a real feedback service; what the service stored
// must be what the host says it answered.

#include "TestMain.h"
#include "XSession.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <memory>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The host under test: the one installed by demo_host_install, or another
// build of it named by ZR_DEMO_HOST (the Windows one, say) together with
// ZR_DEMO_HOST_RUNNER, the command that runs it (scripts/wine-run and its
// toolchain folder).
QString demoHost()
{
    const QString other = qEnvironmentVariable("ZR_DEMO_HOST");
    return other.isEmpty() ? QStringLiteral(ZR_DEMO_HOST) : other;
}

QStringList runnerCommand()
{
    return QProcess::splitCommand(qEnvironmentVariable("ZR_DEMO_HOST_RUNNER"));
}

bool hostRunsUnderWine()
{
    return !runnerCommand().isEmpty();
}

// A path of this machine as the host sees it: wine maps / to drive Z:.
QString hostPath(const QString &path)
{
    if (!hostRunsUnderWine())
        return path;
    return QStringLiteral("Z:") + QFileInfo(path).absoluteFilePath().replace(QLatin1Char('/'), QLatin1Char('\\'));
}

void startHost(QProcess &host, const QStringList &arguments)
{
    QStringList command = runnerCommand();
    if (command.isEmpty()) {
        host.start(demoHost(), arguments);
        return;
    }
    const QString program = command.takeFirst();
    host.start(program, command + QStringList { demoHost() } + arguments);
}

// Screenshots stay in the test's build folder for a look afterwards.
QString screenshotPath(const QString &name)
{
    return QStringLiteral(ZR_TEST_BINARY_DIR "/demo-%1%2.png")
        .arg(name, hostRunsUnderWine() ? QStringLiteral("-windows") : QString());
}

bool runOpenssl(const QStringList &arguments, QString *error)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0)
        return true;
    *error
        = QStringLiteral("openssl %1 failed: %2 %3")
              .arg(arguments.join(QLatin1Char(' ')), openssl.errorString(), QString::fromLocal8Bit(openssl.readAll()));
    return false;
}

// A certificate authority of the test's own and a certificate it signed for
// 127.0.0.1, as a service's HTTPS needs: ca.pem, cert.pem and key.pem in
// folder.
bool makeCertificates(const QString &folder, QString *error)
{
    const auto in = [&folder](const char *name) { return folder + QLatin1Char('/') + QLatin1String(name); };
    QFile extensions(in("leaf.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("basicConstraints=critical,CA:FALSE\nsubjectAltName=IP:127.0.0.1\n");
    extensions.close();
    const QStringList ecKey { QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes") };
    return runOpenssl(QStringList { QStringLiteral("req"), QStringLiteral("-x509") } + ecKey
                   + QStringList { QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=ZRReview test authority"), QStringLiteral("-keyout"), in("ca.key"),
                       QStringLiteral("-out"), in("ca.pem") },
               error)
        && runOpenssl(QStringList { QStringLiteral("req") } + ecKey
                + QStringList { QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"),
                    in("key.pem"), QStringLiteral("-out"), in("leaf.csr") },
            error)
        && runOpenssl({ QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), in("leaf.csr"),
                          QStringLiteral("-CA"), in("ca.pem"), QStringLiteral("-CAkey"), in("ca.key"),
                          QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                          QStringLiteral("-extfile"), in("leaf.ext"), QStringLiteral("-out"), in("cert.pem") },
            error);
}

// A feedback service on a free loopback port. Stopped when the object goes,
// so a failing check does not leave it running.
class ServiceProcess {
public:
    ~ServiceProcess() { stop(); }

    // With a certificate folder (see makeCertificates) it serves HTTPS.
    bool start(
        const QString &database, const QByteArray &token, QString *error, const QString &certificates = QString())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZRFEEDBACK_TOKEN"), QString::fromLatin1(token));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--db"), database,
            QStringLiteral("--questionnaires"), QStringLiteral(ZR_QUESTIONNAIRES) };
        if (!certificates.isEmpty()) {
            arguments << QStringLiteral("--cert") << certificates + QStringLiteral("/cert.pem")
                      << QStringLiteral("--key") << certificates + QStringLiteral("/key.pem");
        }
        m_process.start(QStringLiteral(ZR_FEEDBACK_SERVICE), arguments);
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000)) {
                *error = QStringLiteral("the service wrote no address line: %1").arg(m_process.errorString());
                return false;
            }
        }
        const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
        if (!line.startsWith(QLatin1String("listening on "))) {
            *error = QStringLiteral("unexpected first line: %1").arg(line);
            return false;
        }
        m_url = line.mid(13);
        return true;
    }

    // SIGTERM: the service closes its database, so the file is whole.
    bool stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        m_process.terminate();
        if (m_process.waitForFinished(10000))
            return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
        m_process.kill();
        m_process.waitForFinished(10000);
        return false;
    }

    QString url() const { return m_url; }

private:
    QProcess m_process;
    QString m_url;
};

QJsonObject readJsonFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonArray sqliteRows(const QString &database, const QString &query, QString *error)
{
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), { QStringLiteral("-json"), QStringLiteral("-readonly"), database, query });
    if (!sqlite.waitForFinished(10000) || sqlite.exitCode() != 0) {
        *error = QStringLiteral("sqlite3 (Debian package sqlite3) failed: %1 %2")
                     .arg(sqlite.errorString(), QString::fromUtf8(sqlite.readAllStandardError()));
        return {};
    }
    // No rows print nothing at all.
    const QByteArray output = sqlite.readAllStandardOutput().trimmed();
    return output.isEmpty() ? QJsonArray() : QJsonDocument::fromJson(output).array();
}

QStringList texts(const QJsonArray &array)
{
    QStringList list;
    for (const QJsonValue &value : array)
        list << value.toString();
    return list;
}

// xdotool on the session's display; empty when it failed or outlasted the
// time (a --sync search waits until its window exists).
QString xdotool(const zr_test::XSession &session, const QStringList &arguments, int milliseconds = 30000)
{
    QProcess tool;
    tool.setProcessEnvironment(session.environment());
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(milliseconds)) {
        tool.kill();
        tool.waitForFinished(5000);
        return QString();
    }
    return tool.exitCode() == 0 ? QString::fromUtf8(tool.readAllStandardOutput()).trimmed() : QString();
}

} // namespace

class tst_DemoHost : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void automaticReview_data();
    void automaticReview();
    void otherOutcomes_data();
    void otherOutcomes();
    void minimalHostFromTheKeyboard_data();
    void minimalHostFromTheKeyboard();
    void previewEndsWithTheHost_data();
    void previewEndsWithTheHost();
};

void tst_DemoHost::automaticReview_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("stars");
    QTest::addColumn<bool>("https");

    QTest::addRow("English") << QStringLiteral("English") << 4 << false;
    QTest::addRow("Arabic, right to left") << QStringLiteral("Arabic") << 2 << false;
    QTest::addRow("Chinese") << QStringLiteral("Chinese") << 5 << false;
    QTest::addRow("English over HTTPS") << QStringLiteral("English") << 3 << true;
    QTest::addRow("Arabic over HTTPS") << QStringLiteral("Arabic") << 1 << true;
}

void tst_DemoHost::automaticReview()
{
    QFETCH(QString, language);
    QFETCH(int, stars);
    QFETCH(bool, https);
    QVERIFY2(QFile::exists(demoHost()), qPrintable(demoHost() + QStringLiteral(" is not installed")));

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString error;
    QStringList trust;
    QSslConfiguration reportTls = QSslConfiguration::defaultConfiguration();
    if (https) {
        QVERIFY2(makeCertificates(folder.path(), &error), qPrintable(error));
        const QString authority = folder.filePath(QStringLiteral("ca.pem"));
        trust << QStringLiteral("--ca-certificates") << hostPath(authority);
        reportTls.setCaCertificates(QSslCertificate::fromPath(authority));
    }
    const QString database = folder.filePath(QStringLiteral("feedback.db"));
    const QByteArray token = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    ServiceProcess service;
    QVERIFY2(service.start(database, token, &error, https ? folder.path() : QString()), qPrintable(error));
    QCOMPARE(service.url().startsWith(QLatin1String("https://")), https);

    // The installed host keeps its state and its log beside it; an earlier
    // row's submission would keep the dialog away.
    const QString hostFolder = QFileInfo(demoHost()).absolutePath();
    QFile::remove(hostFolder + QStringLiteral("/ReviewData"));
    const QString logPath = hostFolder + QStringLiteral("/Log/Review_")
        + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
    const qint64 logStart = QFileInfo(logPath).size();
    const QString answersPath = folder.filePath(QStringLiteral("answers.json"));
    const QString screenshot = screenshotPath(language + (https ? QStringLiteral("-https") : QString()));
    QFile::remove(screenshot);

    QProcess host;
    startHost(host,
        // The wait ends with the download; its bound only matters on a loaded
        // machine (a sanitizer build with the whole suite beside it).
        QStringList { QStringLiteral("--auto"), QStringLiteral("--wait"), QStringLiteral("60"),
            QStringLiteral("--language"), language, QStringLiteral("--stars"), QString::number(stars),
            QStringLiteral("--service-url"), service.url(), QStringLiteral("--screenshot"), hostPath(screenshot),
            QStringLiteral("--answers"), hostPath(answersPath) }
            + trust);
    QVERIFY2(host.waitForStarted(30000), qPrintable(host.errorString()));
    QVERIFY2(host.waitForFinished(180000), "the demo host did not finish");
    const QString output = QString::fromUtf8(host.readAllStandardOutput() + host.readAllStandardError());
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QVERIFY2(host.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("screenshot: ") + hostPath(screenshot)), qPrintable(output));
    // The outcome, from the library's signal, in the status bar.
    QVERIFY2(output.contains(QStringLiteral("status: Thank you: your feedback was sent.")), qPrintable(output));

    // The library's day log beside the host tells the same story.
    QFile log(logPath);
    QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(logPath));
    QVERIFY(log.seek(logStart));
    const QByteArray logged = log.readAll();
    QVERIFY2(logged.contains("ZRReview submit success!"), logged.constData());

    const QJsonObject answered = readJsonFile(answersPath);
    QCOMPARE(answered.value(QLatin1String("posted")).toBool(), true);
    QCOMPARE(answered.value(QLatin1String("language")).toString(), language);
    QCOMPARE(answered.value(QLatin1String("stars")).toInt(), stars);
    // No version resource on either platform: the version the host declared.
    QCOMPARE(answered.value(QLatin1String("version")).toString(), QStringLiteral(ZR_DEMO_HOST_VERSION));
    const QJsonArray answers = answered.value(QLatin1String("answers")).toArray();
    // The sample questionnaire: single choice, multiple choice with a box,
    // free text.
    QCOMPARE(answers.size(), 3);

    // The report, as the product team reads it.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(service.url() + QStringLiteral("/v2/report")));
    request.setRawHeader("Authorization", "Bearer " + token);
    // A kept-alive connection would hold the service's shutdown below until
    // its idle timeout.
    request.setRawHeader("Connection", "close");
    request.setSslConfiguration(reportTls);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const QJsonObject report = QJsonDocument::fromJson(reply->readAll()).object();
    QCOMPARE(report.value(QLatin1String("count")).toInt(), 1);
    const QJsonObject product = report.value(QLatin1String("products")).toArray().at(0).toObject();
    QCOMPARE(product.value(QLatin1String("pid")).toInt(), answered.value(QLatin1String("pid")).toInt());
    const QJsonObject version = product.value(QLatin1String("versions")).toArray().at(0).toObject();
    QCOMPARE(version.value(QLatin1String("version")).toString(), answered.value(QLatin1String("version")).toString());
    const QJsonArray starCounts = version.value(QLatin1String("stars")).toArray();
    QCOMPARE(starCounts.size(), 6);
    for (int score = 0; score < 6; ++score)
        QCOMPARE(starCounts.at(score).toInt(), score == stars ? 1 : 0);
    // The host reports its dialogs: one shown, one submitted, in its
    // language, before it ended.
    const QJsonArray responses = report.value(QLatin1String("responses")).toArray();
    QCOMPARE(responses.size(), 1);
    const QJsonObject shown = responses.at(0).toObject();
    QCOMPARE(shown.value(QLatin1String("pid")).toInt(), answered.value(QLatin1String("pid")).toInt());
    QCOMPARE(shown.value(QLatin1String("version")).toString(), answered.value(QLatin1String("version")).toString());
    QCOMPARE(shown.value(QLatin1String("shown")).toInt(), 1);
    QCOMPARE(shown.value(QLatin1String("submitted")).toInt(), 1);
    QCOMPARE(shown.value(QLatin1String("response_rate")).toDouble(), 1.0);
    const QJsonArray languages = shown.value(QLatin1String("languages")).toArray();
    QCOMPARE(languages.size(), 1);
    QCOMPARE(languages.at(0).toObject().value(QLatin1String("lang")).toString(), language);
    QVERIFY2(logged.contains("ZRReview review event: submitted sent (status 200)"), logged.constData());

    const QJsonArray questions = version.value(QLatin1String("questions")).toArray();
    QCOMPARE(questions.size(), answers.size());
    for (int i = 0; i < answers.size(); ++i) {
        const QJsonObject given = answers.at(i).toObject();
        const QJsonObject stored = questions.at(i).toObject();
        QCOMPARE(stored.value(QLatin1String("question")).toString(), given.value(QLatin1String("question")).toString());
        QCOMPARE(stored.value(QLatin1String("blank")).toInt(), 0);
        QStringList storedOptions;
        for (const QJsonValue &option : stored.value(QLatin1String("options")).toArray()) {
            QCOMPARE(option.toObject().value(QLatin1String("count")).toInt(), 1);
            storedOptions << option.toObject().value(QLatin1String("text")).toString();
        }
        QStringList givenOptions = texts(given.value(QLatin1String("options")).toArray());
        QVERIFY2(!givenOptions.isEmpty() || !given.value(QLatin1String("box_content")).toString().isEmpty(),
            "every row was answered");
        storedOptions.sort();
        givenOptions.sort();
        QCOMPARE(storedOptions, givenOptions);
        const QString box = given.value(QLatin1String("box_content")).toString();
        QCOMPARE(
            texts(stored.value(QLatin1String("texts")).toArray()), box.isEmpty() ? QStringList() : QStringList(box));
    }

    // The stored row itself, field by field, once the service has closed
    // its database.
    QVERIFY(service.stop());
    const QJsonArray submissions = sqliteRows(
        database, QStringLiteral("SELECT pid, account, device, version, other, stars, lang FROM submissions"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(submissions.size(), 1);
    const QJsonObject row = submissions.at(0).toObject();
    QCOMPARE(row.value(QLatin1String("pid")).toInt(), answered.value(QLatin1String("pid")).toInt());
    QCOMPARE(row.value(QLatin1String("stars")).toInt(), stars);
    QCOMPARE(row.value(QLatin1String("lang")).toString(), language);
    for (const char *field : { "account", "device", "version", "other" })
        QCOMPARE(row.value(QLatin1String(field)).toString(), answered.value(QLatin1String(field)).toString());

    const QJsonArray storedAnswers = sqliteRows(
        database, QStringLiteral("SELECT question, options, box_content FROM answers ORDER BY position"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(storedAnswers.size(), answers.size());
    for (int i = 0; i < answers.size(); ++i) {
        const QJsonObject given = answers.at(i).toObject();
        const QJsonObject stored = storedAnswers.at(i).toObject();
        QCOMPARE(stored.value(QLatin1String("question")).toString(), given.value(QLatin1String("question")).toString());
        const QJsonArray storedOptions
            = QJsonDocument::fromJson(stored.value(QLatin1String("options")).toString().toUtf8()).array();
        QCOMPARE(texts(storedOptions), texts(given.value(QLatin1String("options")).toArray()));
        QCOMPARE(stored.value(QLatin1String("box_content")).toString(),
            given.value(QLatin1String("box_content")).toString());
    }

    // The filled dialog was saved: at least as wide as the dialog.
    const QImage picture(screenshot);
    QVERIFY2(!picture.isNull(), qPrintable(screenshot));
    QVERIFY(picture.width() >= 900);
    QVERIFY(picture.height() >= 400);
}

void tst_DemoHost::otherOutcomes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("previewContent");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString preview = QStringLiteral("--preview");
    QFile german(QStringLiteral(ZR_QUESTIONNAIRES "/1234/German.json"));
    QVERIFY(german.open(QIODevice::ReadOnly));
    // The preview finds the service installed beside the host.
    QTest::addRow("preview of a questionnaire file")
        << QStringList { preview, QStringLiteral("--language"), QStringLiteral("German") } << german.readAll() << 0
        << QStringLiteral("submission posted");
    QTest::addRow("preview of a file that is not JSON")
        << QStringList { preview } << QByteArray("{\"code\": 1, \"data\": [") << 4
        << QStringLiteral("is not valid JSON");
    QTest::addRow("preview without questions") << QStringList { preview } << QByteArray("{\"code\": 1, \"data\": []}")
                                               << 4 << QStringLiteral("holds no question");

    // A port that was free a moment ago: the download is refused.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString closedUrl = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    QTest::addRow("service not reachable") << QStringList { QStringLiteral("--service-url"), closedUrl } << QByteArray()
                                           << 2 << QStringLiteral("gave no questionnaire");
}

void tst_DemoHost::otherOutcomes()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, previewContent);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const int previewAt = arguments.indexOf(QStringLiteral("--preview"));
    if (previewAt >= 0 && hostRunsUnderWine())
        QSKIP("a preview starts the service beside the host, and there is no Windows build of the service");
    if (previewAt >= 0) {
        const QString path = folder.filePath(QStringLiteral("questionnaire.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(previewContent);
        file.close();
        arguments.insert(previewAt + 1, path);
    }
    QFile::remove(QFileInfo(demoHost()).absolutePath() + QStringLiteral("/ReviewData"));

    QProcess host;
    startHost(host,
        QStringList { QStringLiteral("--auto"), QStringLiteral("--wait"), QStringLiteral("60"),
            QStringLiteral("--screenshot"), hostPath(folder.filePath(QStringLiteral("dialog.png"))) }
            + arguments);
    QVERIFY2(host.waitForStarted(30000), qPrintable(host.errorString()));
    QVERIFY2(host.waitForFinished(120000), "the demo host did not finish");
    const QString output = QString::fromUtf8(host.readAllStandardOutput() + host.readAllStandardError());
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QVERIFY2(host.exitCode() == exitCode, qPrintable(output));
    QVERIFY2(output.contains(message), qPrintable(output));
}

// The example host with nothing beside its executable, on a real X display,
// driven as a keyboard user drives it: Help, Rate this app, a score, the
// required answer, Submit. The service must store what was chosen, under the
// product id the host set in code. Also as a user runs an installed program:
// as another user than the folder's owner, who cannot write there.
void tst_DemoHost::minimalHostFromTheKeyboard_data()
{
    QTest::addColumn<bool>("unprivileged");
    QTest::addRow("from a folder of its own") << false;
    QTest::addRow("as nobody, from a folder it cannot write") << true;
}

void tst_DemoHost::minimalHostFromTheKeyboard()
{
    QFETCH(bool, unprivileged);
    if (hostRunsUnderWine())
        QSKIP("the minimal host is built for this platform only");
    const passwd *nobody = unprivileged ? ::getpwnam("nobody") : nullptr;
    const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
    if (unprivileged && (::geteuid() != 0 || !nobody || runuser.isEmpty()))
        QSKIP("running the host as the user nobody needs root, the user nobody and runuser (util-linux)");
    zr_test::XSession session;
    const QString unavailable = session.start();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString database = folder.filePath(QStringLiteral("feedback.db"));
    ServiceProcess service;
    QString error;
    QVERIFY2(service.start(database, QByteArray("minimal-token"), &error), qPrintable(error));

    // A folder that holds the executable alone, root's and read-only to
    // others, as an installed program's; the scratch folder above it lets
    // everyone through, and nobody gets a home of its own.
    const QString root = QFileInfo(folder.path()).canonicalFilePath();
    const QString app = root + QStringLiteral("/app");
    const QString home = root + QStringLiteral("/home");
    QVERIFY(QDir().mkpath(app));
    const QString executable = app + QStringLiteral("/minimal-host");
    QVERIFY(QFile::copy(QStringLiteral(ZR_MINIMAL_HOST), executable));
    QStringList command { executable };
    if (unprivileged) {
        for (const QString &path : { root, app })
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0755), 0);
        QVERIFY(QDir().mkpath(home));
        QCOMPARE(::chown(QFile::encodeName(home).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        command = QStringList { runuser, QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
            QStringLiteral("env"), QStringLiteral("HOME=") + home,
            QStringLiteral("XDG_DATA_HOME=") + home + QStringLiteral("/data"), QStringLiteral("XDG_RUNTIME_DIR=") }
            + command;
    }
    QProcessEnvironment environment = session.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("ZRREVIEW_SERVICE_URL"), service.url());
    QProcess host;
    host.setProcessEnvironment(environment);
    host.setProcessChannelMode(QProcess::ForwardedChannels);
    // Where nobody may be: not in root's own folders.
    host.setWorkingDirectory(unprivileged ? home : app);
    host.start(command.takeFirst(), command);
    QVERIFY2(host.waitForStarted(10000), qPrintable(host.errorString()));
    const auto stopHost = qScopeGuard([&host, &session] {
        // runuser passes SIGTERM on to the host; the end of the X server
        // ends a host that did not take it.
        host.terminate();
        if (!host.waitForFinished(10000)) {
            session.stop();
            host.kill();
            host.waitForFinished(10000);
        }
    });

    const QString window = xdotool(session,
        { QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
            QStringLiteral("^Minimal host$") })
                               .section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(!window.isEmpty(), "the main window did not show");
    xdotool(session, { QStringLiteral("windowactivate"), QStringLiteral("--sync"), window });
    xdotool(session,
        { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("200"), QStringLiteral("alt+h"),
            QStringLiteral("r") });

    const QString dialog = xdotool(session,
        { QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
            QStringLiteral("^Rate Minimal host$") })
                               .section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(!dialog.isEmpty(), "Rate this app showed no dialog");
    xdotool(session, { QStringLiteral("windowactivate"), QStringLiteral("--sync"), dialog });
    // The dialog opens with the first star focused: Space gives one star, Tab
    // reaches the required question's first option, Space chooses it, and
    // two steps back (the score group is one stop) lead to Submit.
    xdotool(session,
        { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("200"), QStringLiteral("space"),
            QStringLiteral("Tab"), QStringLiteral("space"), QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"),
            QStringLiteral("space") });

    QJsonArray stored;
    QTRY_VERIFY_WITH_TIMEOUT(
        (stored = sqliteRows(database, QStringLiteral("SELECT pid, stars, lang FROM submissions"), &error)).size() == 1,
        20000);
    const QJsonObject row = stored.first().toObject();
    QCOMPARE(row.value(QStringLiteral("pid")).toInt(), 1234);
    QCOMPARE(row.value(QStringLiteral("stars")).toInt(), 1);
    QCOMPARE(row.value(QStringLiteral("lang")).toString(), QStringLiteral("English"));
    const QJsonArray answers
        = sqliteRows(database, QStringLiteral("SELECT options FROM answers WHERE position = 0"), &error);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().toObject().value(QStringLiteral("options")).toString(), QStringLiteral("[\"Every day\"]"));
    // Nothing was shipped beside the executable. The library wrote its
    // files there when it could, else in nobody's own data folder.
    if (!unprivileged) {
        QVERIFY(QFileInfo::exists(app + QStringLiteral("/ReviewData")));
        QVERIFY(QFileInfo(app + QStringLiteral("/Log")).isDir());
        return;
    }
    QCOMPARE(
        QDir(app).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { QStringLiteral("minimal-host") });
    QStringList written;
    QDirIterator files(home + QStringLiteral("/data"), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        written << QFileInfo(files.next()).fileName();
    QVERIFY2(written.contains(QStringLiteral("ReviewData")), qPrintable(written.join(QLatin1Char(' '))));
    QVERIFY2(std::any_of(written.cbegin(), written.cend(),
                 [](const QString &name) { return name.startsWith(QLatin1String("Review_")); }),
        qPrintable(written.join(QLatin1Char(' '))));
}

namespace {

// The child of `parent` whose command name starts with `name`, or 0.
qint64 childNamed(qint64 parent, const QByteArray &name)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const int open = text.indexOf('(');
        const int close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == parent && text.mid(open + 1).startsWith(name))
            return entry.toLongLong();
    }
    return 0;
}

// Gone, or a zombie waiting for a parent that does not reap.
bool isGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

} // namespace

void tst_DemoHost::previewEndsWithTheHost_data()
{
    QTest::addColumn<int>("signal");
    QTest::addRow("SIGTERM") << int(SIGTERM);
    QTest::addRow("SIGKILL") << int(SIGKILL);
}

// A host that previews ends, stopped or killed: its private service ends
// with it, and a host that could clean up (SIGTERM) removes its temporary
// folder.
void tst_DemoHost::previewEndsWithTheHost()
{
    QFETCH(int, signal);
    if (hostRunsUnderWine())
        QSKIP("a preview starts the service beside the host, and there is no Windows build of the service");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString questionnaire = folder.filePath(QStringLiteral("questionnaire.json"));
    QVERIFY(QFile::copy(QStringLiteral(ZR_QUESTIONNAIRES "/1234/German.json"), questionnaire));
    QFile::remove(QFileInfo(demoHost()).absolutePath() + QStringLiteral("/ReviewData"));

    // Without --auto the window waits for a user that never comes.
    QProcess host;
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startHost(host, { QStringLiteral("--preview"), questionnaire });
    QVERIFY2(host.waitForStarted(30000), qPrintable(host.errorString()));
    QByteArray line;
    while (!line.startsWith("previewing ")) {
        QVERIFY2(host.state() == QProcess::Running, "the demo host stopped before previewing");
        if (!host.canReadLine()) {
            host.waitForReadyRead(30000);
            continue;
        }
        line = host.readLine();
    }
    const qint64 service = childNamed(host.processId(), "zrfeedback-serv");
    QVERIFY(service > 0);
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(service));
    QVERIFY(commandLine.open(QIODevice::ReadOnly));
    const QList<QByteArray> arguments = commandLine.readAll().split('\0');
    const int db = arguments.indexOf("--db");
    QVERIFY(db >= 0 && db + 1 < arguments.size());
    const QString previewFolder = QFileInfo(QString::fromLocal8Bit(arguments.at(db + 1))).absolutePath();
    QVERIFY(QFileInfo(previewFolder).isDir());

    ::kill(pid_t(host.processId()), signal);
    QVERIFY2(host.waitForFinished(60000), "the demo host did not end");
    QTRY_VERIFY_WITH_TIMEOUT(isGone(service), 30000);
    if (signal == SIGKILL) {
        // Nobody was left to remove it.
        QDir(previewFolder).removeRecursively();
        return;
    }
    QVERIFY2(!QFileInfo::exists(previewFolder), qPrintable(previewFolder));
}

ZR_TEST_GUILESS_MAIN(tst_DemoHost)
#include "tst_DemoHost.moc"
