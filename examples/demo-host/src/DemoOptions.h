#pragma once

#include <QString>
#include <QStringList>

// The demo host's command line.
struct DemoOptions {
    QString language = QStringLiteral("English");
    // Base address of the feedback service; empty keeps ZRREVIEW_SERVICE_URL
    // or the library's built-in address.
    QString serviceUrl;
    // A PEM file of certificate authorities to trust besides the system's,
    // for a service whose certificate a test made.
    QString caCertificatesPath;
    // A questionnaire file to show through a service instance of our own.
    QString previewFile;
    // The service executable for the preview; empty looks beside this
    // executable, then in PATH.
    QString serviceProgram;
    // No display: answer the questionnaire, submit and exit with the outcome.
    bool automatic = false;
    QString screenshotPath;
    // Where the automatic mode writes the answers it gave, as JSON; empty
    // prints them.
    QString answersPath;
    int stars = 4;
    // How long to wait for the questionnaire before giving up on it.
    int waitSeconds = 15;

    // Reads the options of arguments (argv as strings, the program first).
    // On failure returns false with a message in error; --help and --version
    // print and exit.
    bool parse(const QStringList &arguments, QString *error);

    // Whether arguments ask for the automatic mode; read before the
    // application object exists, since the mode chooses the platform plugin.
    static bool wantsAutomatic(int argc, char **argv);
};
