#pragma once

#include "ZRReviewExport.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>

class QWidget;

// The library's one entry point. A host calls, on its GUI thread:
//   1. GetInstance()            creates the facade (and opens the day's log)
//   2. InitData()               creates the review controller
//   3. the setters, in any order
//   4. SetCurrentLanguage()     may start the questionnaire download
//   5. CanDisplay()             once the event loop has let the download finish
//   6. ShowReviewDialog(parent) runs the modal dialog and posts the answers
// Instead of polling CanDisplay() a host may wait for SignalDownloadFinished,
// and it learns what became of a review from SignalReviewFinished.
// RequestReview() shows the dialog when the user asks for it.
// Calls that need the controller and come before InitData() are ignored;
// CanDisplay() then answers false. Nothing here throws or returns an error:
// failures are written to the log.
class ZRREVIEW_EXPORT CReviewManager : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(CReviewManager)

public:
    // What became of one showing of the dialog (SignalReviewFinished).
    enum class ReviewOutcome {
        Submitted, // the service took the answers
        KeptForRetry, // not sent; kept in the outbox and posted again at a later start
        Lost, // not sent, and not kept (SetKeepUnsentFeedback off, or the outbox could not take it)
        Closed, // the dialog was closed without Submit
        NotShown, // RequestReview only: no questionnaire could be had, the dialog was not shown
    };
    Q_ENUM(ReviewOutcome)

    // Names the folder for the files the library writes: the state file
    // (ReviewData), the outbox (ReviewOutbox) and the log folder (Log).
    // Without it they go beside the host executable while that folder can be
    // written, otherwise into the per-user data folder (QStandardPaths::
    // AppLocalDataLocation: under %LOCALAPPDATA% on Windows, ~/.local/share
    // on Linux), created on first use. Call it before the first GetInstance(),
    // which opens the log and so fixes the folder; a later call is ignored
    // (with a log line). A relative name is taken from the executable's
    // folder; a folder that cannot be written is refused (logged) and the
    // library chooses as without it. The files it reads (productInfo.xml,
    // the language files, the skin) stay beside the executable.
    static void SetDataFolder(const QString &folder);
    // The folder those files are in (the log names it too). Needs the
    // application object; asked before GetInstance(), it fixes the folder.
    static QString GetDataFolder();

    static CReviewManager *GetInstance();

    void InitData();
    void SetCurrentLanguage(const QString &language);
    void SetDeviceInfo(const QString &deviceInfo);
    // An empty e-mail is sent as "User".
    void SetUserEmail(const QString &email);
    void SetTitleText(const QString &title);
    // Days that must pass after the dialog was last shown (default 0).
    void SetShowDlgInterval(int days);
    // Keeps the dialog away for this many milliseconds from now.
    void SetDurationDonShow(qint64 milliseconds);
    // How long a submission may take, in milliseconds (default 5000). The
    // questionnaire's download is given 30 s, or this long when it is longer.
    void SetReviewTimeout(qint64 milliseconds);
    void SetShowCloseBtn(bool show);
    // When false, the interval, the don't-show period and the state file are
    // not consulted (default true).
    void SetUseDefaultJudge(bool use);
    // Id 1: version text sent instead of the executable's version; id 2: the
    // user's tier number; id 254: free text. Other ids are kept but unused.
    void SetPropertyData(int id, const QVariant &value);
    // When true, a submission the service did not take (an error, a status
    // other than 2xx, no answer in time) is kept in a small outbox beside the
    // state file and posted again, as first encoded, at the next start until
    // the service takes it; every post then carries an Idempotency-Key
    // header. A few documents are kept, each at most a few days. Default
    // false: a failed submission is lost.
    void SetKeepUnsentFeedback(bool keep);
    // When true, every dialog shown tells the service, once it has closed,
    // that it was shown and whether it ended with Submit or was closed:
    // one small JSON post to /v2/reviewEvent with the product id, version
    // and language a submission carries, and nothing else (no answers, no
    // account, device or other identifier), so that the service can count
    // how many users were asked against how many answered. The post runs
    // from the event loop, never holds the host, and is given the review
    // timeout; a failure is logged and not retried. When the host's event
    // loop ends, the posts still under way get that time to finish. Default
    // false: nothing beyond the download and the submissions is sent.
    void SetReportReviewOutcome(bool report);
    // Trusts the certificate authorities in the PEM text for the library's
    // own requests (the download and the submissions), besides the
    // system's; Qt's default TLS configuration is left as the host has it.
    // Calls add up. Returns how many certificates the text held; text
    // without one adds nothing (logged). Works before InitData().
    int AddCaCertificates(const QByteArray &pem);
    // The product id sent with every request. A positive id set here wins
    // over productInfo.xml beside the executable, which stays the source
    // when this is never called; anything else is refused and logged.
    void SetProductId(int productId);
    bool CanDisplay() const;
    // May be called with nullptr. Returns when the dialog has closed, after
    // SignalReviewFinished. Shows nothing when CanDisplay() would say false.
    void ShowReviewDialog(QWidget *parent);
    // The user asked to rate the product ("Rate this app"): shows the dialog
    // whatever the interval, the don't-show period or an earlier submission
    // say. Returns at once; the dialog is shown modally from the event loop
    // as soon as the questionnaire of the current language is there,
    // downloading it first when needed. SignalReviewFinished tells how it
    // ended; NotShown when no questionnaire could be had (or the parent was
    // destroyed meanwhile), logged. Ignored (logged) while the dialog is
    // open or a request already waits; a dialog opened meanwhile by
    // ShowReviewDialog serves the request, and its SignalReviewFinished
    // ends it. parent as for ShowReviewDialog.
    void RequestReview(QWidget *parent);

    // The library's own look for the dialog: a style sheet scoped to the
    // dialog (stars for the score that fill up to the chosen one and
    // preview the one under the pointer, pill-shaped options, a filled
    // Submit button), with its images built in. A host without a sheet of
    // its own applies it in one call, for example
    // qApp->setStyleSheet(CReviewManager::DefaultStyleSheet()), or appends it
    // to its own sheet. The library never applies it by itself.
    static QString DefaultStyleSheet();

Q_SIGNALS:
    // Answers each SetCurrentLanguage() (and a RequestReview that downloads)
    // once, from the event loop: when its download has ended, or soon when
    // none started (the show test said no, or productInfo.xml is missing).
    // A download superseded by a later SetCurrentLanguage is answered by the
    // later one's signal. canDisplay is what CanDisplay() answers now.
    void SignalDownloadFinished(bool canDisplay);
    // A dialog shown by ShowReviewDialog or RequestReview has closed, and
    // its answers, if any, have been posted; or a RequestReview ended
    // without showing one.
    void SignalReviewFinished(CReviewManager::ReviewOutcome outcome);

private:
    CReviewManager();
    ~CReviewManager() override;
};
