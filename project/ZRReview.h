#pragma once

#include "CommonData/QuestionInfo.h"
#include "ReviewManager.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVector>

class CReviewDialog;
class QEventLoop;
class QNetworkReply;
class QWidget;
struct SubmitInfo;

// The review controller: holds the host's settings, the downloaded
// questionnaire and the last dialog. Hosts reach it through CReviewManager;
// it is neither installed nor exported.
class ZRReview : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(ZRReview)

public:
    ZRReview();
    ~ZRReview() override;

    void InitData();
    void InitConnect();
    bool CanDisplay();
    void SetCurrentLanguage(const QString &language);
    void SetDeviceInfo(const QString &deviceInfo);
    void SetUserEmail(const QString &email);
    void SetDlgTitleText(QString title);
    void SetDurationDonShow(qint64 milliseconds);
    void SetReviewSendTimeout(qint64 milliseconds);
    void SetShowDlgInterval(int days);
    void SetShowCloseBtn(bool show);
    void SetUseDefaultJudge(bool use);
    void SetPropertyData(int id, const QVariant &value);
    void SetKeepUnsentFeedback(bool keep);
    void SetReportReviewOutcome(bool report);
    void SetProductId(int productId);
    void ShowUI(QWidget *parent);
    // The user asked: the dialog without the show gate, once the
    // questionnaire of the current language is there (CReviewManager).
    void RequestReview(QWidget *parent);

Q_SIGNALS:
    void SignalGetServerDataFinish();
    // The facade passes these on to the host.
    void SignalDownloadFinished(bool canDisplay);
    void SignalReviewFinished(CReviewManager::ReviewOutcome outcome);

public Q_SLOTS:
    void SlotGetServerDataFinish();
    void onSubmitInfo();

private:
    // log false: the same test without its log line (for the answer that
    // goes with SignalDownloadFinished).
    bool CheckShouldShowDialog(bool log = true);
    bool GetProductPID();
    // Makes the next GetProductPID read the file again, however recent the
    // last read (for tests that rewrite it faster than its time stamp moves).
    static void ForgetProductId();
    void GetServerData();
    void SubmitDataToServer(const QString &json);
    // The reply checks of one configuration download, in their order.
    void HandleServerDataReply(QNetworkReply *reply);
    // The checks from the body on, on the body of a reply without error.
    void HandleServerDataBody(const QByteArray &body);
    // The submission fields that come from the controller, not the dialog.
    void FillControllerSubmitInfo(SubmitInfo &info) const;
    // Completes a record that carries the dialog's score and answers with the
    // controller's fields, encodes it and posts it (waits up to the timeout).
    void PostSubmitInfo(SubmitInfo info);
    void onDonShowTimeout();
    // The current download has ended or could not start: tells the host, and
    // serves a waiting request.
    void OnDownloadEnded();
    // OnDownloadEnded for a download that did not start.
    void TellDownloadEndedLater();
    void ShowRequestedReview();
    // Builds, records and runs the dialog past the gates; emits the outcome.
    void RunDialog(QWidget *parent);
    // Tells the service, from the event loop and without waiting, that a
    // dialog was shown and how it ended (SetReportReviewOutcome).
    void PostReviewEvent(CReviewManager::ReviewOutcome outcome);
    // At the end of the host's event loop: gives the posts still under way
    // their time, each at most the send timeout, so that a host that quits
    // right after the dialog still reports it.
    void FinishReviewEvents();

    // Guarded: the dialog is a child of the host's parent widget and may be
    // destroyed with it.
    QPointer<CReviewDialog> m_pDialog;
    QTimer m_timerDonShow;
    bool m_bShowDialog = true;
    int m_nShowDlgInterval = 0;
    bool m_bGetDataSuccess = false;
    bool m_bUseDefaultJudge = true;
    bool m_bShowCloseBtn = true;
    QString m_strLanguage;
    QString m_strTitleText;
    QString m_strUserEmail;
    QString m_strDeviceInfo;
    qint64 m_nSendTimeout = 5000;
    // The least time a download is given, whatever the send timeout: a host
    // sets that for the submission, and a short one would end every download
    // before the service could answer.
    int m_nDownloadTimeout = 30000;
    int m_nPID = -1;
    // Set by the host in code; 0 while productInfo.xml is the source.
    int m_nHostPID = 0;
    QMap<int, QVariant> m_mapPropertyData;
    QVector<QuestionInfo> m_stListInfo;
    // True while ShowUI runs the dialog's modal loop.
    bool m_bDialogOpen = false;
    // Failed submissions go into the outbox and are posted again at the next
    // start; every post then carries an Idempotency-Key.
    bool m_bKeepUnsentFeedback = false;
    bool m_bOutboxResent = false;
    // The download of the current language while it runs.
    QPointer<QNetworkReply> m_pDownloadReply;
    // The language m_stListInfo was downloaded for.
    QString m_strListLanguage;
    // A RequestReview waiting for its questionnaire; the parent it was given
    // (guarded: the host may destroy it meanwhile).
    bool m_bReviewRequested = false;
    bool m_bRequestHasParent = false;
    QPointer<QWidget> m_pRequestParent;
    // Off by default: nothing but the download and the submission is sent.
    bool m_bReportOutcome = false;
    // The review events under way, and the loop that waits for them at quit.
    int m_nEventsUnderWay = 0;
    QEventLoop *m_pEventsLoop = nullptr;
    // What the submission of the running dialog came to; Closed while none.
    CReviewManager::ReviewOutcome m_eSubmitOutcome = CReviewManager::ReviewOutcome::Closed;

    friend class ZRReviewTestAccess;
};
