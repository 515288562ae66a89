#pragma once

#include "DemoOptions.h"
#include "DialogWatcher.h"

#include <ReviewManager.h>

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>

// The host's main window: a short description, a Help menu with
// "Rate this app…", and the two ways of running the review: interactively,
// or answered by AutoReviewer when there is no display. What the library
// does it learns from the library's signals, and tells the user in the
// status bar.
class DemoWindow : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY(DemoWindow)

public:
    DemoWindow(DemoOptions options, QString serviceUrl, QWidget *parent = nullptr);

    // Shows the window and, once the library says it may, the review dialog.
    // Call before the host sets the language, whose download ends in the
    // signal this waits for.
    void startInteractive();
    // Shows the window, answers and submits the review, then ends the
    // application's event loop with the outcome as exit code.
    void startAutomatic();

private:
    void rateThisApp();
    // Calls back once with the library's answer (ready, answered true) when
    // the start-up download has ended, or with both false after the wait
    // from the options.
    void waitForQuestionnaire(std::function<void(bool, bool)> done);
    void showReview();
    void runAutomatic();
    void finishAutomatic(int exitCode, const QString &message);
    void onReviewFinished(CReviewManager::ReviewOutcome outcome);
    void setStatus(const QString &text);
    QString logFolder() const;

    DemoOptions m_options;
    QString m_serviceUrl;
    DialogWatcher m_watcher;
    QTimer m_waitTimer;
    QMetaObject::Connection m_waitConnection;
    std::function<void(bool, bool)> m_onWaited;
    // The holder of a dialog the user asked for, while that request runs.
    QPointer<QWidget> m_pRequestHolder;
    // What the last review came to (the automatic mode reports it).
    CReviewManager::ReviewOutcome m_eLastOutcome = CReviewManager::ReviewOutcome::NotShown;
};
