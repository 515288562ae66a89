#pragma once

#include "ZRReviewExport.h"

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
// Calls that need the controller and come before InitData() are ignored;
// CanDisplay() then answers false. Nothing here throws or returns an error:
// failures are written to the log.
class ZRREVIEW_EXPORT CReviewManager : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(CReviewManager)

public:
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
    // How long a submission may take, in milliseconds (default 5000).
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
    // The product id sent with every request. A positive id set here wins
    // over productInfo.xml beside the executable, which stays the source
    // when this is never called; anything else is refused and logged.
    void SetProductId(int productId);
    bool CanDisplay() const;
    // May be called with nullptr. Returns when the dialog has closed.
    void ShowReviewDialog(QWidget *parent);

    // The library's own look for the dialog: a style sheet scoped to the
    // dialog (stars for the score that fill up to the chosen one and
    // preview the one under the pointer, pill-shaped options, a filled
    // Submit button), with its images built in. A host without a sheet of
    // its own applies it in one call, for example
    // qApp->setStyleSheet(CReviewManager::DefaultStyleSheet()), or appends it
    // to its own sheet. The library never applies it by itself.
    static QString DefaultStyleSheet();

private:
    CReviewManager();
    ~CReviewManager() override;
};
