// The results page as a real browser shows it: Debian's chromium, headless,
// against a running service. Leaves a screenshot of the page behind.

#include "ServiceInstance.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QByteArray kToken = "browser-test-token";
const int kBrowserTimeoutMs = 180000;

QString findChromium()
{
    const QString configured = qEnvironmentVariable("ZRFEEDBACK_CHROMIUM");
    if (!configured.isEmpty())
        return QFileInfo(configured).isExecutable() ? configured : QString();
    if (QFileInfo(QStringLiteral("/usr/bin/chromium")).isExecutable())
        return QStringLiteral("/usr/bin/chromium");
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

} // namespace

class tst_ResultsPageBrowser : public QObject {
    Q_OBJECT

private:
    // Runs the browser once with a profile and home of its own, so that it
    // neither reads nor leaves anything in the user's.
    QByteArray runBrowser(const QStringList &arguments, QString *error)
    {
        QProcess browser;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        browser.setProcessEnvironment(environment);
        QStringList all { QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
            QStringLiteral("--no-first-run"), QStringLiteral("--disable-extensions"),
            QStringLiteral("--user-data-dir=%1").arg(m_dir.filePath(QStringLiteral("profile"))) };
        all += arguments;
        browser.start(m_chromium, all);
        if (!browser.waitForFinished(kBrowserTimeoutMs)) {
            browser.kill();
            browser.waitForFinished();
            *error = QStringLiteral("chromium did not finish: %1").arg(browser.errorString());
            return {};
        }
        if (browser.exitStatus() != QProcess::NormalExit || browser.exitCode() != 0) {
            *error = QStringLiteral("chromium failed (%1): %2")
                         .arg(browser.exitCode())
                         .arg(QString::fromUtf8(browser.readAllStandardError().right(2000)));
            return {};
        }
        return browser.readAllStandardOutput();
    }

    std::string pageUrl(bool withToken) const
    {
        std::string url = "http://127.0.0.1:" + std::to_string(m_service->port()) + "/";
        if (withToken)
            url += "?token=" + kToken.toStdString();
        return url;
    }

    QTemporaryDir m_dir;
    QString m_chromium;
    std::unique_ptr<ServiceInstance> m_service;
    // Submissions per score, index 0 for none.
    const int m_stars[6] = { 1, 1, 0, 1, 2, 3 };

private Q_SLOTS:
    void initTestCase()
    {
        m_chromium = findChromium();
        if (m_chromium.isEmpty())
            QSKIP("chromium is not installed (Debian package chromium): the results page was not checked in a browser");
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("home")));
        m_service = std::make_unique<ServiceInstance>(
            m_dir.filePath(QStringLiteral("browser.db")), m_dir.filePath(QStringLiteral("browser.log")), kToken);
        QString error;
        QVERIFY2(m_service->start(&error), qPrintable(error));

        int n = 0;
        for (int score = 0; score <= 5; ++score) {
            for (int i = 0; i < m_stars[score]; ++i)
                QCOMPARE(
                    m_service->post(sampleSubmission(score, QStringLiteral("Answer number %1").arg(++n))).status, 200);
        }
        // Had this markup become part of the page, it would retitle it.
        QJsonObject hostile = QJsonDocument::fromJson(
            sampleSubmission(5, QStringLiteral("<script>document.title='owned'</script><b>bold</b>")))
                                  .object();
        hostile.insert(QStringLiteral("version"), QStringLiteral("2.2.0.1"));
        QCOMPARE(m_service->post(QJsonDocument(hostile).toJson()).status, 200);
    }

    void cleanupTestCase()
    {
        if (m_service)
            QCOMPARE(m_service->stop(), 0);
    }

    void chartInTheDom()
    {
        QString error;
        const QByteArray dom
            = runBrowser({ QStringLiteral("--dump-dom"), QString::fromStdString(pageUrl(true)) }, &error);
        QVERIFY2(!dom.isEmpty(), qPrintable(error));
        const QString text = QString::fromUtf8(dom);

        QVERIFY(text.contains(QLatin1String("<title>Feedback results</title>")));
        // The browser was sent on without the token in the address and
        // showed the page from the cookie.
        QVERIFY(m_service->log().contains(QLatin1String("\"GET /?token=***\" 303 ")));
        QVERIFY(m_service->log().contains(QLatin1String("\"GET /\" 200 ")));
        // One chart per version: 2.1.0.7 with the table above, 2.2.0.1 with one 5.
        QCOMPARE(text.count(QLatin1String("<svg class=\"score-chart\"")), 2);
        const QRegularExpression bar(QStringLiteral("<rect class=\"bar\" data-score=\"(\\d)\" data-count=\"(\\d+)\""));
        QRegularExpressionMatchIterator bars = bar.globalMatch(text);
        QVector<QPair<int, int>> found;
        while (bars.hasNext()) {
            const QRegularExpressionMatch match = bars.next();
            found.append({ match.captured(1).toInt(), match.captured(2).toInt() });
        }
        QCOMPARE(found.size(), 12);
        // Versions come newest first.
        for (int score = 0; score <= 5; ++score) {
            QCOMPARE(found.at(score), qMakePair(score, score == 5 ? 1 : 0));
            QCOMPARE(found.at(6 + score), qMakePair(score, m_stars[score]));
        }
        QVERIFY(text.contains(QLatin1String("Answer number 8")));
        // The submitted markup stayed text.
        QVERIFY(!text.contains(QLatin1String("<script")));
        QVERIFY(!text.contains(QLatin1String("<b>bold")));
        QVERIFY(text.contains(QLatin1String("&lt;script&gt;document.title='owned'&lt;/script&gt;&lt;b&gt;bold")));
    }

    void refusedWithoutToken()
    {
        QString error;
        const QByteArray dom
            = runBrowser({ QStringLiteral("--dump-dom"), QString::fromStdString(pageUrl(false)) }, &error);
        QVERIFY2(!dom.isEmpty(), qPrintable(error));
        QVERIFY(dom.contains("needs the access token"));
        QVERIFY(!dom.contains("Answer number"));
        QVERIFY(!dom.contains("score-chart"));
    }

    // The chart is drawn, not only present: its score bars' amber shows in
    // the screenshot.
    void screenshot()
    {
        const QString outputFolder = qEnvironmentVariableIsEmpty("ZRFEEDBACK_SCREENSHOT_DIR")
            ? QStringLiteral(ZRFEEDBACK_TEST_OUTPUT)
            : qEnvironmentVariable("ZRFEEDBACK_SCREENSHOT_DIR");
        QVERIFY(QDir().mkpath(outputFolder));
        const QString file = QDir(outputFolder).filePath(QStringLiteral("results-page.png"));
        QFile::remove(file);
        QString error;
        runBrowser({ QStringLiteral("--screenshot=%1").arg(file), QStringLiteral("--window-size=1280,1400"),
                       QStringLiteral("--hide-scrollbars"), QString::fromStdString(pageUrl(true)) },
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QImage image(file);
        QVERIFY2(!image.isNull(), qPrintable(file));
        QCOMPARE(image.size(), QSize(1280, 1400));

        int amber = 0;
        const QColor barColour(0xe8, 0xa3, 0x17);
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); x += 2) {
                const QColor pixel = image.pixelColor(x, y);
                if (qAbs(pixel.red() - barColour.red()) < 12 && qAbs(pixel.green() - barColour.green()) < 12
                    && qAbs(pixel.blue() - barColour.blue()) < 12)
                    ++amber;
            }
        }
        QVERIFY2(amber > 500, qPrintable(QString::number(amber)));
        qInfo("results page screenshot: %s", qPrintable(file));
    }
};

QTEST_GUILESS_MAIN(tst_ResultsPageBrowser)
#include "tst_ResultsPageBrowser.moc"
