#pragma once

#include "DemoOptions.h"
#include "DialogWatcher.h"
#include "ReviewLog.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include <functional>

class QLabel;

// The host's main window: a short description, a Help menu with
// "Rate this app…", and the two ways of running the review: interactively,
// or answered by AutoReviewer when there is no display.
class DemoWindow : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY(DemoWindow)

public:
    // startLogOffset: where the library's log stood before the host set the
    // language, so only the download that call started counts.
    DemoWindow(DemoOptions options, QString serviceUrl, const ReviewLog &log, qint64 startLogOffset,
        QWidget *parent = nullptr);

    // Shows the window and, once the library says it may, the review dialog.
    void startInteractive();
    // Shows the window, answers and submits the review, then ends the
    // application's event loop with the outcome as exit code.
    void startAutomatic();

private:
    void rateThisApp();
    // Calls back with CanDisplay's answer once it is true, or once a download
    // logged after logOffset has ended, or after the wait from the options.
    void waitForQuestionnaire(qint64 logOffset, std::function<void(bool)> done);
    void pollQuestionnaire();
    void showReview();
    void runAutomatic();
    void finishAutomatic(int exitCode, const QString &message);
    void setStatus(const QString &text);

    DemoOptions m_options;
    QString m_serviceUrl;
    ReviewLog m_log;
    DialogWatcher m_watcher;
    QTimer m_waitTimer;
    QElapsedTimer m_waitClock;
    qint64 m_nStartLogOffset = 0;
    qint64 m_nWaitLogOffset = 0;
    std::function<void(bool)> m_onWaited;
    QLabel *m_pStatus = nullptr;
    bool m_bBusy = false;
};
