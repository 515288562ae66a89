#pragma once

#include "ZRReviewExport.h"
#include "CommonData/QuestionInfo.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVector>

class CReviewDialog;
class QWidget;

// The review controller: holds the host's settings, the downloaded
// questionnaire and the last dialog. Hosts reach it through CReviewManager.
class ZRREVIEW_EXPORT ZRReview : public QObject
{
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
    void ShowUI(QWidget *parent);

Q_SIGNALS:
    void SignalGetServerDataFinish();

public Q_SLOTS:
    void SlotGetServerDataFinish();
    void onSubmitInfo();

private:
    bool CheckShouldShowDialog();
    bool GetProductPID();
    void GetServerData();
    void SubmitDataToServer(const QString &json);
    void onDonShowTimeout();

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
    int m_nPID = -1;
    QMap<int, QVariant> m_mapPropertyData;
    QVector<QuestionInfo> m_stListInfo;

    friend class ZRReviewTestAccess;
};
