// What a screen-reader user hears: the probe host shows the review dialog on
// a private X server with an AT-SPI bus, Orca reads it, and speech-dispatcher's
// generic module writes every utterance, with the language it was sent in,
// into a file instead of a sound card. Keys come from xdotool, as a user's
// would. Without Xvfb, openbox, xdotool, the AT-SPI bus, Orca or
// speech-dispatcher the test skips and says which is missing.

#include "ProbeHost.h"
#include "TestHttpServer.h"
#include "TestMain.h"
#include "XSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

const char kGenericModule[] = "/usr/lib/speech-dispatcher-modules/sd_generic";
const QByteArray kConfigPath = QByteArrayLiteral("/v2/getFeedbackConfig");
// The German dialog's texts: the demo's language file and the sample
// questionnaire. Orca's own words ("radio button") are in its language.
const QString kScoreOne = QStringLiteral("Bewertung 1 von 5");
const QString kQuestion = QStringLiteral("Wie oft verwenden Sie die Anwendung?");
const QString kRequired = QStringLiteral("Pflichtfrage");
const QString kCleared = QStringLiteral("Antwort entfernt");
const QString kReady = QStringLiteral("Absenden ist jetzt möglich");
const QString kMissing = QStringLiteral("Zuerst die Pflichtfragen beantworten: Wie oft verwenden Sie die Anwendung?");
constexpr int kSpeechDeadlineMs = 10000;

// One utterance as the generic module wrote it: "[de] text".
struct Utterance {
    QString language;
    QString text;
};

QByteArray questionnaireOf(const QString &language)
{
    QFile file(QStringLiteral(ZR_QUESTIONNAIRES "/1234/%1.json").arg(language));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// speech-dispatcher with one generic module whose "synthesis" appends the
// language and the text to a file; one voice per language the test meets.
bool writeSpeechConfiguration(const QString &folder, const QString &spoken)
{
    QDir().mkpath(folder + QStringLiteral("/modules"));
    QFile main(folder + QStringLiteral("/speechd.conf"));
    if (!main.open(QIODevice::WriteOnly))
        return false;
    main.write("AudioOutputMethod \"libao\"\n"
               "DefaultModule generic\n"
               "AddModule \"generic\" \"sd_generic\" \"generic.conf\"\n"
               "LogLevel 2\n");
    QFile module(folder + QStringLiteral("/modules/generic.conf"));
    if (!module.open(QIODevice::WriteOnly))
        return false;
    // The module's configuration reader takes one backslash for itself.
    module.write(QStringLiteral("GenericExecuteSynth \"printf '[%s] %s\\\\n' '$LANGUAGE' '$DATA' >> %1\"\n")
                     .arg(spoken)
                     .toUtf8());
    for (const char *language : { "en", "de", "ar", "zh" }) {
        module.write(QStringLiteral("AddVoice \"%1\" \"male1\" \"voice-%1\"\nGenericLanguage \"%1\" \"%1\" \"utf-8\"\n")
                         .arg(QString::fromLatin1(language))
                         .toUtf8());
    }
    return true;
}

} // namespace

class tst_OrcaSpeech : public QObject {
    Q_OBJECT

private:
    zr_test::XSession m_session;
    QTemporaryDir m_folder;
    QString m_spokenPath;
    QProcess m_dispatcher;
    QProcess m_orca;
    QProcess m_host;
    std::unique_ptr<zr_test::TestHttpServer> m_server;
    // Where in the spoken file the current step begins.
    qint64 m_mark = 0;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment result = m_session.environment();
        // speech-dispatcher's socket, and whatever else the readers keep per
        // session, stays in this run's folder.
        result.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder.filePath(QStringLiteral("run")));
        result.insert(QStringLiteral("HOME"), m_folder.filePath(QStringLiteral("home")));
        result.remove(QStringLiteral("LANGUAGE"));
        result.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        result.remove(QStringLiteral("LC_ALL"));
        return result;
    }

    QVector<Utterance> spokenSince(qint64 mark) const
    {
        QVector<Utterance> result;
        QFile file(m_spokenPath);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(mark))
            return result;
        static const QRegularExpression line(QStringLiteral("^\\[([^\\]]*)\\] ?(.*)$"));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &text : lines) {
            const QRegularExpressionMatch match = line.match(text);
            if (match.hasMatch())
                result.append({ match.captured(1), match.captured(2).simplified() });
        }
        return result;
    }

    static QString joined(const QVector<Utterance> &utterances)
    {
        QStringList texts;
        for (const Utterance &utterance : utterances)
            texts << utterance.text;
        return texts.join(QLatin1Char(' ')).simplified();
    }

    QString heardSinceMark() const { return joined(spokenSince(m_mark)); }

    void mark() { m_mark = QFileInfo(m_spokenPath).size(); }

    // Waits until everything in expected has been said since the mark, in
    // order; returns what was heard.
    QString waitToHear(const QStringList &expected, int ms = kSpeechDeadlineMs) const
    {
        const QDeadlineTimer deadline(ms);
        QString heard;
        do {
            heard = heardSinceMark();
            int at = 0;
            bool all = true;
            for (const QString &part : expected) {
                at = heard.indexOf(part, at);
                if (at < 0) {
                    all = false;
                    break;
                }
                at += part.size();
            }
            if (all)
                return heard;
            QTest::qWait(50);
        } while (!deadline.hasExpired());
        return heard;
    }

    // Presses keys as a user would, after setting the mark.
    bool press(const QStringList &keys)
    {
        mark();
        QProcess xdotool;
        xdotool.setProcessEnvironment(environment());
        // Orca is asked about every key through a synchronous D-Bus call
        // that Qt gives up on after a short while; keys faster than Orca
        // answers then overtake each other (Tab heard after Shift+Tab).
        // The pace of a brisk typist leaves it time to answer each.
        xdotool.start(QStringLiteral("xdotool"),
            QStringList { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("500") } + keys);
        if (xdotool.waitForFinished(10000) && xdotool.exitCode() == 0)
            return true;
        qWarning("xdotool failed: %s", xdotool.readAllStandardError().constData());
        return false;
    }

    // Other Orca processes of this user. Orca runs once per user: it
    // refuses to start beside another, and its --replace would kill the
    // user's own screen reader, so the test never uses it.
    static QStringList otherOrcas()
    {
        QProcess pgrep;
        pgrep.start(QStringLiteral("pgrep"),
            { QStringLiteral("-u"), QString::number(::getuid()), QStringLiteral("-x"), QStringLiteral("orca") });
        if (!pgrep.waitForFinished(5000))
            return {};
        return QString::fromLatin1(pgrep.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Starts Orca with its own preferences folder; extra variables describe
    // the user's session. Ready once it has said so ("Screen reader on", in
    // the session's language: the first utterance at all). Empty then, else
    // why not; *busy tells that another Orca of this user is running.
    QString startOrca(bool *busy, const QMap<QString, QString> &session = {})
    {
        *busy = !otherOrcas().isEmpty();
        if (*busy)
            return QStringLiteral("another Orca of this user is running (Orca runs once per user)");
        QProcessEnvironment env = environment();
        for (auto it = session.cbegin(); it != session.cend(); ++it)
            env.insert(it.key(), it.value());
        mark();
        m_orca.setProcessEnvironment(env);
        m_orca.setProcessChannelMode(QProcess::MergedChannels);
        m_orca.start(QStringLiteral("orca"), { QStringLiteral("-u"), m_folder.filePath(QStringLiteral("orca")) });
        if (!m_orca.waitForStarted(10000))
            return QStringLiteral("orca did not start");
        const QDeadlineTimer deadline(30000);
        while (spokenSince(m_mark).isEmpty() && !deadline.hasExpired() && m_orca.state() == QProcess::Running)
            QTest::qWait(50);
        if (!spokenSince(m_mark).isEmpty())
            return QString();
        // One started beside it at the same moment: one of the two gives way.
        *busy = m_orca.state() == QProcess::NotRunning && !otherOrcas().isEmpty();
        if (*busy)
            return QStringLiteral("another Orca of this user is running (Orca runs once per user)");
        return QStringLiteral("Orca said nothing: ") + QString::fromLocal8Bit(m_orca.readAll());
    }

    void stopOrca()
    {
        if (m_orca.state() == QProcess::NotRunning)
            return;
        m_orca.terminate();
        if (!m_orca.waitForFinished(10000)) {
            m_orca.kill();
            m_orca.waitForFinished(5000);
        }
    }

    // Shows the dialog in the probe host with the language's texts and
    // questionnaire; extra operations run before it (locale=...). Returns
    // once Orca has read the focused first star; false (with why) when it
    // did not.
    bool showDialog(const QString &language, const QStringList &before = {}, const QString &firstStar = kScoreOne)
    {
        m_server->setResponse(kConfigPath, zr_test::HttpResponse { 200, questionnaireOf(language) });
        const QString folder = QStringLiteral("host");
        zr_test::writeAppFile(folder + QStringLiteral("/productInfo.xml"), "<root><ZR_PID>1234</ZR_PID></root>");
        QFile texts(QStringLiteral(ZR_DEMO_ASSETS "/Review/language/%1.ini").arg(language));
        if (!texts.open(QIODevice::ReadOnly)) {
            qWarning("no texts at %s", qPrintable(texts.fileName()));
            return false;
        }
        zr_test::writeAppFile(folder + QStringLiteral("/Review/language/%1.ini").arg(language), texts.readAll());

        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        env.insert(QStringLiteral("ZRREVIEW_SERVICE_URL"), m_server->baseUrl());
        m_host.setProcessEnvironment(env);
        mark();
        zr_test::startProbe(m_host,
            QStringList { QStringLiteral("instance"), QStringLiteral("init"), QStringLiteral("judge=0"),
                QStringLiteral("lang=") + language }
                + before + QStringList { QStringLiteral("show=20000") },
            folder);
        if (!m_host.waitForStarted(10000)) {
            qWarning("the probe host did not start");
            return false;
        }
        const QString heard = waitToHear({ firstStar }, 30000);
        if (heard.contains(firstStar))
            return true;
        qWarning("the dialog was not heard; heard: %s", qPrintable(heard));
        return false;
    }

    void closeDialog()
    {
        if (m_host.state() == QProcess::NotRunning)
            return;
        if (!press({ QStringLiteral("Escape") }) || !m_host.waitForFinished(10000)) {
            m_host.kill();
            m_host.waitForFinished(5000);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *tool : { "orca", "speech-dispatcher" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (Debian package %1)").arg(QLatin1String(tool))));
        }
        if (!QFileInfo::exists(QString::fromLatin1(kGenericModule)))
            QSKIP("speech-dispatcher's generic module is not installed (Debian package speech-dispatcher)");
        const QString noX = m_session.start();
        if (!noX.isEmpty())
            QSKIP(qPrintable(noX));
        const QString noBus = m_session.startAccessibilityBus();
        if (!noBus.isEmpty())
            QSKIP(qPrintable(noBus));

        QVERIFY(m_folder.isValid());
        QVERIFY(QDir().mkpath(m_folder.filePath(QStringLiteral("run"))));
        QVERIFY(QFile::setPermissions(m_folder.filePath(QStringLiteral("run")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(QDir().mkpath(m_folder.filePath(QStringLiteral("home"))));
        m_spokenPath = m_folder.filePath(QStringLiteral("spoken.txt"));
        QFile spoken(m_spokenPath);
        QVERIFY(spoken.open(QIODevice::WriteOnly));
        spoken.close();
        const QString configuration = m_folder.filePath(QStringLiteral("speech"));
        QVERIFY(writeSpeechConfiguration(configuration, m_spokenPath));

        m_dispatcher.setProcessEnvironment(environment());
        m_dispatcher.setProcessChannelMode(QProcess::MergedChannels);
        m_dispatcher.start(QStringLiteral("speech-dispatcher"),
            { QStringLiteral("--run-single"), QStringLiteral("--timeout"), QStringLiteral("0"),
                QStringLiteral("--config-dir"), configuration, QStringLiteral("--log-dir"),
                m_folder.filePath(QStringLiteral("speech-log")) });
        QVERIFY2(m_dispatcher.waitForStarted(10000), "speech-dispatcher did not start");
        const QString socket = m_folder.filePath(QStringLiteral("run/speech-dispatcher/speechd.sock"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 15000);

        m_server = std::make_unique<zr_test::TestHttpServer>();
        QVERIFY(m_server->isListening());
        bool busy = false;
        const QString noOrca = startOrca(&busy);
        if (busy)
            QSKIP(qPrintable(noOrca));
        QVERIFY2(noOrca.isEmpty(), qPrintable(noOrca));
    }

    void cleanup() { closeDialog(); }

    // A single choice from the keyboard, in German: what Orca says is what
    // the keys did. Space chooses and, on the chosen option, keeps it;
    // Return changes nothing; the arrows move and choose; Delete clears the
    // choice, and that is said, with what Submit then lacks. Each wait ends
    // on the last words of what is to be heard: speech comes in pieces.
    void keysOnASingleChoice()
    {
        const QString unchosen = QStringLiteral("Jeden Tag. not selected radio button Pflichtfrage.");
        const QString chosen = QStringLiteral("Jeden Tag. selected radio button Pflichtfrage.");
        QVERIFY(showDialog(QStringLiteral("German")));
        QVERIFY(press({ QStringLiteral("Tab") }));
        QString heard = waitToHear({ kQuestion, unchosen });
        QVERIFY2(heard.contains(unchosen), qPrintable(heard));

        QVERIFY(press({ QStringLiteral("space") }));
        heard = waitToHear({ QStringLiteral("selected"), kReady });
        QVERIFY2(heard.contains(kReady), qPrintable(heard));

        // Out to the next question and back: what the option then says is
        // its state after the key, and whatever the key made Orca say came
        // before that.
        for (const QString &key : { QStringLiteral("space"), QStringLiteral("Return") }) {
            QVERIFY(press({ key, QStringLiteral("Tab"), QStringLiteral("shift+Tab") }));
            heard = waitToHear({ QStringLiteral("Stapelumwandlung"), chosen });
            QVERIFY2(heard.contains(chosen), qPrintable(key + QLatin1String(": ") + heard));
            QVERIFY2(!heard.contains(QStringLiteral("not selected")), qPrintable(key + QLatin1String(": ") + heard));
            QVERIFY2(!heard.contains(kCleared) && !heard.contains(kMissing) && !heard.contains(kReady),
                qPrintable(key + QLatin1String(": ") + heard));
        }

        // The arrows choose as they move (and say Required no more: below).
        QVERIFY(press({ QStringLiteral("Down") }));
        heard = waitToHear({ QStringLiteral("Einige Male pro Woche. selected radio button") });
        QVERIFY2(heard.contains(QStringLiteral("Einige Male pro Woche. selected radio button")), qPrintable(heard));
        QVERIFY(press({ QStringLiteral("Up"), QStringLiteral("Tab"), QStringLiteral("shift+Tab") }));
        heard = waitToHear(
            { QStringLiteral("Jeden Tag. selected radio button"), QStringLiteral("Stapelumwandlung"), chosen });
        QVERIFY2(heard.contains(chosen), qPrintable(heard));
        QVERIFY2(!heard.contains(QStringLiteral("not selected")), qPrintable(heard));

        QVERIFY(press({ QStringLiteral("Delete") }));
        heard = waitToHear({ kCleared, kMissing });
        QVERIFY2(heard.contains(kCleared) && heard.contains(kMissing), qPrintable(heard));
        QVERIFY(press({ QStringLiteral("Tab"), QStringLiteral("shift+Tab") }));
        heard = waitToHear({ QStringLiteral("Stapelumwandlung"), unchosen });
        QVERIFY2(heard.contains(unchosen), qPrintable(heard));
    }

    // "Required" in the dialog's language, once, where the focus enters a
    // required choice question; not on an optional one, and not again as
    // the arrows move within the question. Each count runs on to the next
    // focus that says it, so that nothing still to come is missed.
    void requiredWhereFocusEnters()
    {
        QVERIFY(showDialog(QStringLiteral("German")));
        QVERIFY(press({ QStringLiteral("Tab") }));
        QString heard = waitToHear({ kQuestion, QStringLiteral("Jeden Tag"), kRequired });
        QCOMPARE(heard.count(kRequired), 1);

        QVERIFY(press({ QStringLiteral("Tab"), QStringLiteral("shift+Tab") }));
        heard = waitToHear({ QStringLiteral("Stapelumwandlung check box not checked"), kQuestion, kRequired });
        QVERIFY2(heard.contains(QStringLiteral("Stapelumwandlung check box not checked")), qPrintable(heard));
        QVERIFY2(heard.count(kRequired) == 1, qPrintable(heard));

        QVERIFY(press({ QStringLiteral("Down"), QStringLiteral("Tab"), QStringLiteral("shift+Tab") }));
        heard = waitToHear({ QStringLiteral("Einige Male pro Woche. selected radio button"),
            QStringLiteral("Stapelumwandlung"), QStringLiteral("Einige Male pro Woche"), kRequired });
        QVERIFY2(heard.count(kRequired) == 1, qPrintable(heard));
        QVERIFY2(heard.endsWith(QStringLiteral("Einige Male pro Woche. selected radio button Pflichtfrage.")),
            qPrintable(heard));
    }

    // Unavailable Submit is reached by Tab and says what is missing; when
    // the answer it lacks is given, its becoming available is said there,
    // and Submit is then heard as available.
    void submitSaysWhatIsMissing()
    {
        QVERIFY(showDialog(QStringLiteral("German")));
        QVERIFY(press({ QStringLiteral("shift+Tab") }));
        QString heard = waitToHear({ QStringLiteral("Absenden push button"), kMissing });
        QVERIFY2(heard.contains(QStringLiteral("Absenden push button grayed")), qPrintable(heard));
        QVERIFY2(heard.contains(kMissing), qPrintable(heard));

        QVERIFY(press({ QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space") }));
        heard = waitToHear({ QStringLiteral("Jeden Tag"), kReady });
        QVERIFY2(heard.contains(kReady), qPrintable(heard));

        // Back to Submit, and on to the first star, whose name ends it.
        QVERIFY(press({ QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("Tab") }));
        heard = waitToHear({ kScoreOne, QStringLiteral("Absenden push button"), kScoreOne });
        QVERIFY2(heard.contains(QStringLiteral("Absenden push button")), qPrintable(heard));
        QVERIFY2(!heard.contains(QStringLiteral("grayed")) && !heard.contains(kMissing), qPrintable(heard));
    }

    // The language each utterance is sent in. Orca 43 takes it from its
    // voice setting, else from its own session's locale; neither the
    // application's locale nor the dialog's reaches it. A German or Arabic
    // dialog is therefore heard in the reader's language, whatever the
    // host does, and in German once the reader's session is German.
    void speechLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("firstStar");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("tag");

        const QString arabicStar = QStringLiteral("التقييم 1 من 5");
        const QString arabicQuestion = QStringLiteral("كم مرة تستخدم التطبيق؟");
        QTest::addRow("German dialog, English reader")
            << "German" << QStringList() << QString() << kScoreOne << kQuestion << "en";
        QTest::addRow("German dialog, host's default locale German, English reader")
            << "German" << QStringList { QStringLiteral("locale=de_DE") } << QString() << kScoreOne << kQuestion
            << "en";
        QTest::addRow("Arabic dialog, host's default locale Arabic, English reader")
            << "Arabic" << QStringList { QStringLiteral("locale=ar_EG") } << QString() << arabicStar << arabicQuestion
            << "en";
        QTest::addRow("German dialog, German reader")
            << "German" << QStringList() << "de_DE.UTF-8" << kScoreOne << kQuestion << "de";
    }

    void speechLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, before);
        QFETCH(QString, session);
        QFETCH(QString, firstStar);
        QFETCH(QString, question);
        QFETCH(QString, tag);

        const auto restore = qScopeGuard([this, session] {
            if (session.isEmpty())
                return;
            closeDialog();
            stopOrca();
            bool busy = false;
            const QString noOrca = startOrca(&busy);
            if (!noOrca.isEmpty())
                qWarning("Orca could not be had again: %s", qPrintable(noOrca));
        });
        if (!session.isEmpty()) {
            stopOrca();
            bool busy = false;
            const QString noOrca = startOrca(&busy, { { QStringLiteral("LC_ALL"), session } });
            if (busy)
                QSKIP(qPrintable(noOrca));
            QVERIFY2(noOrca.isEmpty(), qPrintable(noOrca));
        }
        QVERIFY(showDialog(language, before, firstStar));
        const qint64 opened = m_mark;
        QVERIFY(press({ QStringLiteral("Tab") }));
        const QString heard = waitToHear({ question });
        QVERIFY2(heard.contains(question), qPrintable(heard));
        const QVector<Utterance> utterances = spokenSince(opened);
        for (const Utterance &utterance : utterances)
            QVERIFY2(utterance.language == tag,
                qPrintable(QStringLiteral("[%1] %2").arg(utterance.language, utterance.text)));
    }

    void cleanupTestCase()
    {
        closeDialog();
        stopOrca();
        // The whole transcript, for whoever reads a failed run's log.
        QFile spoken(m_spokenPath);
        if (spoken.open(QIODevice::ReadOnly))
            qInfo("What Orca said:\n%s", spoken.readAll().constData());
        if (m_dispatcher.state() != QProcess::NotRunning) {
            m_dispatcher.terminate();
            if (!m_dispatcher.waitForFinished(10000))
                m_dispatcher.kill();
            m_dispatcher.waitForFinished(5000);
        }
        m_session.stop();
    }
};

ZR_TEST_GUILESS_MAIN(tst_OrcaSpeech)

#include "tst_OrcaSpeech.moc"
