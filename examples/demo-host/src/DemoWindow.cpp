/*
 * Runs the review library inside a small main window, either for a user or unattended. Both ways
 * wait in waitForQuestionnaire for the library's download signal or a timeout, then call
 * ShowReviewDialog, which returns once the dialog is over. While that call runs, the DialogWatcher
 * hands over the open dialog, so the screenshot and the automatic answers are made from handlers
 * connected beforehand. The library reports the result through onReviewFinished, which stores it
 * for runAutomatic and puts it in the status bar. The menu request takes another path: its holder
 * stays in m_pRequestHolder until that same signal arrives.
 */
#include "DemoWindow.h"

#include "AutoReviewer.h"
#include "ReviewSetup.h"

#include <ReviewManager.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaEnum>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include <cstdio>
#include <utility>

namespace {

void printLine(const QString &line)
{
    // UTF-8 whatever the locale: the answers may be Arabic or Chinese.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    // Flushed line by line, so that a script reading through a pipe gets each line at once and
    // none waits in the buffer.
    std::fflush(stdout);
}

// The library hides the dialog's parent when the dialog closes. The parent it
// gets is therefore a widget that exists only to hold the dialog: a dimming
// overlay on this window, which stays on screen, rather than the window.
QWidget *makeReviewHolder(QWidget *window)
{
    auto *holder = new QWidget(window);
    holder->setObjectName(QStringLiteral("reviewHolder"));
    holder->setAttribute(Qt::WA_StyledBackground);
    // The selector limits the colour to the holder. A rule without it would pass down to the child
    // widgets, and so to the dialog placed in it.
    holder->setStyleSheet(QStringLiteral("#reviewHolder { background-color: rgba(0, 0, 0, 60); }"));
    // rect() is in the window's own coordinates, (0, 0) with 1100 by 860 at the starting size, so
    // the overlay covers the menu bar and the status bar as well.
    holder->setGeometry(window->rect());
    holder->show();
    holder->raise();
    return holder;
}

} // namespace

DemoWindow::DemoWindow(DemoOptions options, QString serviceUrl, QWidget *parent)
    : QMainWindow(parent)
    , m_options(std::move(options))
    , m_serviceUrl(std::move(serviceUrl))
{
    setWindowTitle(QStringLiteral("ZRReview Demo %1").arg(QCoreApplication::applicationVersion()));
    resize(1100, 860);

    QMenu *fileMenu = menuBar()->addMenu(tr("&File"));
    QAction *quit = fileMenu->addAction(tr("&Quit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);
    QMenu *helpMenu = menuBar()->addMenu(tr("&Help"));
    helpMenu->addAction(tr("Rate this app…"), this, &DemoWindow::rateThisApp);

    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(32, 32, 32, 32);
    // The four values go into one arg call, which replaces all the places in a single pass. With
    // chained calls, a "%20" in the service address could be taken for a place to fill. They are
    // escaped because the label reads its text as HTML.
    auto *intro = new QLabel(
        tr("<h2>ZRReview demo host</h2>"
           "<p>This window stands for a product. At start it waits for the review library to say whether the "
           "review may be shown and, if so, shows it. <b>Help › Rate this app…</b> shows it on "
           "request. The status bar tells what became of it.</p>"
           "<p>Language: <b>%1</b><br>Feedback service: <b>%2</b><br>Version: <b>%3</b><br>"
           "The library's files: <b>%4</b></p>")
            .arg(m_options.language.toHtmlEscaped(),
                m_serviceUrl.isEmpty() ? tr("the library's built-in address") : m_serviceUrl.toHtmlEscaped(),
                QCoreApplication::applicationVersion(), CReviewManager::GetDataFolder().toHtmlEscaped()));
    intro->setWordWrap(true);
    intro->setTextFormat(Qt::RichText);
    layout->addWidget(intro);
    layout->addStretch(1);
    setCentralWidget(central);
    statusBar()->setObjectName(QStringLiteral("statusBar"));

    m_waitTimer.setSingleShot(true);
    connect(&m_waitTimer, &QTimer::timeout, this, [this] {
        // Cuts the link to the download signal first, so that a download ending after the timeout
        // cannot report a second time.
        disconnect(m_waitConnection);
        // The callback leaves the member before it runs, so it may start another wait without
        // overwriting itself. A moved-from std::function has no defined content, hence the
        // explicit nullptr.
        auto done = std::move(m_onWaited);
        m_onWaited = nullptr;
        if (done)
            done(false, false);
    });
    // Stays connected for the window's whole life, and so serves the dialog shown at start and
    // those from the menu alike.
    connect(CReviewManager::GetInstance(), &CReviewManager::SignalReviewFinished, this, &DemoWindow::onReviewFinished);
}

QString DemoWindow::logFolder() const
{
    return CReviewManager::GetDataFolder() + QDir::separator() + QStringLiteral("Log");
}

void DemoWindow::setStatus(const QString &text)
{
    // A status bar message is what screen readers announce of a status bar.
    statusBar()->showMessage(text);
}

void DemoWindow::startInteractive()
{
    show();
    setStatus(tr("Waiting for the questionnaire…"));
    waitForQuestionnaire([this](bool ready, bool) {
        // The user asked meanwhile: that request shows the dialog.
        if (m_pRequestHolder)
            return;
        if (ready) {
            setStatus(tr("The library may show the review now."));
            showReview();
        } else {
            // A timeout ends here too, since this callback ignores its second argument; the
            // message names the possible causes and points to the log.
            setStatus(tr("The library does not show the review now (shown recently, already rated for this "
                         "version, or no questionnaire). Help › Rate this app… asks anyway. Log: %1")
                          .arg(logFolder()));
        }
    });
}

void DemoWindow::startAutomatic()
{
    show();
    // Three cases: ready runs the review; not ready but answered means the library declined or got
    // nothing; neither means the wait ran out. The last two both end with exit code 2 and differ
    // in the message only.
    waitForQuestionnaire([this](bool ready, bool answered) {
        if (ready)
            runAutomatic();
        else if (answered)
            finishAutomatic(2,
                QStringLiteral("the library has no questionnaire to show: the service %1 gave no questionnaire, "
                               "or it was not asked because the review was shown or rated already (the log in %2 "
                               "says which)")
                    .arg(m_serviceUrl, logFolder()));
        else
            finishAutomatic(2,
                QStringLiteral("no questionnaire within %1 s: the download did not end (see the log in %2)")
                    .arg(m_options.waitSeconds)
                    .arg(logFolder()));
    });
}

// Holds one wait at a time, as the callback, the connection and the timer are single members. The
// signal must still be to come: one emitted before this call is missed, and the wait then ends by
// timeout.
void DemoWindow::waitForQuestionnaire(std::function<void(bool, bool)> done)
{
    m_onWaited = std::move(done);
    // The library answers every SetCurrentLanguage once, also when it
    // started no download.
    m_waitConnection
        = connect(CReviewManager::GetInstance(), &CReviewManager::SignalDownloadFinished, this, [this](bool ready) {
              disconnect(m_waitConnection);
              m_waitTimer.stop();
              auto finished = std::move(m_onWaited);
              m_onWaited = nullptr;
              if (finished)
                  finished(ready, true);
          });
    // The timer takes milliseconds: the default of 15 s becomes 15000.
    m_waitTimer.start(m_options.waitSeconds * 1000);
}

void DemoWindow::rateThisApp()
{
    // Asked already: that request ends in a showing, or a message, of its own.
    if (m_pRequestHolder)
        return;
    setStatus(tr("Opening the review…"));
    // The user asked: the library shows the dialog whatever the interval and
    // earlier showings say, downloading the questionnaire when needed.
    m_pRequestHolder = makeReviewHolder(this);
    // The holder is stored before this call, so onReviewFinished finds it even if the signal comes
    // while RequestReview is still running. It must outlive this function, since the dialog may
    // open only after a download.
    CReviewManager::GetInstance()->RequestReview(m_pRequestHolder);
}

void DemoWindow::onReviewFinished(CReviewManager::ReviewOutcome outcome)
{
    m_eLastOutcome = outcome;
    if (m_pRequestHolder) {
        // deleteLater, because the signal may arrive while code of the dialog inside the holder is
        // still running. The pointer is cleared at once: the QPointer would otherwise stay set
        // until the event loop deletes the widget, and rateThisApp would ignore a new request
        // until then.
        m_pRequestHolder->deleteLater();
        m_pRequestHolder = nullptr;
        raise();
        activateWindow();
    }
    switch (outcome) {
    case CReviewManager::ReviewOutcome::Submitted:
        setStatus(tr("Thank you: your feedback was sent."));
        break;
    case CReviewManager::ReviewOutcome::KeptForRetry:
        setStatus(tr("Your feedback could not be sent now; it is kept and sent at the next start."));
        break;
    case CReviewManager::ReviewOutcome::Lost:
        setStatus(tr("Your feedback could not be sent."));
        break;
    case CReviewManager::ReviewOutcome::Closed:
        setStatus(tr("The review was closed without sending feedback."));
        break;
    case CReviewManager::ReviewOutcome::NotShown:
        setStatus(tr("The feedback service gave no questionnaire. The library's log in %1 says why.").arg(logFolder()));
        break;
    }
}

void DemoWindow::showReview()
{
    // Stays empty when no screenshot is wanted; disconnecting an empty connection below does
    // nothing.
    QMetaObject::Connection hook;
    if (!m_options.screenshotPath.isEmpty()) {
        hook = connect(&m_watcher, &DialogWatcher::dialogReady, this, [this](QDialog *dialog) {
            auto *submit = dialog->findChild<QPushButton *>(QStringLiteral("pushButton_submit"));
            if (!submit)
                return;
            // Pressed comes before the click closes the dialog: the grab shows
            // the answers as the user gave them.
            connect(submit, &QPushButton::pressed, this, [this] {
                if (m_watcher.saveScreenshot(m_options.screenshotPath))
                    printLine(QStringLiteral("screenshot: %1").arg(QDir::toNativeSeparators(m_options.screenshotPath)));
            });
        });
    }
    // The watcher has to run before ShowReviewDialog, which comes back only when the dialog has
    // closed; started afterwards, it would find nothing to report. The holder is local here, so
    // m_pRequestHolder stays null and onReviewFinished leaves this one alone.
    m_watcher.start();
    QWidget *holder = makeReviewHolder(this);
    CReviewManager::GetInstance()->ShowReviewDialog(holder);
    holder->deleteLater();
    m_watcher.stop();
    disconnect(hook);
    raise();
    activateWindow();
}

void DemoWindow::runAutomatic()
{
    AutoReviewer reviewer(m_options.language, m_options.stars);
    QString problem;
    bool submitted = false;
    QString screenshot = m_options.screenshotPath;
    if (screenshot.isEmpty())
        screenshot = QDir::temp().filePath(QStringLiteral("zrreview-demo-%1.png").arg(m_options.language));

    // The handler uses this function's local variables by reference. That holds because it runs
    // inside ShowReviewDialog and is disconnected before the function returns; a connection left
    // in place would reach dead variables at the next dialog.
    const QMetaObject::Connection answering
        = connect(&m_watcher, &DialogWatcher::dialogReady, this, [&](QDialog *dialog) {
              if (!reviewer.answer(dialog, &problem)) {
                  // With nobody there to close the dialog, leaving it open would keep
                  // ShowReviewDialog from returning and the program from ending.
                  dialog->close();
                  return;
              }
              // Taken between answering and submitting: earlier the dialog is empty, later it is
              // closed. A failed screenshot is only printed and does not stop the submission.
              if (m_watcher.saveScreenshot(screenshot))
                  printLine(QStringLiteral("screenshot: %1").arg(QDir::toNativeSeparators(screenshot)));
              else
                  printLine(QStringLiteral("could not save the screenshot to %1").arg(screenshot));
              submitted = reviewer.submit(dialog, &problem);
              if (!submitted)
                  dialog->close();
          });
    m_watcher.start();
    QWidget *holder = makeReviewHolder(this);
    CReviewManager::GetInstance()->ShowReviewDialog(holder);
    holder->deleteLater();
    m_watcher.stop();
    disconnect(answering);

    // Separates a dialog that did not appear from one that could not be answered. Both give exit
    // code 3, but only the second has a reason in problem.
    if (!m_watcher.dialog()) {
        finishAutomatic(3, QStringLiteral("the library did not show the dialog (see the log in %1)").arg(logFolder()));
        return;
    }
    if (!submitted) {
        finishAutomatic(3, QStringLiteral("could not answer the dialog: %1").arg(problem));
        return;
    }

    // SignalReviewFinished came before ShowReviewDialog returned.
    const bool posted = m_eLastOutcome == CReviewManager::ReviewOutcome::Submitted;
    // Gives the enumerator's name for the final message: KeptForRetry makes posted false and ends
    // in "submission not posted: KeptForRetry" with exit code 1.
    const QString detail = QString::fromLatin1(
        QMetaEnum::fromType<CReviewManager::ReviewOutcome>().valueToKey(static_cast<int>(m_eLastOutcome)));
    const QJsonObject answers {
        { QStringLiteral("pid"), ReviewSetup::productId() },
        { QStringLiteral("language"), m_options.language },
        { QStringLiteral("version"), QCoreApplication::applicationVersion() },
        { QStringLiteral("account"), ReviewSetup::account() },
        { QStringLiteral("device"), ReviewSetup::device() },
        { QStringLiteral("other"), ReviewSetup::otherInfo() },
        { QStringLiteral("stars"), reviewer.stars() },
        { QStringLiteral("answers"), reviewer.answers() },
        { QStringLiteral("screenshot"), screenshot },
        { QStringLiteral("posted"), posted },
    };
    // The answers are written even when the submission was not posted; their "posted" entry tells
    // which. On the console they are compact, to stay on one line; in a file they are indented.
    if (m_options.answersPath.isEmpty()) {
        const QByteArray json = QJsonDocument(answers).toJson(QJsonDocument::Compact);
        printLine(QStringLiteral("answers: %1").arg(QString::fromUtf8(json)));
    } else {
        QFile file(m_options.answersPath);
        // A file that cannot be written ends the run with 4, even if the submission itself was
        // posted.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(QJsonDocument(answers).toJson()) < 0) {
            finishAutomatic(4, QStringLiteral("cannot write %1: %2").arg(m_options.answersPath, file.errorString()));
            return;
        }
        printLine(QStringLiteral("answers: %1").arg(QDir::toNativeSeparators(m_options.answersPath)));
    }
    if (posted)
        finishAutomatic(0, QStringLiteral("submission posted to %1").arg(m_serviceUrl));
    else
        finishAutomatic(1, QStringLiteral("submission not posted: %1").arg(detail));
}

// Must be called while the application's event loop runs, as exit has no effect before that. It
// only asks the loop to end and then returns, so callers with more code below have to return
// themselves.
void DemoWindow::finishAutomatic(int exitCode, const QString &message)
{
    // What a user would have read in the status bar.
    const QString status = statusBar()->currentMessage();
    // Empty when nothing set a status, as after a timeout in automatic mode; the line is then left
    // out.
    if (!status.isEmpty())
        printLine(QStringLiteral("status: %1").arg(status));
    printLine(message);
    QCoreApplication::exit(exitCode);
}
