// The results page as a real browser shows it: Debian's chromium, headless,
// against a running service. Leaves screenshots of the page behind, at a
// desktop's width and at a phone's 320 CSS pixels.

#include "ServiceInstance.h"

#include <QColor>
#include <QDateTime>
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
#include <QUrl>

#include <memory>

namespace {

const QByteArray kToken = "browser-test-token";
const int kBrowserTimeoutMs = 180000;
// The narrowest width the page must serve without sideways scrolling, and
// the smallest text a chart label may have there.
const int kNarrowWidth = 320;
const double kSmallestLabel = 12;

QString attributeEscaped(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return escaped;
}

// Measures the page from inside, once laid out: what scrolls sideways, which
// charts reach past the viewport, the smallest chart label. The numbers go to
// the wrapping page, which the browser's DOM dump shows.
const char *const kProbe = R"js(<script>
(function () {
    var root = document.documentElement;
    var labels = [].slice.call(document.querySelectorAll('.chart-label, .chart-count, .legend li, svg text'));
    var smallest = labels.reduce(function (least, label) {
        return Math.min(least, parseFloat(getComputedStyle(label).fontSize));
    }, 1000);
    var past = [].slice.call(document.querySelectorAll('svg, figure, table, a')).filter(function (element) {
        return element.getBoundingClientRect().right > root.clientWidth + 0.5;
    }).map(function (element) { return element.tagName + '.' + element.getAttribute('class'); });
    parent.document.getElementById('measure').textContent = JSON.stringify({
        viewport: innerWidth, scrollWidth: root.scrollWidth, labels: labels.length, smallest: smallest,
        past: past.join(' '), charts: document.querySelectorAll('svg.score-chart, svg.trend-chart').length
    });
})();
</script>)js";

// What the page's form of filters would send, read inside the browser,
// and which of its fields no label names.
const char *const kFormProbe = R"js(<script>
(function () {
    var form = document.querySelector('form.filters');
    var fields = [].slice.call(form.querySelectorAll('input, select'));
    var unlabelled = fields.filter(function (field) { return field.labels.length === 0; })
        .map(function (field) { return field.name; });
    parent.document.getElementById('measure').textContent = JSON.stringify({
        method: form.method, sent: new URLSearchParams(new FormData(form)).toString(),
        fields: fields.length, unlabelled: unlabelled.join(' ')
    });
})();
</script>)js";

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

    // Every filter the page has: the last week, one language, the two
    // versions side by side, as the form writes them.
    static QByteArray filteredQuery()
    {
        const QDate today = QDateTime::currentDateTimeUtc().date();
        return "from=" + today.addDays(-6).toString(Qt::ISODate).toLatin1()
            + "&to=" + today.toString(Qt::ISODate).toLatin1() + "&lang=English&compare=2.1.0.7%2C2.2.0.1";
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
        // The dialogs hosts reported for the first version: three of five
        // submitted, in two languages.
        const auto shown = [this](const char *lang, const char *outcome) {
            const QJsonObject event { { QStringLiteral("pid"), 1234 },
                { QStringLiteral("version"), QStringLiteral("2.1.0.7") },
                { QStringLiteral("lang"), QLatin1String(lang) },
                { QStringLiteral("outcome"), QLatin1String(outcome) } };
            return m_service->post(QJsonDocument(event).toJson(), "application/json", "/v2/reviewEvent").status;
        };
        for (const char *outcome : { "submitted", "submitted", "closed" })
            QCOMPARE(shown("English", outcome), 200);
        QCOMPARE(shown("German", "submitted"), 200);
        QCOMPARE(shown("German", "closed"), 200);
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
        QVERIFY(text.contains(QLatin1String("<td class=\"count rate\">60%</td>")));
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

    // At 320 CSS pixels (a phone, or a desktop window at 400 % zoom) the page
    // reflows: nothing scrolls sideways, both charts fit, and their labels
    // stay at 12 pixels or more. The page is laid out in a frame of that
    // width, since the headless window has a larger minimum width.
    void reflowsAtNarrowWidth_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("shotName");
        QTest::addRow("as it opens") << QByteArray("/") << QStringLiteral("results-page-320.png");
        QTest::addRow("two versions compared")
            << "/?" + filteredQuery() << QStringLiteral("results-page-compared-320.png");
    }
    void reflowsAtNarrowWidth()
    {
        QFETCH(QByteArray, target);
        QFETCH(QString, shotName);
        const ServiceInstance::Reply reply
            = m_service->get(target.toStdString(), { { "Authorization", "Bearer " + kToken.toStdString() } });
        QCOMPARE(reply.status, 200);
        QString page = QString::fromUtf8(reply.body);
        QVERIFY(page.contains(QLatin1String("</body>")));
        page.replace(QLatin1String("</body>"), QString::fromLatin1(kProbe) + QLatin1String("</body>"));
        const QString wrapper = QStringLiteral(
            "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>320</title></head>"
            "<body style=\"margin:0\"><iframe title=\"results\" style=\"display:block;border:0;"
            "width:%1px;height:4000px\" srcdoc=\"%2\"></iframe><pre id=\"measure\"></pre></body></html>\n")
                                    .arg(kNarrowWidth)
                                    .arg(attributeEscaped(page));
        const QString file = m_dir.filePath(QStringLiteral("narrow.html"));
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(wrapper.toUtf8());
        }
        QString error;
        const QByteArray dom = runBrowser(
            { QStringLiteral("--dump-dom"), QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded) }, &error);
        QVERIFY2(!dom.isEmpty(), qPrintable(error));
        const QString text = QString::fromUtf8(dom);
        const QString measured
            = text.section(QLatin1String("<pre id=\"measure\">"), 1).section(QLatin1String("</pre>"), 0, 0);
        const QJsonObject numbers = QJsonDocument::fromJson(measured.toUtf8()).object();
        QVERIFY2(!numbers.isEmpty(), qPrintable(measured.isEmpty() ? text.left(2000) : measured));
        qInfo("at %d CSS pixels: %s", kNarrowWidth, qPrintable(measured));
        QCOMPARE(numbers.value(QLatin1String("viewport")).toInt(), kNarrowWidth);
        // Two versions: a score chart and a trend chart each; and the trend
        // of the response rate of the version hosts reported dialogs of.
        QCOMPARE(numbers.value(QLatin1String("charts")).toInt(), 5);
        QVERIFY2(numbers.value(QLatin1String("scrollWidth")).toInt() <= kNarrowWidth, qPrintable(measured));
        QVERIFY2(numbers.value(QLatin1String("past")).toString().isEmpty(), qPrintable(measured));
        QVERIFY2(numbers.value(QLatin1String("labels")).toInt() >= 2 * (6 + 6 + 2), qPrintable(measured));
        QVERIFY2(numbers.value(QLatin1String("smallest")).toDouble() >= kSmallestLabel, qPrintable(measured));

        // And a picture of it, for a look by eye.
        const QString outputFolder = qEnvironmentVariableIsEmpty("ZRFEEDBACK_SCREENSHOT_DIR")
            ? QStringLiteral(ZRFEEDBACK_TEST_OUTPUT)
            : qEnvironmentVariable("ZRFEEDBACK_SCREENSHOT_DIR");
        QVERIFY(QDir().mkpath(outputFolder));
        const QString shot = QDir(outputFolder).filePath(shotName);
        runBrowser({ QStringLiteral("--screenshot=%1").arg(shot), QStringLiteral("--window-size=500,1600"),
                       QStringLiteral("--hide-scrollbars"), QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded) },
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        qInfo("narrow results page screenshot: %s", qPrintable(shot));
    }

    // The form opens as the address left it: what the browser would send
    // from it, untouched, is the query the page was asked with, so that
    // "Show" keeps every filter. Each field is named by its label.
    void formKeepsTheFilters()
    {
        const QByteArray query = filteredQuery();
        const ServiceInstance::Reply reply
            = m_service->get("/?" + query.toStdString(), { { "Authorization", "Bearer " + kToken.toStdString() } });
        QCOMPARE(reply.status, 200);
        QString page = QString::fromUtf8(reply.body);
        // Two versions side by side, English only: the hostile one is in
        // English too.
        QVERIFY(page.contains(QLatin1String("<div class=\"compare-columns\">")));
        page.replace(QLatin1String("</body>"), QString::fromLatin1(kFormProbe) + QLatin1String("</body>"));
        const QString wrapper = QStringLiteral(
            "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>form</title></head>"
            "<body><iframe title=\"results\" style=\"border:0;width:1280px;height:2000px\" srcdoc=\"%1\"></iframe>"
            "<pre id=\"measure\"></pre></body></html>\n")
                                    .arg(attributeEscaped(page));
        const QString file = m_dir.filePath(QStringLiteral("form.html"));
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(wrapper.toUtf8());
        }
        QString error;
        const QByteArray dom = runBrowser(
            { QStringLiteral("--dump-dom"), QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded) }, &error);
        QVERIFY2(!dom.isEmpty(), qPrintable(error));
        // The dump writes the text as HTML does.
        const QString measured = QString::fromUtf8(dom)
                                     .section(QLatin1String("<pre id=\"measure\">"), 1)
                                     .section(QLatin1String("</pre>"), 0, 0)
                                     .replace(QLatin1String("&lt;"), QLatin1String("<"))
                                     .replace(QLatin1String("&gt;"), QLatin1String(">"))
                                     .replace(QLatin1String("&amp;"), QLatin1String("&"));
        const QJsonObject form = QJsonDocument::fromJson(measured.toUtf8()).object();
        QVERIFY2(!form.isEmpty(), qPrintable(measured));
        QCOMPARE(form.value(QLatin1String("method")).toString(), QStringLiteral("get"));
        QCOMPARE(form.value(QLatin1String("sent")).toString(), QString::fromLatin1(query));
        QCOMPARE(form.value(QLatin1String("unlabelled")).toString(), QString());
        QVERIFY(form.value(QLatin1String("fields")).toInt() >= 6);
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
