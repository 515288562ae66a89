// ZRReview demo host: a small product window that uses the review library
// through its installed package. See DemoOptions.cpp for the command line.

#include "DemoOptions.h"
#include "DemoWindow.h"
#include "PreviewService.h"
#include "ReviewSetup.h"

#include <ReviewManager.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPalette>

#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

QtMessageHandler g_defaultHandler = nullptr;

// The offscreen platform notes on every window resize that it has no window
// manager to tell; in the automatic mode that is expected and only hides the
// lines that matter.
void quietOffscreenNotes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message == QLatin1String("This plugin does not support propagateSizeHints()")
        || message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    g_defaultHandler(type, context, message);
}

int failStart(const QString &message)
{
    const QByteArray bytes = QStringLiteral("zrreview-demo-host: %1\n").arg(message).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    return 4;
}

void applyStyle(QApplication &app)
{
    // The sheet names its images "demo:..."; the prefix resolves beside the
    // executable whatever the working folder.
    const QString folder = QCoreApplication::applicationDirPath();
    QDir::setSearchPaths(QStringLiteral("demo"), { folder + QStringLiteral("/skin/demo") });
    QFile sheet(folder + QStringLiteral("/demo-host.qss"));
    if (sheet.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    else
        failStart(QStringLiteral("no style sheet at %1; the dialog shows unstyled").arg(sheet.fileName()));
    // Qt 5 style sheets cannot colour a placeholder; its default, half the
    // text colour, stays below 4.5:1 on the text boxes' background.
    QPalette palette = app.palette();
    palette.setColor(QPalette::PlaceholderText, QColor(0x69, 0x70, 0x80));
    app.setPalette(palette);
}

// The library trusts the authorities for its own requests only; the host's
// other connections keep Qt's configuration as it is.
bool trustCertificateAuthorities(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    if (CReviewManager::GetInstance()->AddCaCertificates(file.readAll()) == 0) {
        *error = QStringLiteral("no PEM certificate in %1").arg(QDir::toNativeSeparators(path));
        return false;
    }
    return true;
}

#ifdef Q_OS_UNIX
int g_stopPipe[2] = { -1, -1 };

void onStopSignal(int)
{
    const char stop = 1;
    const ssize_t written = ::write(g_stopPipe[1], &stop, 1);
    static_cast<void>(written);
}

// SIGTERM, SIGINT or SIGHUP would end the host on the spot, leaving the
// preview's service listening and its folder behind: they end the event
// loops instead, and the preview is stopped and its folder removed first.
void stopOnSignals(std::unique_ptr<PreviewService> *preview)
{
    if (::pipe2(g_stopPipe, O_CLOEXEC) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [preview] {
        preview->reset();
        QCoreApplication::exit(128 + SIGTERM);
    });
    struct sigaction action { };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
        sigaction(signal, &action, nullptr);
}
#endif

} // namespace

int main(int argc, char *argv[])
{
    // Without a display the automatic mode draws into memory; the choice of
    // platform has to be made before the application object exists.
    if (DemoOptions::wantsAutomatic(argc, argv)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        g_defaultHandler = qInstallMessageHandler(quietOffscreenNotes);
    }

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zrreview-demo-host"));
    // The library ties feedback to this version (and shows the dialog again
    // when it changes).
    QCoreApplication::setApplicationVersion(QStringLiteral(DEMO_HOST_VERSION));

    DemoOptions options;
    QString error;
    if (!options.parse(QCoreApplication::arguments(), &error))
        return failStart(error);

    if (!options.caCertificatesPath.isEmpty() && !trustCertificateAuthorities(options.caCertificatesPath, &error))
        return failStart(error);

    std::unique_ptr<PreviewService> preview;
#ifdef Q_OS_UNIX
    stopOnSignals(&preview);
#endif
    if (!options.previewFile.isEmpty()) {
        preview = std::make_unique<PreviewService>();
        if (!preview->start(PreviewService::findProgram(options.serviceProgram), options.previewFile,
                ReviewSetup::productId(), options.language, &error))
            return failStart(QStringLiteral("preview: %1").arg(error));
        options.serviceUrl = preview->url();
        std::printf("previewing %s through %s\n", QDir::toNativeSeparators(options.previewFile).toUtf8().constData(),
            options.serviceUrl.toUtf8().constData());
        std::fflush(stdout);
    }
    // The library reads the address at every request.
    if (!options.serviceUrl.isEmpty())
        qputenv("ZRREVIEW_SERVICE_URL", options.serviceUrl.toUtf8());
    const QString serviceUrl = qEnvironmentVariable("ZRREVIEW_SERVICE_URL");

    applyStyle(app);

    DemoWindow window(options, serviceUrl);
    if (options.automatic)
        window.startAutomatic();
    else
        window.startInteractive();
    // The language's download ends in the signal the window waits for.
    ReviewSetup::configure(options.language);
    return app.exec();
}
