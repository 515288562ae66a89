#include "ZRReview.h"

#include "CommonData/CLogger.h"
#include "CommonData/CurrentLanguage.h"
#include "CommonData/InstallPaths.h"

#include <QDomDocument>
#include <QFile>

#include <limits>

namespace {

// Timers take 32-bit millisecond counts; anything outside that range is
// clamped rather than left to wrap.
int clampToTimerRange(qint64 milliseconds)
{
    if (milliseconds < 0)
        return 0;
    if (milliseconds > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return static_cast<int>(milliseconds);
}

} // namespace

ZRReview::ZRReview()
    : m_strLanguage(QStringLiteral("English"))
    , m_strTitleText(QStringLiteral("Review"))
    , m_strUserEmail(QStringLiteral("User"))
{
    InitConnect();
}

ZRReview::~ZRReview() = default;

void ZRReview::InitData()
{
}

void ZRReview::InitConnect()
{
    connect(&m_timerDonShow, &QTimer::timeout, this, &ZRReview::onDonShowTimeout);
    connect(this, SIGNAL(SignalGetServerDataFinish()), this, SLOT(SlotGetServerDataFinish()), Qt::DirectConnection);
}

void ZRReview::onDonShowTimeout()
{
    m_bShowDialog = true;
    m_timerDonShow.stop();
}

void ZRReview::SetCurrentLanguage(const QString &language)
{
    m_strLanguage = language;
    GetCurrentLanguage() = language;
    if (!m_bUseDefaultJudge || CheckShouldShowDialog())
        GetServerData();
}

void ZRReview::SetDeviceInfo(const QString &deviceInfo)
{
    m_strDeviceInfo = deviceInfo;
}

void ZRReview::SetUserEmail(const QString &email)
{
    m_strUserEmail = email.isEmpty() ? QStringLiteral("User") : email;
}

void ZRReview::SetDlgTitleText(QString title)
{
    m_strTitleText = std::move(title);
}

void ZRReview::SetDurationDonShow(qint64 milliseconds)
{
    m_bShowDialog = false;
    m_timerDonShow.start(clampToTimerRange(milliseconds));
}

void ZRReview::SetReviewSendTimeout(qint64 milliseconds)
{
    m_nSendTimeout = clampToTimerRange(milliseconds);
}

void ZRReview::SetShowDlgInterval(int days)
{
    m_nShowDlgInterval = days;
}

void ZRReview::SetShowCloseBtn(bool show)
{
    m_bShowCloseBtn = show;
}

void ZRReview::SetUseDefaultJudge(bool use)
{
    m_bUseDefaultJudge = use;
}

void ZRReview::SetPropertyData(int id, const QVariant &value)
{
    m_mapPropertyData.insert(id, value);
}

bool ZRReview::GetProductPID()
{
    QFile file(GetProductInfoPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        CLogger::PrintLogInfo(QStringLiteral("Read PID faield: productInfo.xml is not exists!"));
        return false;
    }
    QDomDocument document;
    QString error;
    const bool parsed = document.setContent(&file, false, &error);
    file.close();
    if (!parsed) {
        CLogger::PrintLogInfo(QStringLiteral("Read PID faield: error %1").arg(error));
        return false;
    }
    QString text = document.documentElement().firstChildElement(QStringLiteral("ZR_PID")).text();
    text.remove(QLatin1Char('p'), Qt::CaseSensitive);
    m_nPID = text.toInt(nullptr, 10);
    return true;
}

// --- Display decision, download and submission --------------------------

bool ZRReview::CheckShouldShowDialog()
{
    return true;
}

bool ZRReview::CanDisplay()
{
    return m_bGetDataSuccess && !m_stListInfo.isEmpty();
}

void ZRReview::GetServerData()
{
    m_bGetDataSuccess = false;
    GetProductPID();
}

void ZRReview::SlotGetServerDataFinish()
{
    CLogger::PrintLogInfo(QStringLiteral("ZRReview load data finish: %1").arg(m_bGetDataSuccess ? 1 : 0));
}

void ZRReview::onSubmitInfo()
{
}

void ZRReview::SubmitDataToServer(const QString &json)
{
    Q_UNUSED(json)
}

// --- The dialog ----------------------------------------------------------

void ZRReview::ShowUI(QWidget *parent)
{
    Q_UNUSED(parent)
}
