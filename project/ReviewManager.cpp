/*
 * Passes the host's calls on to a single ZRReview controller, held in a file-level pointer, and
 * relays that controller's two signals to the host. GetInstance builds the facade once, with its
 * resources, log and window sizes, and InitData then creates the controller. Until then the calls
 * that need it return without a log line or a signal. The data folder, the style sheet and the
 * certificate authorities work without a controller.
 */
#include "ReviewManager.h"

#include "ZRReview.h"
#include "CommonData/CLogger.h"
#include "CommonData/InstallPaths.h"
#include "CommonData/LogExcerpt.h"
#include "service/TlsTrust.h"
#include "ui/CWindowSizeManager.h"

#include <QDir>
#include <QFile>

namespace {

// The one controller, created by the first InitData and kept for the life of
// the process.
ZRReview *g_pReview = nullptr;

} // namespace

void CReviewManager::SetDataFolder(const QString &folder)
{
    if (RequestDataFolder(folder))
        return;
    CLogger::PrintLogInfo(
        QStringLiteral("SetDataFolder: %1 ignored, called after GetInstance; the library's files stay in %2")
            .arg(LogExcerpt(folder), QDir::toNativeSeparators(::GetDataFolder())));
}

QString CReviewManager::GetDataFolder()
{
    // The leading :: picks the free function; the bare name would find this member and recurse
    // without end.
    return QDir::toNativeSeparators(::GetDataFolder());
}

// A static library's resources are registered only when asked for. Outside
// the anonymous namespace: the macro declares the registration function in
// the enclosing one.
static void registerResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(zrreview);
        return true;
    }();
    Q_UNUSED(registered)
}

CReviewManager *CReviewManager::GetInstance()
{
    static CReviewManager instance;
    return &instance;
}

CReviewManager::CReviewManager()
{
    // Queued connections and QVariant need the type registered by name.
    qRegisterMetaType<CReviewManager::ReviewOutcome>("CReviewManager::ReviewOutcome");
    registerResources();
    CLogger::InitLogger();
    zr_review::CWindowSizeManager::GetInstance()->InitSizeMap();
}

QString CReviewManager::DefaultStyleSheet()
{
    // This static method may run before the constructor has registered the resources. The first
    // result is cached, so a failed open would leave the sheet empty for the whole process.
    registerResources();
    static const QString sheet = [] {
        QFile file(QStringLiteral(":/zrreview/default-look.qss"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    return sheet;
}

CReviewManager::~CReviewManager() = default;

void CReviewManager::InitData()
{
    // A repeated call keeps the controller and its settings, and does not connect the signals
    // twice, which would deliver each one twice.
    if (!g_pReview) {
        g_pReview = new ZRReview;
        connect(g_pReview, &ZRReview::SignalDownloadFinished, this, &CReviewManager::SignalDownloadFinished);
        connect(g_pReview, &ZRReview::SignalReviewFinished, this, &CReviewManager::SignalReviewFinished);
    }
    CLogger::PrintLogInfo(QStringLiteral("====================Review sys init finish!===================="));
}

void CReviewManager::SetCurrentLanguage(const QString &language)
{
    if (!g_pReview)
        return;
    // The show test, the product id and the download timeout are read during this call, so setters
    // that affect them must come first; changing them later starts no download.
    g_pReview->SetCurrentLanguage(language);
    CLogger::PrintLogInfo(QStringLiteral("SetCurrentLanguage: %1").arg(LogExcerpt(language)));
}

void CReviewManager::SetDeviceInfo(const QString &deviceInfo)
{
    if (!g_pReview)
        return;
    g_pReview->SetDeviceInfo(deviceInfo);
    CLogger::PrintLogInfo(QStringLiteral("SetDeviceInfo: %1").arg(LogExcerpt(deviceInfo)));
}

void CReviewManager::SetUserEmail(const QString &email)
{
    if (!g_pReview)
        return;
    g_pReview->SetUserEmail(email);
    CLogger::PrintLogInfo(QStringLiteral("SetUserEmail: %1").arg(LogExcerpt(email)));
}

void CReviewManager::SetTitleText(const QString &title)
{
    if (!g_pReview)
        return;
    g_pReview->SetDlgTitleText(title);
    CLogger::PrintLogInfo(QStringLiteral("SetTitleText: %1").arg(LogExcerpt(title)));
}

void CReviewManager::SetShowDlgInterval(int days)
{
    if (!g_pReview)
        return;
    // The wait must be exceeded, not just reached: with 7 days, a dialog shown on 1 March at 10:00
    // may return after 10:00 on 8 March.
    g_pReview->SetShowDlgInterval(days);
    CLogger::PrintLogInfo(QStringLiteral("SetShowDlgInterval: %1").arg(days));
}

void CReviewManager::SetDurationDonShow(qint64 milliseconds)
{
    if (!g_pReview)
        return;
    // The controller clamps this to 0..2147483647 ms, so 30 days (2592000000 ms) ends after about
    // 24.8 days. A new call restarts the period.
    g_pReview->SetDurationDonShow(milliseconds);
    CLogger::PrintLogInfo(QStringLiteral("SetDurationDonShow: %1").arg(milliseconds));
}

void CReviewManager::SetReviewTimeout(qint64 milliseconds)
{
    if (g_pReview)
        g_pReview->SetReviewSendTimeout(milliseconds);
}

void CReviewManager::SetShowCloseBtn(bool show)
{
    if (g_pReview)
        g_pReview->SetShowCloseBtn(show);
}

void CReviewManager::SetUseDefaultJudge(bool use)
{
    if (g_pReview)
        g_pReview->SetUseDefaultJudge(use);
}

void CReviewManager::SetPropertyData(int id, const QVariant &value)
{
    // A later value for the same id replaces the earlier one. Submissions cut the version text to
    // 100 characters and the free text to 200.
    if (g_pReview)
        g_pReview->SetPropertyData(id, value);
}

void CReviewManager::SetKeepUnsentFeedback(bool keep)
{
    if (!g_pReview)
        return;
    // The first true schedules the outbox's one resend of this process with the timeout set by
    // then, so SetReviewTimeout belongs before it.
    g_pReview->SetKeepUnsentFeedback(keep);
    CLogger::PrintLogInfo(QStringLiteral("SetKeepUnsentFeedback: %1").arg(keep ? 1 : 0));
}

void CReviewManager::SetReportReviewOutcome(bool report)
{
    if (!g_pReview)
        return;
    g_pReview->SetReportReviewOutcome(report);
    CLogger::PrintLogInfo(QStringLiteral("SetReportReviewOutcome: %1").arg(report ? 1 : 0));
}

int CReviewManager::AddCaCertificates(const QByteArray &pem)
{
    // Requests take the authorities when they are built, so ones added later do not reach a
    // download already running.
    const int added = zr_review::AddTrustedAuthorities(pem);
    if (added > 0)
        CLogger::PrintLogInfo(QStringLiteral("AddCaCertificates: %1 certificate authorities trusted").arg(added));
    else
        CLogger::PrintLogInfo(
            QStringLiteral("AddCaCertificates: no PEM certificate in %1 bytes, nothing trusted").arg(pem.size()));
    return added;
}

void CReviewManager::SetProductId(int productId)
{
    if (!g_pReview)
        return;
    // Submissions carry the id resolved at the last download, so a new id counts from the next
    // one.
    g_pReview->SetProductId(productId);
    CLogger::PrintLogInfo(QStringLiteral("SetProductId: %1").arg(productId));
}

bool CReviewManager::CanDisplay() const
{
    return g_pReview && g_pReview->CanDisplay();
}

void CReviewManager::ShowReviewDialog(QWidget *parent)
{
    // If the controller declines to show the dialog, it emits no SignalReviewFinished.
    if (g_pReview)
        g_pReview->ShowUI(parent);
}

void CReviewManager::RequestReview(QWidget *parent)
{
    if (g_pReview)
        g_pReview->RequestReview(parent);
}
