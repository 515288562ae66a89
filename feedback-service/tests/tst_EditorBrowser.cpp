// The questionnaire editor in Debian's chromium, headless, against a running
// service, driven through the browser's DevTools protocol as a person would
// use it: keys pressed and text typed, the page read back, the service asked
// what it now serves. Leaves screenshots of the preview behind.

#include "DevToolsBrowser.h"
#include "ServiceInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Starts one service process and one headless browser, then walks a single editor page through its
// whole life: opened, filled in, published, pushed past its limits, previewed, withdrawn and
// published again. The test slots share that page, the service's database and its published
// versions, so each begins from what the slots before it left. Input goes through the browser, as
// key presses or small scripts. Results are read both from the page, with js() and text(), and
// from the service over plain HTTP, with served(), so a page that only claims to have published is
// found out.
const QByteArray kToken = "editor-test-token";
// The one time limit, in milliseconds, for page conditions awaited through waitUntil(). The QTRY_
// macros below don't use it: they keep Qt Test's own default of five seconds.
const int kWaitMs = 30000;
// A product with nothing published yet, and the sample product of the
// questionnaire folder (English, German, Arabic, Chinese).
const int kNewProduct = 4321;
const int kSampleProduct = 1234;

// Gives the path of the browser to run, or an empty string, on which initTestCase() skips the
// whole test.
QString findChromium()
{
    const QString configured = qEnvironmentVariable("ZRFEEDBACK_CHROMIUM");
    // A configured path is final: if it isn't executable the result is empty, and no other
    // chromium is taken in its place.
    if (!configured.isEmpty())
        return QFileInfo(configured).isExecutable() ? configured : QString();
    if (QFileInfo(QStringLiteral("/usr/bin/chromium")).isExecutable())
        return QStringLiteral("/usr/bin/chromium");
    // Last resort, a search of PATH. findExecutable() returns an empty string when it finds
    // nothing, which fits the meaning of empty here.
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

// axe-core as scripts/lighthouse-results installs it with Lighthouse, or
// where ZRFEEDBACK_AXE names it.
QString findAxe()
{
    // Unlike in findChromium(), the path isn't checked here. noAxeViolations() tries to open the
    // file and skips with that path in its message.
    const QString configured = qEnvironmentVariable("ZRFEEDBACK_AXE");
    if (!configured.isEmpty())
        return configured;
    QString cache = qEnvironmentVariable("ZRFEEDBACK_LIGHTHOUSE_CACHE");
    if (cache.isEmpty()) {
        // The usual XDG rule: an unset or empty XDG_CACHE_HOME means .cache in the home folder.
        // With neither variable set and a home of /home/u the result is
        // /home/u/.cache/zrfeedback-lighthouse/node_modules/axe-core/axe.min.js.
        const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
        cache = (xdg.isEmpty() ? QDir::homePath() + QStringLiteral("/.cache") : xdg)
            + QStringLiteral("/zrfeedback-lighthouse");
    }
    return cache + QStringLiteral("/node_modules/axe-core/axe.min.js");
}

// Turns a text into a JavaScript string literal, quotes included, so that selectors and phrases
// can be put into a script whatever characters they hold.
QString quoted(const QString &text)
{
    // A JSON document holds an array or an object at its top, so the text goes in as an array of
    // one and the brackets are cut off again: say "hi" becomes ["say \"hi\""], and then "say
    // \"hi\"".
    return QString::fromUtf8(QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// The header for requests the test sends to the service directly. The browser doesn't use it: it
// gets in with the token in the address and then the cookie.
std::vector<std::pair<std::string, std::string>> withToken()
{
    return { { "Authorization", "Bearer " + kToken.toStdString() } };
}

QString outputFolder()
{
    // An empty variable counts as unset, and the folder compiled in is used instead.
    const QString folder = qEnvironmentVariableIsEmpty("ZRFEEDBACK_SCREENSHOT_DIR")
        ? QStringLiteral(ZRFEEDBACK_TEST_OUTPUT)
        : qEnvironmentVariable("ZRFEEDBACK_SCREENSHOT_DIR");
    // mkpath() also succeeds when the folder is already there, so each row of the preview test can
    // call this again.
    QDir().mkpath(folder);
    return folder;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and that order matters here.
// opensBehindTheToken() loads the page the later slots work on, and writesAndPublishesByKeyboard()
// creates version 1 of the new product, whose texts limitsAsOneTypes() and
// publishesWithdrawsAndReopens() expect to find. The helpers above the slots are ordinary methods,
// so Qt Test doesn't run them as tests.
class tst_EditorBrowser : public QObject {
    Q_OBJECT

private:
    QString url(const QString &target) const
    {
        // The target has to begin with a slash. It is put in last, after the port, so a percent
        // sign in it is not taken for another placeholder.
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_service->port()).arg(target);
    }

    // Evaluates an expression in the page and returns its value. A script error is only printed as
    // a warning and doesn't stop the test, so the caller has to compare the value it gets.
    QJsonValue js(const QString &expression)
    {
        QString error;
        const QJsonValue value = m_browser->evaluate(expression, &error);
        if (!error.isEmpty())
            qWarning("%s", qPrintable(error));
        return value;
    }

    bool waitUntil(const QString &condition, QString *error) { return m_browser->waitUntil(condition, kWaitMs, error); }

    // Presses Tab until the element matching `selector` has the focus: it is
    // in the keyboard's reach, in the page's order.
    bool tabTo(const QString &selector, QString *error)
    {
        // The double negation makes the result a real boolean even when no element is active,
        // where the expression would otherwise give null.
        const QString focused
            = QStringLiteral("!!document.activeElement && document.activeElement.matches(%1)").arg(quoted(selector));
        // The focus is checked before the first key press, so an element that already has it costs
        // no Tab. The bound of 600 ends the search when the element can't be reached by keyboard.
        // Otherwise the loop would go on forever.
        for (int i = 0; i < 600; ++i) {
            if (js(focused).toBool())
                return true;
            if (!m_browser->press(QStringLiteral("Tab"), false, error))
                return false;
        }
        *error = QStringLiteral("Tab never reached %1").arg(selector);
        return false;
    }

    bool typeInto(const QString &selector, const QString &text, QString *error)
    {
        // Nothing is typed unless the focus got there, so a text can't end up in some other field.
        return tabTo(selector, error) && m_browser->type(text, error);
    }

    bool press(const QString &key, QString *error) { return m_browser->press(key, false, error); }

    // Reads the text content of an element. A missing element gives the same empty string as an
    // empty one. What has been typed into a field is not part of textContent: for that, read the
    // field's value through js().
    QString text(const QString &id)
    {
        return js(QStringLiteral("(() => { const e = document.getElementById(%1); return e ? e.textContent : ''; })()")
                      .arg(quoted(id)))
            .toString();
    }

    // Opens a product through the form, as its Open button does, and
    // discards unpublished changes where the page asks.
    bool openProduct(int pid, QString *error)
    {
        // The status is emptied first. After a second opening of the same product the old "opened"
        // message would still stand there, and the wait below would end before anything had
        // happened. requestSubmit() raises the form's submit event as a button does, which a plain
        // submit() would not.
        js(QStringLiteral("document.getElementById('status').textContent = '';"
                          "document.getElementById('pid').value = '%1';"
                          "document.getElementById('product-form').requestSubmit()")
                .arg(pid));
        const QString opened
            = QStringLiteral("document.getElementById('status').textContent.startsWith('Product %1 opened')").arg(pid);
        // There are two ways on from here: the page opens the product straight away, or it shows
        // its question about unpublished changes. Waiting for the opening alone would run into the
        // time limit in the second case.
        if (!waitUntil(QStringLiteral("!document.getElementById('confirm').hidden || ") + opened, error))
            return false;
        // Answering yes drops the changes, so a slot that needs them must not open a product
        // through this helper.
        if (!js(QStringLiteral("document.getElementById('confirm').hidden")).toBool())
            js(QStringLiteral("document.getElementById('confirm-yes').click()"));
        return waitUntil(opened, error);
    }

    bool chooseLanguage(const QString &language, QString *error)
    {
        // Setting a value from a script raises no change event, so the event is sent by hand.
        // Without it the page would not learn of the new language.
        js(QStringLiteral("(() => { const s = document.getElementById('edit-language'); s.value = %1;"
                          " s.dispatchEvent(new Event('change')); })()")
                .arg(quoted(language)));
        return waitUntil(
            QStringLiteral("document.getElementById('edit-language').value === %1").arg(quoted(language)), error);
    }

    // Asks the service itself what it holds for one product and language. Any status other than
    // 200 gives an empty array. Reading an entry past the end of a QJsonArray yields an undefined
    // value, so comparisons with an expected text then fail without a crash.
    QJsonArray served(int pid, const QString &language) const
    {
        const ServiceInstance::Reply reply = m_service->get(
            QStringLiteral("/v2/questionnaires/%1/%2").arg(pid).arg(language).toStdString(), withToken());
        return reply.status == 200 ? reply.json().value(QLatin1String("data")).toArray() : QJsonArray();
    }

    // Holds the database, the log and the browser's own folder, and is deleted with the object. As
    // the first member it is destroyed last, after the service and the browser that work in it.
    QTemporaryDir m_dir;
    QString m_chromium;
    // Stays null when initTestCase() skips for want of a browser, since cleanupTestCase() runs
    // even then.
    std::unique_ptr<ServiceInstance> m_service;
    std::unique_ptr<DevToolsBrowser> m_browser;

private Q_SLOTS:
    void initTestCase()
    {
        m_chromium = findChromium();
        // A skip in initTestCase() skips every test slot, so a machine without chromium reports
        // the reason and no failure.
        if (m_chromium.isEmpty())
            QSKIP("chromium is not installed (Debian package chromium): the editor was not checked in a browser");
        QVERIFY(m_dir.isValid());
        // The service is set up with the same token that withToken() and the page address carry.
        // The database begins in a fresh temporary folder, which is why version numbers can be
        // expected exactly further down.
        m_service = std::make_unique<ServiceInstance>(
            m_dir.filePath(QStringLiteral("editor.db")), m_dir.filePath(QStringLiteral("editor.log")), kToken);
        QString error;
        QVERIFY2(m_service->start(&error), qPrintable(error));
        m_browser = std::make_unique<DevToolsBrowser>(m_chromium, m_dir.filePath(QStringLiteral("browser")));
        QVERIFY2(m_browser->start(&error), qPrintable(error));
    }

    void cleanupTestCase()
    {
        // The browser goes first, so that it holds no connection to the service when that is asked
        // to stop.
        m_browser.reset();
        // A service that stops with any result but 0 fails the run, even if every slot passed.
        if (m_service)
            QCOMPARE(m_service->stop(), 0);
    }

    // Behind the token like the results page: the token in the address
    // moves into the cookie, the page runs its own script and nothing else.
    void opensBehindTheToken()
    {
        // Neither request carries the token, so both the page and the interface behind it have to
        // refuse.
        QCOMPARE(m_service->get("/editor").status, 401);
        QCOMPARE(m_service->get("/v2/questionnaires/limits").status, 401);
        const ServiceInstance::Reply page = m_service->get("/editor", withToken());
        QCOMPARE(page.status, 200);
        const QString html = QString::fromUtf8(page.body);
        // The lazy match ends at the nearest closing tag, so a second script would show up as a
        // second match. The option lets the dot cross line breaks, without which a script of
        // several lines would not match at all.
        const QRegularExpression scripts(
            QStringLiteral("<script>(.*?)</script>"), QRegularExpression::DotMatchesEverythingOption);
        QRegularExpressionMatchIterator found = scripts.globalMatch(html);
        QVERIFY(found.hasNext());
        const QByteArray script = found.next().captured(1).toUtf8();
        QVERIFY2(!found.hasNext(), "the page has one script");
        const QByteArray policy = page.header("Content-Security-Policy");
        // A browser compares this hash with the exact bytes between the tags, white space
        // included, so the captured text is turned back into UTF-8 and hashed untrimmed. If policy
        // and script drift apart by one character, the browser refuses to run the script.
        QVERIFY2(policy.contains("script-src 'sha256-"
                     + QCryptographicHash::hash(script, QCryptographicHash::Sha256).toBase64() + "'"),
            policy.constData());
        // The page talks to the service from its script, and with default-src at 'none' it can do
        // so only because connect-src names its own origin.
        QVERIFY(policy.contains("connect-src 'self'"));
        QVERIFY(policy.contains("default-src 'none'"));
        QCOMPARE(page.header("Cache-Control"), QByteArray("no-store"));
        // These three numbers are the ones limitsAsOneTypes() later runs into on the page: 100
        // questions, 20 options, 1000 characters.
        const QJsonObject limits = m_service->get("/v2/questionnaires/limits", withToken()).json();
        QCOMPARE(limits.value(QLatin1String("limits")).toObject().value(QLatin1String("questions")).toInt(), 100);
        QCOMPARE(limits.value(QLatin1String("limits")).toObject().value(QLatin1String("options")).toInt(), 20);
        QCOMPARE(limits.value(QLatin1String("limits")).toObject().value(QLatin1String("text")).toInt(), 1000);

        QString error;
        QVERIFY2(m_browser->navigate(url(QStringLiteral("/editor?token=") + QString::fromLatin1(kToken)), &error),
            qPrintable(error));
        // The page sets the ready mark itself. If it never comes, the failure message carries the
        // text of the page's alert.
        QVERIFY2(waitUntil(QStringLiteral("document.body && document.body.dataset.ready === 'true'"), &error),
            qPrintable(error + QLatin1Char(' ') + text(QStringLiteral("alert"))));
        // Follows the token through the address, the log and what a script can read. The last
        // comparison of this slot joins strings: a cookie kept from scripts leaves document.cookie
        // empty, and empty + 0 + 0 gives "00", while a single entry in localStorage would give
        // "10".
        QCOMPARE(js(QStringLiteral("location.pathname + location.search")).toString(), QStringLiteral("/editor"));
        // The request that carried the token was answered with a redirect, and the log shows
        // asterisks in place of the token.
        QVERIFY(m_service->log().contains(QLatin1String("\"GET /editor?token=***\" 303 ")));
        QCOMPARE(text(QStringLiteral("alert")), QString());
        QVERIFY(text(QStringLiteral("known")).contains(QLatin1String("Open product 1234")));
        // The token never reached the page's storage or address.
        QCOMPARE(js(QStringLiteral("document.cookie + localStorage.length + sessionStorage.length")).toString(),
            QStringLiteral("00"));
    }

    // A new product written, translated and published with the keyboard
    // alone, then read back from the service as the library gets it.
    void writesAndPublishesByKeyboard()
    {
        QString error;
        QVERIFY2(typeInto(QStringLiteral("#pid"), QString::number(kNewProduct), &error), qPrintable(error));
        QVERIFY2(press(QStringLiteral("Enter"), &error), qPrintable(error));
        // The product is opened asynchronously, so the fields must not be looked for before the
        // status says it is there.
        QVERIFY2(waitUntil(QStringLiteral("document.getElementById('status').textContent.startsWith("
                                          "'Product %1 opened')")
                               .arg(kNewProduct),
                     &error),
            qPrintable(error));

        // A blank field is listed under Publish, but not called wrong before
        // one has typed in it.
        QVERIFY(text(QStringLiteral("problems")).contains(QLatin1String("English: Question 1 is empty.")));
        // The same blank question is in the list of problems just above, but its own error text is
        // still empty.
        QCOMPARE(text(QStringLiteral("q0-question-error")), QString());
        QVERIFY2(typeInto(QStringLiteral("#q0-question"), QStringLiteral("How do you like the export?"), &error),
            qPrintable(error));
        QVERIFY2(typeInto(QStringLiteral("#q0-o0"), QStringLiteral("Very much"), &error), qPrintable(error));
        QVERIFY2(typeInto(QStringLiteral("#q0-o1"), QStringLiteral("Not at all"), &error), qPrintable(error));
        QVERIFY2(tabTo(QStringLiteral("#q0-required"), &error), qPrintable(error));
        // The space key switches a focused checkbox. The state is read back at once, and the
        // published question must later say required 1.
        QVERIFY2(press(QStringLiteral(" "), &error), qPrintable(error));
        QVERIFY(js(QStringLiteral("document.getElementById('q0-required').checked")).toBool());

        // A second question, a free text one: the kind chosen with the arrows.
        QVERIFY2(tabTo(QStringLiteral("#add-question"), &error), qPrintable(error));
        QVERIFY2(press(QStringLiteral("Enter"), &error), qPrintable(error));
        // Adding a question moves the focus to its kind, so the arrow keys that follow need no
        // Tab. Pressed before the focus had moved, they would go to the button.
        QTRY_COMPARE(js(QStringLiteral("document.activeElement.id")).toString(), QStringLiteral("q1-kind"));
        QVERIFY2(press(QStringLiteral("ArrowDown"), &error), qPrintable(error));
        QVERIFY2(press(QStringLiteral("ArrowDown"), &error), qPrintable(error));
        // Two steps down lead to the value 2, which is also the type the service reports for this
        // question further down.
        QTRY_COMPARE(js(QStringLiteral("document.getElementById('q1-kind').value")).toString(), QStringLiteral("2"));
        // The focus stays on the kind while the question is laid out anew.
        QCOMPARE(js(QStringLiteral("document.activeElement.id")).toString(), QStringLiteral("q1-kind"));
        // The page ticks the text box by itself for this kind. Nothing here presses it, yet the
        // question is read back with enable_textbox 1.
        QVERIFY(js(QStringLiteral("document.getElementById('q1-textbox').checked")).toBool());
        QVERIFY2(typeInto(QStringLiteral("#q1-question"), QStringLiteral("What should we improve?"), &error),
            qPrintable(error));
        QVERIFY2(typeInto(QStringLiteral("#q1-prompt"), QStringLiteral("Your idea"), &error), qPrintable(error));

        // German and Arabic, each through the list of what is left to fix.
        const QVector<QPair<QString, QStringList>> translations {
            { QStringLiteral("German"),
                { QStringLiteral("Wie gefällt Ihnen der Export?"), QStringLiteral("Sehr"), QStringLiteral("Gar nicht"),
                    QStringLiteral("Was sollen wir verbessern?") } },
            { QStringLiteral("Arabic"),
                { QStringLiteral("ما رأيك في التصدير؟"), QStringLiteral("كثيرًا"), QStringLiteral("أبدًا"),
                    QStringLiteral("ما الذي يجب أن نحسّنه؟") } },
        };
        // The phrases stand in the order in which the page lists the gaps: the first question, its
        // two options, the second question. The box prompt is left out on purpose, to show that an
        // empty one doesn't hold up publishing.
        for (const auto &translation : translations) {
            QVERIFY2(typeInto(QStringLiteral("#new-language"), translation.first, &error), qPrintable(error));
            QVERIFY2(tabTo(QStringLiteral("#add-language"), &error), qPrintable(error));
            QVERIFY2(press(QStringLiteral("Enter"), &error), qPrintable(error));
            // Adding a language also switches the editor to it, so the phrases that follow go into
            // the new language.
            QTRY_COMPARE(
                js(QStringLiteral("document.getElementById('edit-language').value")).toString(), translation.first);
            // Each phrase typed closes one gap, so the same selector leads to the next one. For
            // German the first round fills the question, the second "Sehr", the third "Gar nicht",
            // the fourth the second question. The attribute value has no quotes in the selector,
            // which works because these language names are single plain words.
            for (const QString &phrase : translation.second) {
                // The first problem named is the next empty text of this language.
                QVERIFY2(tabTo(QStringLiteral("#problems button[data-language=%1]").arg(translation.first), &error),
                    qPrintable(error));
                QVERIFY2(press(QStringLiteral("Enter"), &error), qPrintable(error));
                // Enter on the list entry sends the focus to the field. Typing before it arrives
                // would send the phrase to the button.
                QVERIFY2(waitUntil(QStringLiteral("document.activeElement.matches('[data-text]')"), &error),
                    qPrintable(error));
                QVERIFY2(m_browser->type(phrase, &error), qPrintable(error));
            }
        }
        // An empty list is what publishing needs, and it is reached although neither translation
        // has a box prompt.
        QCOMPARE(js(QStringLiteral("document.querySelectorAll('#problems li').length")).toInt(), 0);
        // Arabic was added last, so the preview shows it and must run from right to left.
        QCOMPARE(js(QStringLiteral("document.getElementById('preview-dialog').dir")).toString(), QStringLiteral("rtl"));
        QVERIFY(text(QStringLiteral("preview-dialog")).contains(QStringLiteral("ما رأيك في التصدير؟")));

        // The cookie opens the page, but publishing goes by the token in this field:
        // publishesWithdrawsAndReopens() puts a wrong one in and nothing is published.
        QVERIFY2(typeInto(QStringLiteral("#token"), QString::fromLatin1(kToken), &error), qPrintable(error));
        QVERIFY2(tabTo(QStringLiteral("#publish"), &error), qPrintable(error));
        QVERIFY2(press(QStringLiteral("Enter"), &error), qPrintable(error));
        // Waits for success or refusal alike. A refusal then ends the wait at once, and the next
        // comparison prints the alert.
        QVERIFY2(waitUntil(QStringLiteral("document.getElementById('status').textContent.startsWith('Published')"
                                          " || document.getElementById('alert').textContent"),
                     &error),
            qPrintable(error));
        QCOMPARE(text(QStringLiteral("alert")), QString());
        QVERIFY2(text(QStringLiteral("status")).contains(QLatin1String("Read back from the service: the same")),
            qPrintable(text(QStringLiteral("status"))));

        const QJsonArray english = served(kNewProduct, QStringLiteral("English"));
        QCOMPARE(english.size(), 2);
        // Whole objects are compared, so a surplus key fails as well as a missing one: the choice
        // question carries no box_prompt, and the free text question carries no options. The order
        // of the keys plays no part.
        QCOMPARE(english.at(0).toObject(),
            QJsonObject({ { QStringLiteral("type"), 3 }, { QStringLiteral("required"), 1 },
                { QStringLiteral("question"), QStringLiteral("How do you like the export?") },
                { QStringLiteral("options"), QJsonArray { QStringLiteral("Very much"), QStringLiteral("Not at all") } },
                { QStringLiteral("enable_textbox"), 0 } }));
        QCOMPARE(english.at(1).toObject(),
            QJsonObject({ { QStringLiteral("type"), 2 }, { QStringLiteral("required"), 0 },
                { QStringLiteral("question"), QStringLiteral("What should we improve?") },
                { QStringLiteral("enable_textbox"), 1 },
                { QStringLiteral("box_prompt"), QStringLiteral("Your idea") } }));
        for (const auto &translation : translations) {
            // The phrases are taken by position: 0 is the first question, 1 and 2 are its options,
            // 3 is the second question.
            const QJsonArray data = served(kNewProduct, translation.first);
            QCOMPARE(data.size(), 2);
            QCOMPARE(data.at(0)[QLatin1String("question")].toString(), translation.second.at(0));
            QCOMPARE(data.at(0)[QLatin1String("options")].toArray(),
                QJsonArray({ translation.second.at(1), translation.second.at(2) }));
            QCOMPARE(data.at(1)[QLatin1String("question")].toString(), translation.second.at(3));
            // The prompt was not translated: an empty one shows an empty box.
            QCOMPARE(data.at(1)[QLatin1String("box_prompt")].toString(), QString());
        }
        // What the library is served now.
        const ServiceInstance::Reply config
            = m_service->get(QStringLiteral("/v2/getFeedbackConfig?pid=%1&lang=Arabic").arg(kNewProduct).toStdString());
        // This request is sent without the token, as it is the public one, and must give the same
        // questions as the protected address.
        QCOMPARE(config.json().value(QLatin1String("data")).toArray(), served(kNewProduct, QStringLiteral("Arabic")));
    }

    // Beyond a limit the field says so at once, keeps every character typed,
    // and publishing is refused; the buttons stop at the counts.
    void limitsAsOneTypes()
    {
        QString error;
        // The slot before leaves the page in Arabic, while the texts checked here are the English
        // ones.
        QVERIFY2(chooseLanguage(QStringLiteral("English"), &error), qPrintable(error));
        // Selecting the old text makes the typing replace it. Added to the nine characters of
        // "Very much", the 1001 would come to 1010 and the counts below would not fit.
        js(QStringLiteral("document.getElementById('q0-o0').focus(); document.getElementById('q0-o0').select()"));
        QVERIFY2(m_browser->type(QString(1001, QLatin1Char('x')), &error), qPrintable(error));
        QTRY_COMPARE(js(QStringLiteral("document.getElementById('q0-o0').getAttribute('aria-invalid')")).toString(),
            QStringLiteral("true"));
        QCOMPARE(text(QStringLiteral("q0-o0-count")), QStringLiteral("1001 of 1000 characters"));
        QVERIFY2(text(QStringLiteral("q0-o0-error")).contains(QLatin1String("1 character over the limit of 1000")),
            qPrintable(text(QStringLiteral("q0-o0-error"))));
        // Nothing is cut off at the limit: the field holds one character more than may be
        // published.
        QCOMPARE(js(QStringLiteral("document.getElementById('q0-o0').value.length")).toInt(), 1001);
        // The error is what a screen reader hears with the field.
        QVERIFY(js(QStringLiteral("document.getElementById('q0-o0').getAttribute('aria-describedby')"))
                    .toString()
                    .contains(QLatin1String("q0-o0-error")));
        js(QStringLiteral("document.getElementById('publish').click()"));
        QVERIFY2(waitUntil(QStringLiteral("document.getElementById('alert').textContent.startsWith('Nothing was "
                                          "published')"),
                     &error),
            qPrintable(error));
        // After a refusal the focus lands on the heading of the problem list, where a keyboard or
        // screen reader user finds what to fix.
        QCOMPARE(js(QStringLiteral("document.activeElement.id")).toString(), QStringLiteral("problems-heading"));
        // The service still serves the option as first published, so the refused attempt changed
        // nothing there.
        QCOMPARE(served(kNewProduct, QStringLiteral("English")).at(0)[QLatin1String("options")].toArray().at(0),
            QJsonValue(QStringLiteral("Very much")));

        // Options up to 20, questions up to 100, then their buttons stop.
        QCOMPARE(
            js(QStringLiteral("(() => { let n = 0; let b;"
                              " while ((b = document.getElementById('q0-add-option')) && !b.disabled && n < 50)"
                              " { b.click(); ++n; } return document.querySelectorAll('input[id^=q0-o]').length; })()"))
                .toInt(),
            20);
        // The product has two questions, so 98 clicks lead to 100, just as 18 clicks led from two
        // options to 20 above. The bounds of 200 here and 50 there end the loops if a button never
        // becomes disabled. The option button is looked up again after each click, so the loop
        // also works if the question is laid out anew.
        QCOMPARE(js(QStringLiteral("(() => { let n = 0; const b = document.getElementById('add-question');"
                                   " while (!b.disabled && n < 200) { b.click(); ++n; }"
                                   " return document.querySelectorAll('#questions > li').length; })()"))
                     .toInt(),
            100);

        // A choice without options or a box is refused as the service would.
        QCOMPARE(js(QStringLiteral("(() => { let b; while ((b = document.querySelector('[data-action=remove-option]"
                                   "[data-q=\"2\"]'))) b.click();"
                                   " return document.querySelectorAll('input[id^=q2-o]').length; })()"))
                     .toInt(),
            0);
        // Ids count from 0 and messages from 1, so the question emptied as q2 is reported as
        // Question 3.
        QVERIFY2(text(QStringLiteral("problems")).contains(QLatin1String("Question 3 needs options or a text box")),
            qPrintable(text(QStringLiteral("problems"))));

        // Opening the product again asks before it drops these changes;
        // keeping them keeps every character.
        js(QStringLiteral("document.getElementById('pid').value = '%1';"
                          "document.getElementById('product-form').requestSubmit()")
                .arg(kNewProduct));
        QVERIFY2(waitUntil(QStringLiteral("!document.getElementById('confirm').hidden"), &error), qPrintable(error));
        // The focus starts on the answer that keeps the changes, so an Enter pressed without
        // reading loses nothing.
        QCOMPARE(js(QStringLiteral("document.activeElement.id")).toString(), QStringLiteral("confirm-no"));
        QVERIFY2(press(QStringLiteral("Enter"), &error), qPrintable(error));
        QCOMPARE(js(QStringLiteral("document.getElementById('q0-o0').value.length")).toInt(), 1001);
        // The number field still holds the new product, so submitting the form again is enough to
        // bring the question back.
        js(QStringLiteral("document.getElementById('product-form').requestSubmit()"));
        QVERIFY2(waitUntil(QStringLiteral("!document.getElementById('confirm').hidden"), &error), qPrintable(error));
        js(QStringLiteral("document.getElementById('confirm-yes').click()"));
        // The field's existence is checked as well, because the page may be between two layouts
        // when the condition is evaluated. The published text coming back shows that the changes
        // were dropped.
        QVERIFY2(waitUntil(QStringLiteral("document.getElementById('q0-o0') &&"
                                          " document.getElementById('q0-o0').value === 'Very much'"),
                     &error),
            qPrintable(error));
        // The 98 questions added above are gone too, so the next slots begin without unpublished
        // changes.
        QCOMPARE(js(QStringLiteral("document.querySelectorAll('#questions > li').length")).toInt(), 2);
    }

    // The sample questionnaires as the dialog shows them, in each language.
    void previewLooksLikeTheDialog_data()
    {
        // The direction and the button's caption are stated in the rows. The titles and the counts
        // are worked out from the questionnaire files.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("submit");
        QTest::addRow("English") << QStringLiteral("English") << QStringLiteral("ltr") << QStringLiteral("Submit");
        QTest::addRow("German") << QStringLiteral("German") << QStringLiteral("ltr") << QStringLiteral("Absenden");
        QTest::addRow("Arabic right to left")
            << QStringLiteral("Arabic") << QStringLiteral("rtl") << QStringLiteral("إرسال");
        QTest::addRow("Chinese") << QStringLiteral("Chinese") << QStringLiteral("ltr") << QStringLiteral("提交");
    }

    void previewLooksLikeTheDialog()
    {
        QFETCH(QString, language);
        QFETCH(QString, direction);
        QFETCH(QString, submit);
        QString error;
        // Only the first row has to open the sample product. The later rows find its number in the
        // field and just switch the language.
        if (js(QStringLiteral("document.getElementById('pid').value")).toString() != QString::number(kSampleProduct))
            QVERIFY2(openProduct(kSampleProduct, &error), qPrintable(error));
        QVERIFY2(chooseLanguage(language, &error), qPrintable(error));

        // The expected figures come from the questionnaire file itself, so the sample texts can
        // change without a change here.
        QFile file(QDir(ServiceInstance::questionnaireFolder())
                       .filePath(QStringLiteral("%1/%2.json").arg(kSampleProduct).arg(language)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray questions
            = QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("data")).toArray();
        int options = 0;
        int boxes = 0;
        int tall = 0;
        int required = 0;
        QStringList titles;
        for (const QJsonValue question : questions) {
            const int type = question[QLatin1String("type")].toInt();
            // Type 2 is the free text question: it has no options to show, and its box is the tall
            // one.
            if (type != 2)
                options += question[QLatin1String("options")].toArray().size();
            // The flag is 0 or 1, so its sum is the number of boxes. A free text question with the
            // flag set counts under boxes and under tall, just as a tall box matches both
            // selectors in the page.
            boxes += question[QLatin1String("enable_textbox")].toInt();
            tall += type == 2 ? 1 : 0;
            required += question[QLatin1String("required")].toInt();
            titles << question[QLatin1String("question")].toString();
        }

        // All figures are gathered in one script, so they describe one and the same state of the
        // page. A title is read from the last child node of its heading, which leaves out anything
        // placed before it. In compareDocumentPosition() the bit 4 means that the argument comes
        // later in the document, so here the first question row follows the stars.
        const QJsonObject shown
            = js(QStringLiteral(
                     "(() => { const d = document.getElementById('preview-dialog'); return { dir: d.dir, lang: d.lang,"
                     " direction: getComputedStyle(d).direction, stars: d.querySelectorAll('.stars svg').length,"
                     " starsName: d.querySelector('.stars').getAttribute('aria-label'),"
                     " rows: d.querySelectorAll('.qrow').length, pills: d.querySelectorAll('.pill').length,"
                     " boxes: d.querySelectorAll('.box').length, tall: d.querySelectorAll('.box.tall').length,"
                     " marks: d.querySelectorAll('.mark').length, submit: d.querySelector('.submit').textContent,"
                     " submitLast: d.lastElementChild.querySelector('.submit') !== null,"
                     " titles: [...d.querySelectorAll('.qtitle')].map((t) => t.lastChild.textContent),"
                     " starsBeforeRows: !!(d.querySelector('.stars').compareDocumentPosition(d.querySelector('.qrow')) "
                     "& 4) };"
                     " })()"))
                  .toObject();
        QCOMPARE(shown.value(QLatin1String("dir")).toString(), direction);
        // The attribute tells what the page asked for, the computed style what the browser made of
        // it. Both have to agree with the row.
        QCOMPARE(shown.value(QLatin1String("direction")).toString(), direction);
        QCOMPARE(shown.value(QLatin1String("stars")).toInt(), 5);
        QCOMPARE(shown.value(QLatin1String("starsName")).toString(), QStringLiteral("Score row of five stars"));
        QVERIFY(shown.value(QLatin1String("starsBeforeRows")).toBool());
        QCOMPARE(shown.value(QLatin1String("rows")).toInt(), questions.size());
        QCOMPARE(shown.value(QLatin1String("pills")).toInt(), options);
        QCOMPARE(shown.value(QLatin1String("boxes")).toInt(), boxes);
        QCOMPARE(shown.value(QLatin1String("tall")).toInt(), tall);
        QCOMPARE(shown.value(QLatin1String("marks")).toInt(), required);
        QCOMPARE(shown.value(QLatin1String("submit")).toString(), submit);
        QVERIFY(shown.value(QLatin1String("submitLast")).toBool());
        QStringList shownTitles;
        for (const QJsonValue title : shown.value(QLatin1String("titles")).toArray())
            shownTitles << title.toString();
        // Comparing the lists checks the order of the questions as well as their wording.
        QCOMPARE(shownTitles, titles);

        // A picture of the preview, for a look by eye; the Submit button's
        // blue shows in it.
        QJsonObject shot;
        // The rectangle is measured from the visible part of the page, while the screenshot's clip
        // is measured from the page's origin, so the scroll position is added: a top of -200 with
        // the page scrolled by 900 gives 700.
        const QJsonObject box = js(QStringLiteral("(() => { const r = document.getElementById('preview-dialog')"
                                                  ".getBoundingClientRect(); return { x: r.x + scrollX, y: r.y + "
                                                  "scrollY, width: r.width, height: r.height }; })()"))
                                    .toObject();
        QVariantMap clip = box.toVariantMap();
        // The clip of this DevTools command takes a scale besides the rectangle. With 1 the
        // picture isn't enlarged.
        clip.insert(QStringLiteral("scale"), 1);
        QVERIFY2(m_browser->command(QStringLiteral("Page.captureScreenshot"),
                     { { QStringLiteral("format"), QStringLiteral("png") },
                         { QStringLiteral("captureBeyondViewport"), true },
                         { QStringLiteral("clip"), QJsonObject::fromVariantMap(clip) } },
                     &shot, &error),
            qPrintable(error));
        const QByteArray png = QByteArray::fromBase64(shot.value(QLatin1String("data")).toString().toLatin1());
        const QImage image = QImage::fromData(png, "PNG");
        QVERIFY(!image.isNull());
        int blue = 0;
        // Every second pixel of every second row is looked at, a quarter of the picture, so more
        // than 200 hits stand for about 800 pixels of blue.
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); x += 2) {
                const QColor pixel = image.pixelColor(x, y);
                // Each channel may be off by up to 9, which allows for smoothed edges. For red,
                // 0x25 is 37, so 28 to 46 pass.
                if (qAbs(pixel.red() - 0x25) < 10 && qAbs(pixel.green() - 0x63) < 10 && qAbs(pixel.blue() - 0xd9) < 10)
                    ++blue;
            }
        }
        QVERIFY2(blue > 200, qPrintable(QString::number(blue)));
        // One file for each language, for example editor-preview-German.png. A later run into the
        // same folder overwrites it.
        const QString path = QDir(outputFolder()).filePath(QStringLiteral("editor-preview-%1.png").arg(language));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(png);
        qInfo("editor preview screenshot: %s", qPrintable(path));
    }

    // A second version published, the first one opened again, everything
    // withdrawn, and the first version's questions published anew.
    void publishesWithdrawsAndReopens()
    {
        QString error;
        // Goes back from the sample product to the new one, which at this point has just version
        // 1, published by keyboard.
        QVERIFY2(openProduct(kNewProduct, &error), qPrintable(error));
        QVERIFY2(chooseLanguage(QStringLiteral("English"), &error), qPrintable(error));
        js(QStringLiteral("document.getElementById('q0-question').focus(); document.getElementById('q0-question')"
                          ".select()"));
        QVERIFY2(m_browser->type(QStringLiteral("Is the export fast enough?"), &error), qPrintable(error));

        // A wrong token publishes nothing, and the page says so.
        js(QStringLiteral("document.getElementById('token').value = 'not-the-token';"
                          "document.getElementById('publish').click()"));
        // The alert is the only sign awaited, since with a wrong token no success message is
        // expected.
        QVERIFY2(waitUntil(QStringLiteral("document.getElementById('alert').textContent"), &error), qPrintable(error));
        QVERIFY2(text(QStringLiteral("alert")).contains(QLatin1String("Nothing was published")),
            qPrintable(text(QStringLiteral("alert"))));
        // The refusal is checked on both sides: the service keeps the old question, and the editor
        // keeps the new one, so nothing has to be typed again.
        QCOMPARE(served(kNewProduct, QStringLiteral("English")).at(0)[QLatin1String("question")].toString(),
            QStringLiteral("How do you like the export?"));
        QCOMPARE(js(QStringLiteral("document.getElementById('q0-question').value")).toString(),
            QStringLiteral("Is the export fast enough?"));
        // The right token is put back for the publishing and withdrawing that follow.
        js(QStringLiteral("document.getElementById('token').value = %1").arg(quoted(QString::fromLatin1(kToken))));

        js(QStringLiteral("document.getElementById('publish').click()"));
        QVERIFY2(waitUntil(QStringLiteral("document.getElementById('status').textContent.startsWith('Published')"
                                          " || document.getElementById('alert').textContent"),
                     &error),
            qPrintable(error));
        // The refused attempt used up no number: the version after 1 is 2.
        QVERIFY2(text(QStringLiteral("status")).contains(QLatin1String("English version 2")),
            qPrintable(text(QStringLiteral("status")) + text(QStringLiteral("alert"))));
        QCOMPARE(served(kNewProduct, QStringLiteral("English")).at(0)[QLatin1String("question")].toString(),
            QStringLiteral("Is the export fast enough?"));

        // One row for each successful publishing. The list is waited for separately, because it
        // may be filled after the status is set.
        QVERIFY2(waitUntil(QStringLiteral("document.querySelectorAll('#versions tbody tr').length === 2"), &error),
            qPrintable(error + text(QStringLiteral("versions"))));
        QVERIFY(text(QStringLiteral("versions")).contains(QLatin1String("English 1")));
        // The older row, opened from the keyboard.
        QVERIFY2(tabTo(QStringLiteral("#versions tbody tr:last-child button"), &error), qPrintable(error));
        // The last row is the older one, so the list has the newest version on top.
        QVERIFY2(press(QStringLiteral("Enter"), &error), qPrintable(error));
        QVERIFY2(waitUntil(QStringLiteral("/ opened in the editor/.test(document.getElementById('status')"
                                          ".textContent)"),
                     &error),
            qPrintable(error + text(QStringLiteral("alert"))));
        // The old question is back in the editor, which is what the publishing at the end of this
        // slot relies on.
        QCOMPARE(js(QStringLiteral("document.getElementById('q0-question').value")).toString(),
            QStringLiteral("How do you like the export?"));

        // One click withdraws the product in all its languages, so each of the three must be gone
        // afterwards. The status is asked for directly here, because served() would give the same
        // empty array for any failure.
        js(QStringLiteral("document.getElementById('withdraw').click()"));
        QVERIFY2(waitUntil(QStringLiteral("document.getElementById('status').textContent.startsWith('Withdrawn')"
                                          " || document.getElementById('alert').textContent"),
                     &error),
            qPrintable(error));
        QCOMPARE(text(QStringLiteral("alert")), QString());
        for (const QString &language :
            { QStringLiteral("English"), QStringLiteral("German"), QStringLiteral("Arabic") })
            QCOMPARE(m_service
                         ->get(QStringLiteral("/v2/questionnaires/%1/%2").arg(kNewProduct).arg(language).toStdString(),
                             withToken())
                         .status,
                404);
        // Withdrawn means the library is served nothing for the product.
        const QJsonObject config
            = m_service->get(QStringLiteral("/v2/getFeedbackConfig?pid=%1&lang=English").arg(kNewProduct).toStdString())
                  .json();
        // The public request still gets an answer after the withdrawal, but its list of questions
        // is empty.
        QVERIFY(config.value(QLatin1String("data")).toArray().isEmpty());

        // Withdrawing leaves the editor's content alone, so this publishes the questions of
        // version 1 that were opened before.
        js(QStringLiteral("document.getElementById('publish').click()"));
        QVERIFY2(waitUntil(QStringLiteral("document.getElementById('status').textContent.startsWith('Published')"
                                          " || document.getElementById('alert').textContent"),
                     &error),
            qPrintable(error));
        // The numbering goes on after a withdrawal: the old questions come back as version 3, not
        // as version 1.
        QVERIFY2(text(QStringLiteral("status")).contains(QLatin1String("English version 3")),
            qPrintable(text(QStringLiteral("status")) + text(QStringLiteral("alert"))));
        // The reopened version brought its translations along, so German is served again although
        // only English was looked at in the editor.
        QCOMPARE(served(kNewProduct, QStringLiteral("German")).at(0)[QLatin1String("question")].toString(),
            QStringLiteral("Wie gefällt Ihnen der Export?"));
        QCOMPARE(served(kNewProduct, QStringLiteral("English")).at(0)[QLatin1String("question")].toString(),
            QStringLiteral("How do you like the export?"));
    }

    // No violation axe-core finds, at a phone's and a desktop's width, with
    // the sample product open in Arabic and with a list of problems shown.
    void noAxeViolations_data()
    {
        // Each row sets a window width, a language and whether the list of problems is filled
        // before the check. 320 pixels stands for the phone and 1280 for the desktop.
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("withProblems");
        QTest::addRow("1280 px, Arabic") << 1280 << QStringLiteral("Arabic") << false;
        QTest::addRow("320 px, German") << 320 << QStringLiteral("German") << false;
        QTest::addRow("320 px, English, problems listed") << 320 << QStringLiteral("English") << true;
        QTest::addRow("1280 px, Chinese, problems listed") << 1280 << QStringLiteral("Chinese") << true;
    }

    void noAxeViolations()
    {
        QFETCH(int, width);
        QFETCH(QString, language);
        QFETCH(bool, withProblems);
        QFile axe(findAxe());
        // Without axe-core there is nothing to check with, so the row is skipped, and the message
        // says how to get it.
        if (!axe.open(QIODevice::ReadOnly))
            QSKIP(qPrintable(QStringLiteral("no axe-core at %1: run scripts/lighthouse-results once, or set "
                                            "ZRFEEDBACK_AXE")
                                 .arg(axe.fileName())));
        QString error;
        // Also run on its own, by scripts/lighthouse-results.
        if (js(QStringLiteral("location.pathname")).toString() != QLatin1String("/editor")) {
            // In a full run the page is already open and this is passed over. The sample product
            // needs no earlier slot either, so this check can stand alone.
            QVERIFY2(m_browser->navigate(url(QStringLiteral("/editor?token=") + QString::fromLatin1(kToken)), &error),
                qPrintable(error));
            QVERIFY2(waitUntil(QStringLiteral("document.body && document.body.dataset.ready === 'true'"), &error),
                qPrintable(error));
        }
        // Sets the page's width without resizing a window. Below 500 pixels the page is also
        // treated as a mobile one, which holds for the 320 rows and not for the 1280 ones.
        QVERIFY2(m_browser->command(QStringLiteral("Emulation.setDeviceMetricsOverride"),
                     { { QStringLiteral("width"), width }, { QStringLiteral("height"), 900 },
                         { QStringLiteral("deviceScaleFactor"), 1 }, { QStringLiteral("mobile"), width < 500 } },
                     nullptr, &error),
            qPrintable(error));
        // The product is opened anew for each row, which also drops the long text and the added
        // question of a row with problems.
        QVERIFY2(openProduct(kSampleProduct, &error), qPrintable(error));
        QVERIFY2(chooseLanguage(language, &error), qPrintable(error));
        if (withProblems) {
            js(QStringLiteral("document.getElementById('q0-question').focus(); document.getElementById("
                              "'q0-question').select()"));
            // 1200 characters are 200 over the limit, which gives one problem, and the blank
            // question added next brings the others. Having no space to break at, the text also
            // puts the width check at the end to the test.
            QVERIFY2(m_browser->type(QString(1200, QLatin1Char('y')), &error), qPrintable(error));
            js(QStringLiteral("document.getElementById('add-question').click()"));
            QTRY_VERIFY(js(QStringLiteral("document.querySelectorAll('#problems li').length")).toInt() >= 3);
        }
        // Evaluating the library's source defines the axe object in the page, which the next
        // script needs.
        js(QString::fromUtf8(axe.readAll()));
        // axe.run() gives a promise, so the value is there only once the checks are done. Each
        // violation becomes one line with its rule and the HTML of the elements concerned.
        const QJsonValue violations
            = js(QStringLiteral("axe.run(document, { resultTypes: ['violations'] }).then((r) => r.violations.map((v) =>"
                                " v.id + ': ' + v.nodes.map((n) => n.html).join(' | ')))"));
        // An empty array means no violations. Anything that isn't an array means the check itself
        // failed and must not pass for a good result.
        QVERIFY2(violations.isArray(), "axe-core did not run");
        QStringList found;
        for (const QJsonValue violation : violations.toArray())
            found << violation.toString();
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
        // Nothing scrolls sideways at this width.
        QVERIFY2(js(QStringLiteral("document.documentElement.scrollWidth")).toInt() <= width,
            qPrintable(QString::number(js(QStringLiteral("document.documentElement.scrollWidth")).toInt())));
        // Gives the page its real width back after a row that passed. The next row sets a width of
        // its own in any case.
        m_browser->command(QStringLiteral("Emulation.clearDeviceMetricsOverride"), {}, nullptr, &error);
    }
};

// No window system is needed: chromium runs as its own process, and QImage can decode and read
// pictures without a GUI application. The moc file is included below because the class with
// Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_EditorBrowser)
#include "tst_EditorBrowser.moc"
