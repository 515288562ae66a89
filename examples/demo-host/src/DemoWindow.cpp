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
#include <QMessageBox>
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
    holder->setStyleSheet(QStringLiteral("#reviewHolder { background-color: rgba(0, 0, 0, 60); }"));
    holder->setGeometry(window->rect());
    holder->show();
    holder->raise();
    return holder;
}

} // namespace

DemoWindow::DemoWindow(
    DemoOptions options, QString serviceUrl, const ReviewLog &log, qint64 startLogOffset, QWidget *parent)
    : QMainWindow(parent)
    , m_options(std::move(options))
    , m_serviceUrl(std::move(serviceUrl))
    , m_log(log)
    , m_nStartLogOffset(startLogOffset)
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
    auto *intro = new QLabel(
        tr("<h2>ZRReview demo host</h2>"
           "<p>This window stands for a product. At start it asks the review library whether the "
           "review may be shown and, if so, shows it. <b>Help › Rate this app…</b> shows it on "
           "request.</p>"
           "<p>Language: <b>%1</b><br>Feedback service: <b>%2</b><br>Version: <b>%3</b></p>")
            .arg(m_options.language.toHtmlEscaped(),
                m_serviceUrl.isEmpty() ? tr("the library's built-in address") : m_serviceUrl.toHtmlEscaped(),
                QCoreApplication::applicationVersion()));
    intro->setWordWrap(true);
    intro->setTextFormat(Qt::RichText);
    layout->addWidget(intro);
    layout->addStretch(1);
    setCentralWidget(central);
    m_pStatus = new QLabel;
    statusBar()->addWidget(m_pStatus, 1);

    connect(&m_waitTimer, &QTimer::timeout, this, &DemoWindow::pollQuestionnaire);
}

void DemoWindow::setStatus(const QString &text)
{
    m_pStatus->setText(text);
}

void DemoWindow::startInteractive()
{
    show();
    setStatus(tr("Waiting for the questionnaire…"));
    waitForQuestionnaire(m_nStartLogOffset, [this](bool ready) {
        if (ready) {
            setStatus(tr("The library may show the review now."));
            showReview();
        } else {
            setStatus(tr("The library does not show the review now (shown recently, already rated for this "
                         "version, or no questionnaire). Help › Rate this app… asks anyway. Log: %1")
                          .arg(QDir::toNativeSeparators(m_log.path())));
        }
    });
}

void DemoWindow::startAutomatic()
{
    show();
    waitForQuestionnaire(m_nStartLogOffset, [this](bool ready) {
        if (ready)
            runAutomatic();
        else if (m_log.downloadFinished(m_nStartLogOffset))
            finishAutomatic(2,
                QStringLiteral("the service %1 gave no questionnaire (the log %2 says why)")
                    .arg(m_serviceUrl, m_log.path()));
        else
            finishAutomatic(2,
                QStringLiteral("no questionnaire within %1 s: the download did not end, or the library did not "
                               "start it because the review was shown or rated already (see the log %2)")
                    .arg(m_options.waitSeconds)
                    .arg(m_log.path()));
    });
}

void DemoWindow::waitForQuestionnaire(qint64 logOffset, std::function<void(bool)> done)
{
    m_onWaited = std::move(done);
    m_nWaitLogOffset = logOffset;
    m_waitClock.start();
    m_waitTimer.start(200);
}

void DemoWindow::pollQuestionnaire()
{
    // Read the log before asking: a download that ends between the two
    // checks then gets one more round instead of a false answer.
    const bool finished = m_log.downloadFinished(m_nWaitLogOffset);
    const bool ready = CReviewManager::GetInstance()->CanDisplay();
    if (!ready && !finished && !m_waitClock.hasExpired(m_options.waitSeconds * 1000LL))
        return;
    m_waitTimer.stop();
    auto done = std::move(m_onWaited);
    m_onWaited = nullptr;
    if (done)
        done(ready);
}

void DemoWindow::rateThisApp()
{
    // A running wait (at start-up or from an earlier request) ends in a
    // showing of its own.
    if (m_bBusy || m_waitTimer.isActive())
        return;
    // The user asked: the interval and earlier showings do not count now.
    CReviewManager *review = CReviewManager::GetInstance();
    review->SetUseDefaultJudge(false);
    auto restore = [this, review] {
        review->SetUseDefaultJudge(true);
        m_bBusy = false;
    };
    m_bBusy = true;
    if (review->CanDisplay()) {
        showReview();
        restore();
        return;
    }
    // No questionnaire in hand (the start-up check may have skipped the
    // download): setting the language again fetches it.
    setStatus(tr("Fetching the questionnaire…"));
    const qint64 offset = m_log.end();
    review->SetCurrentLanguage(m_options.language);
    waitForQuestionnaire(offset, [this, restore](bool ready) {
        setStatus(QString());
        if (ready)
            showReview();
        else
            QMessageBox::information(this, windowTitle(),
                tr("The feedback service gave no questionnaire. The library's log says why:\n%1")
                    .arg(QDir::toNativeSeparators(m_log.path())));
        restore();
    });
}

void DemoWindow::showReview()
{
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
    qint64 submitOffset = 0;
    QString screenshot = m_options.screenshotPath;
    if (screenshot.isEmpty())
        screenshot = QDir::temp().filePath(QStringLiteral("zrreview-demo-%1.png").arg(m_options.language));

    const QMetaObject::Connection answering
        = connect(&m_watcher, &DialogWatcher::dialogReady, this, [&](QDialog *dialog) {
              if (!reviewer.answer(dialog, &problem)) {
                  dialog->close();
                  return;
              }
              if (m_watcher.saveScreenshot(screenshot))
                  printLine(QStringLiteral("screenshot: %1").arg(QDir::toNativeSeparators(screenshot)));
              else
                  printLine(QStringLiteral("could not save the screenshot to %1").arg(screenshot));
              submitOffset = m_log.end();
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

    if (!m_watcher.dialog()) {
        finishAutomatic(3, QStringLiteral("the library did not show the dialog (see the log %1)").arg(m_log.path()));
        return;
    }
    if (!submitted) {
        finishAutomatic(3, QStringLiteral("could not answer the dialog: %1").arg(problem));
        return;
    }

    QString detail;
    const bool posted = m_log.submissionPosted(submitOffset, &detail);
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
    if (m_options.answersPath.isEmpty()) {
        const QByteArray json = QJsonDocument(answers).toJson(QJsonDocument::Compact);
        printLine(QStringLiteral("answers: %1").arg(QString::fromUtf8(json)));
    } else {
        QFile file(m_options.answersPath);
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

void DemoWindow::finishAutomatic(int exitCode, const QString &message)
{
    printLine(message);
    QCoreApplication::exit(exitCode);
}
