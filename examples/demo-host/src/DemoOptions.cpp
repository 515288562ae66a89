/*
 * Turns the command line into the fields of DemoOptions and checks their values. parse describes
 * the options to QCommandLineParser, lets it read the arguments, then copies the values into the
 * fields one after another and stops at the first one it refuses, with a message for the caller to
 * print. The fields' values before the call serve as the defaults for language, stars and waiting
 * time. wantsAutomatic is a separate scan of the raw argv, which needs neither the parser nor an
 * application object.
 */
#include "DemoOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstring>

// Fields copied before a refused value keep their new contents, so after a false return the struct
// is a mix of old and new values and should not be used.
bool DemoOptions::parse(const QStringList &arguments, QString *error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Demo host of the ZRReview library: a small window whose Help menu offers \"Rate this app\", and which "
        "shows the review dialog by itself once the library says it may.\n"
        "With --auto it runs without a display: it answers the questionnaire through the dialog's widgets, saves a "
        "screenshot of the filled dialog, submits, and exits with 0 when the submission was posted (1: not posted, "
        "2: no questionnaire, 3: the dialog could not be answered, 4: bad options or preview service)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption languageOption(QStringLiteral("language"),
        QStringLiteral("Interface language: English, Arabic, German, Chinese, ... (default English)."),
        QStringLiteral("name"), language);
    const QCommandLineOption serviceOption(QStringLiteral("service-url"),
        QStringLiteral("Base address of the feedback service, e.g. http://127.0.0.1:8080 "
                       "(default: $ZRREVIEW_SERVICE_URL, else the library's built-in address)."),
        QStringLiteral("url"));
    const QCommandLineOption caOption(QStringLiteral("ca-certificates"),
        QStringLiteral("Trust the certificate authorities in this PEM file as well as the system's "
                       "(for an HTTPS service with a test certificate)."),
        QStringLiteral("file"));
    const QCommandLineOption previewOption(QStringLiteral("preview"),
        QStringLiteral("Show this questionnaire file (<product id>/<language>.json format of the service) through a "
                       "private service instance started for this run."),
        QStringLiteral("questionnaire.json"));
    const QCommandLineOption programOption(QStringLiteral("service-program"),
        QStringLiteral("The zrfeedback-service executable for --preview (default: beside this program, then PATH)."),
        QStringLiteral("path"));
    const QCommandLineOption autoOption(QStringLiteral("auto"),
        QStringLiteral("No display needed: run offscreen, answer, submit, exit with the outcome."));
    const QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
        QStringLiteral("Save the filled dialog, as it is just before Submit, to this PNG file "
                       "(--auto default: zrreview-demo-<language>.png in the temporary folder)."),
        QStringLiteral("path"));
    const QCommandLineOption answersOption(QStringLiteral("answers"),
        QStringLiteral("With --auto: write the answers given, as JSON, to this file (default: print them)."),
        QStringLiteral("path"));
    const QCommandLineOption starsOption(QStringLiteral("stars"),
        QStringLiteral("With --auto: the score to give, 1 to 5 (default 4)."), QStringLiteral("1-5"),
        QString::number(stars));
    const QCommandLineOption waitOption(QStringLiteral("wait"),
        QStringLiteral("Seconds to wait for the questionnaire (default 15)."), QStringLiteral("seconds"),
        QString::number(waitSeconds));
    parser.addOptions({ languageOption, serviceOption, caOption, previewOption, programOption, autoOption,
        screenshotOption, answersOption, starsOption, waitOption });
    // Does not return for --help, --version, an unknown option or a missing value: the parser
    // prints its text and ends the process. The checks below therefore see only arguments the
    // parser understood.
    parser.process(arguments);

    // A bare word lands here: "German" without --language before it gives "unexpected argument
    // German".
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().constFirst());
        return false;
    }
    language = parser.value(languageOption);
    // The default is not empty, so this catches a name given as empty, as in --language "".
    if (language.isEmpty()) {
        *error = QStringLiteral("--language needs a name");
        return false;
    }
    serviceUrl = parser.value(serviceOption);
    caCertificatesPath = parser.value(caOption);
    previewFile = parser.value(previewOption);
    serviceProgram = parser.value(programOption);
    // Only the option counts here: an address from ZRREVIEW_SERVICE_URL is not read in this
    // function and does not conflict with --preview.
    if (!serviceUrl.isEmpty() && !previewFile.isEmpty()) {
        *error = QStringLiteral("--preview starts its own service; leave out --service-url");
        return false;
    }
    automatic = parser.isSet(autoOption);
    screenshotPath = parser.value(screenshotOption);
    answersPath = parser.value(answersOption);

    bool isNumber = false;
    // toInt gives 0 for text that is no number, so "four" sets stars to 0 and isNumber to false;
    // "6" converts but fails the range.
    stars = parser.value(starsOption).toInt(&isNumber);
    if (!isNumber || stars < 1 || stars > 5) {
        *error = QStringLiteral("--stars must be a number from 1 to 5");
        return false;
    }
    // toInt sets isNumber again, so the result for stars does not carry over. The upper limit also
    // keeps the later conversion to milliseconds small: 600 s becomes 600000, well within an int.
    waitSeconds = parser.value(waitOption).toInt(&isNumber);
    if (!isNumber || waitSeconds < 1 || waitSeconds > 600) {
        *error = QStringLiteral("--wait must be a number of seconds from 1 to 600");
        return false;
    }
    return true;
}

bool DemoOptions::wantsAutomatic(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        // The parser takes what follows "--" as positional arguments, so an "--auto" after it does
        // not ask for the mode.
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "--auto") == 0 || std::strcmp(argv[i], "-auto") == 0)
            return true;
    }
    return false;
}
