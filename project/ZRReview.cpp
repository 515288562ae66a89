#include "ZRReview.h"

#include "CommonData/CLogger.h"
#include "CommonData/Clock.h"
#include "CommonData/ReviewConstants.h"
#include "CommonData/CurrentLanguage.h"
#include "CommonData/InstallPaths.h"
#include "CommonData/LogExcerpt.h"
#include "CommonData/ReviewState.h"
#include "CommonData/SubmitInfo.h"
#include "service/CCommunication.h"
#include "service/Outbox.h"
#include "service/ServiceAddress.h"
#include "service/TlsTrust.h"
#include "ui/CReviewDialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMetaEnum>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QXmlStreamReader>

#include <limits>
#include <memory>

using namespace zr_review;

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

// More than the largest questionnaire the question limits allow, encoded.
constexpr qint64 kMaxConfigurationReplyBytes = qint64 { 8 } * 1024 * 1024;
// The submission's answer is never read; anything longer is not a service's.
constexpr qint64 kMaxSubmissionReplyBytes = qint64 { 64 } * 1024;

// Without an explicit encoding Qt asks for gzip and inflates the answer
// unasked, so a small compressed body can grow past any bound in memory.
QNetworkRequest identityRequest(const QString &address)
{
    QNetworkRequest request(QUrl(address, QUrl::TolerantMode));
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    zr_review::ApplyTrustedAuthorities(request);
    return request;
}

// Aborts the reply, with a log line, as soon as its announced or received
// body passes the limit; the abort ends it like any cancelled request.
void limitReplySize(QNetworkReply *reply, qint64 limit, const QString &what)
{
    const auto cut = [reply, limit, what] {
        if (reply->isFinished())
            return;
        CLogger::PrintLogInfo(
            QStringLiteral("ZRReview %1 reply is longer than %2 bytes: aborted").arg(what, QString::number(limit)));
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, cut] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > limit)
            cut();
    });
    // Nothing is read before the end, so what is buffered is all received;
    // readyRead comes with every piece, unlike the throttled downloadProgress.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, limit, cut] {
        if (reply->bytesAvailable() > limit)
            cut();
    });
}

// An installer's product file is a few hundred bytes; a bigger one is not
// one, and would otherwise be read whole on the GUI thread.
constexpr qint64 kMaxProductInfoBytes = qint64 { 64 } * 1024;

// The last read of the product file, by the file's identity.
struct ProductIdRead {
    QString path;
    qint64 size = -1;
    QDateTime modified;
    int pid = -1;
    QString error;
};

ProductIdRead &productIdCache()
{
    static ProductIdRead read;
    return read;
}

// The id under the root's first ZR_PID child, read as a stream (the whole
// document is still checked to be well formed). Returns the reason when
// there is no usable id: a positive number after the leading letters "p".
QString readProductId(QFile &file, int &pid)
{
    if (file.size() > kMaxProductInfoBytes)
        return QStringLiteral("file of %1 bytes, more than %2").arg(file.size()).arg(kMaxProductInfoBytes);
    QXmlStreamReader reader(&file);
    reader.setNamespaceProcessing(false);
    QString text;
    bool found = false;
    if (reader.readNextStartElement()) {
        while (reader.readNextStartElement()) {
            if (!found && reader.name() == QLatin1String("ZR_PID")) {
                found = true;
                text = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            } else {
                reader.skipCurrentElement();
            }
        }
    }
    while (!reader.atEnd() && !reader.hasError())
        reader.readNext();
    // The parser's message can quote the file's own text.
    if (reader.hasError())
        return LogExcerpt(reader.errorString());
    // The product's letters lead the number (p1234); a "p" further in makes
    // the text no number, rather than p1p2p3 the id 123.
    QString number = text.trimmed();
    int prefix = 0;
    while (prefix < number.size() && number.at(prefix) == QLatin1Char('p'))
        ++prefix;
    number.remove(0, prefix);
    bool ok = false;
    const int value = number.toInt(&ok, 10);
    // An empty, negative or overflowing id would go out as pid=0 or pid=-5
    // and match no product.
    if (!ok || value <= 0)
        return QStringLiteral("invalid product id \"%1\"").arg(LogExcerpt(number));
    pid = value;
    return QString();
}

// Whether the service took a submission. A status of 0 means the answer was
// not HTTP at all.
bool isSuccessStatus(int status)
{
    return status >= 200 && status < 300;
}

// The post of one submission document. With a key (the same on every post
// of one submission) a service can store a repeat of it once.
QNetworkRequest submissionRequest(const QByteArray &idempotencyKey)
{
    QNetworkRequest request = identityRequest(GetServiceBaseUrl() + QStringLiteral("/v2/submitFeedbackEva"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // A redirected POST would carry the answers to wherever the answer points
    // (another host, a plain-HTTP address), or turn into a GET that loses them;
    // the address is the only one the answers go to, whatever Qt's default.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!idempotencyKey.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Idempotency-Key"), idempotencyKey);
    return request;
}

// One pass over the kept documents, by the process that claimed it; the
// claim ends with the pass, or with the controller.
class ResendPass : public QObject {
public:
    ResendPass(QObject *parent, std::unique_ptr<QLockFile> claim, int timeoutMs)
        : QObject(parent)
        , m_claim(std::move(claim))
        , m_entries(zr_review::Outbox::Load())
        , m_timeoutMs(timeoutMs)
    {
    }

    // Posts the kept documents one after the other, each once, from the
    // event loop: the GUI thread never waits on them. A document the service
    // takes with a 2xx status leaves the outbox; any other outcome keeps it
    // for the next start.
    void postNext()
    {
        if (m_entries.isEmpty()) {
            deleteLater();
            return;
        }
        const zr_review::Outbox::Entry entry = m_entries.takeFirst();
        const QString created = entry.created.toString(Qt::ISODate);
        CLogger::PrintLogInfo(QStringLiteral("ZRReview outbox: posting unsent feedback of %1").arg(created));
        const QNetworkRequest request = submissionRequest(entry.key);
        auto *manager = new QNetworkAccessManager(this);
        QNetworkReply *reply = manager->post(request, entry.document);
        limitReplySize(reply, kMaxSubmissionReplyBytes, QStringLiteral("submission"));
        zr_review::RecordTlsErrors(reply);
        auto *timeout = new QTimer(reply);
        timeout->setSingleShot(true);
        QObject::connect(timeout, &QTimer::timeout, reply, &QNetworkReply::abort);
        timeout->start(m_timeoutMs);
        QObject::connect(reply, &QNetworkReply::finished, this, [this, manager, reply, key = entry.key, created] {
            manager->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (reply->error() == QNetworkReply::NoError && isSuccessStatus(status)) {
                zr_review::Outbox::Remove(key);
                CLogger::PrintLogInfo(QStringLiteral("ZRReview outbox: feedback of %1 sent (status %2), removed")
                                          .arg(created)
                                          .arg(status));
            } else {
                CLogger::PrintLogInfo(
                    QStringLiteral("ZRReview outbox: feedback of %1 not sent (error %2, status %3), kept")
                        .arg(created)
                        .arg(static_cast<int>(reply->error()))
                        .arg(status));
                const QString tls = zr_review::TlsFailureReason(reply);
                if (!tls.isEmpty())
                    CLogger::PrintLogInfo(QStringLiteral("ZRReview outbox: TLS: %1").arg(tls));
            }
            postNext();
        });
    }

private:
    std::unique_ptr<QLockFile> m_claim;
    QVector<zr_review::Outbox::Entry> m_entries;
    int m_timeoutMs = 0;
};

// Claims the pass, so that no other host process over the same folder posts
// the same documents, and starts it.
void startResend(QObject *context, int timeoutMs)
{
    // The claim outlives a pass that runs to its end: every entry waits at
    // most the timeout.
    const qint64 passMs = qint64 { zr_review::Outbox::kMaxEntries } * timeoutMs + 60000;
    std::unique_ptr<QLockFile> claim = zr_review::Outbox::ClaimSending(clampToTimerRange(passMs));
    if (!claim) {
        CLogger::PrintLogInfo(
            QStringLiteral("ZRReview outbox: another host process is sending the unsent feedback, left to it"));
        return;
    }
    (new ResendPass(context, std::move(claim), timeoutMs))->postNext();
}

} // namespace

ZRReview::ZRReview()
    : m_strLanguage(QStringLiteral("English"))
    , m_strTitleText(QStringLiteral("Review"))
    , m_strUserEmail(QString(kAnonymousAccount))
{
    InitConnect();
    // A host that ends its event loop right after the dialog would otherwise
    // cut the report of how it ended.
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &ZRReview::FinishReviewEvents);
}

ZRReview::~ZRReview() = default;

void ZRReview::InitData() { }

void ZRReview::InitConnect()
{
    connect(&m_timerDonShow, &QTimer::timeout, this, &ZRReview::onDonShowTimeout);
    connect(this, &ZRReview::SignalGetServerDataFinish, this, &ZRReview::SlotGetServerDataFinish, Qt::DirectConnection);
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
    // A request waiting for a questionnaire now waits for this language's.
    if (!m_bUseDefaultJudge || m_bReviewRequested || CheckShouldShowDialog())
        GetServerData();
    else
        TellDownloadEndedLater();
}

void ZRReview::TellDownloadEndedLater()
{
    // From the event loop, as a reply's end would be, so that every
    // SetCurrentLanguage is answered once; a download started meanwhile
    // tells its own end.
    QTimer::singleShot(0, this, [this] {
        if (m_pDownloadReply.isNull())
            OnDownloadEnded();
    });
}

void ZRReview::SetDeviceInfo(const QString &deviceInfo)
{
    m_strDeviceInfo = deviceInfo;
}

void ZRReview::SetUserEmail(const QString &email)
{
    m_strUserEmail = email.isEmpty() ? QString(kAnonymousAccount) : email;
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

void ZRReview::SetKeepUnsentFeedback(bool keep)
{
    m_bKeepUnsentFeedback = keep;
    // What an earlier run could not send goes out once per process, from the
    // event loop, so after the host's own set-up calls that follow InitData.
    if (keep && !m_bOutboxResent) {
        m_bOutboxResent = true;
        const int timeoutMs = clampToTimerRange(m_nSendTimeout);
        QTimer::singleShot(0, this, [this, timeoutMs] { startResend(this, timeoutMs); });
    }
}

void ZRReview::SetReportReviewOutcome(bool report)
{
    m_bReportOutcome = report;
}

void ZRReview::SetPropertyData(int id, const QVariant &value)
{
    m_mapPropertyData.insert(id, value);
}

void ZRReview::SetProductId(int productId)
{
    if (productId <= 0) {
        CLogger::PrintLogInfo(QStringLiteral("SetProductId refused: %1 is not a positive product id").arg(productId));
        return;
    }
    m_nHostPID = productId;
}

bool ZRReview::GetProductPID()
{
    if (m_nHostPID > 0) {
        m_nPID = m_nHostPID;
        return true;
    }
    QFile file(GetProductInfoPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        CLogger::PrintLogInfo(QStringLiteral("Read PID faield: productInfo.xml is not exists!"));
        return false;
    }
    // The installer writes the file once; it is parsed again only when it
    // was replaced, not on every language change.
    const QFileInfo info(file);
    ProductIdRead &cache = productIdCache();
    if (cache.path != info.absoluteFilePath() || cache.size != info.size() || cache.modified != info.lastModified()) {
        cache.path = info.absoluteFilePath();
        cache.size = info.size();
        cache.modified = info.lastModified();
        cache.pid = -1;
        cache.error = readProductId(file, cache.pid);
    }
    file.close();
    if (!cache.error.isEmpty()) {
        CLogger::PrintLogInfo(QStringLiteral("Read PID faield: error %1").arg(cache.error));
        return false;
    }
    m_nPID = cache.pid;
    return true;
}

void ZRReview::ForgetProductId()
{
    productIdCache() = ProductIdRead();
}

// --- Display decision, download and submission --------------------------

bool ZRReview::CheckShouldShowDialog(bool log)
{
    const QVariantMap state = ReadReviewState();
    const bool alreadySubmit = state.value(QString(state_file::kAlreadySubmit), false).toBool();
    const QString submittedVersion = state.value(QString(state_file::kCurrentVersion)).toString();
    const QString hostVersion = GetProductVersion(QCoreApplication::applicationFilePath());
    if (alreadySubmit)
        return submittedVersion != hostVersion;

    const QString lastShowText = state.value(QString(state_file::kLastShowDateTime)).toString();
    const QDateTime lastShow = QDateTime::fromString(lastShowText, Qt::ISODate);
    const QDateTime now = GetCurrentDateTime();
    if (log)
        CLogger::PrintLogInfo(QStringLiteral("LastShowDateTime: %1, currentDateTime: %2, showDlgInterval: %3")
                                  .arg(lastShow.toString(), now.toString(), QString::number(m_nShowDlgInterval)));

    // Qt turns an invalid date plus days into a valid date in the year -4714,
    // which a large interval can push past today; never shown must pass
    // whatever the interval.
    if (!lastShow.isValid())
        return true;

    QDateTime shownAt = lastShow;
    if (lastShow > now) {
        // The clock was set back, or the file came from another machine. Take
        // the showing as happening now and remember that, so the wait runs
        // one interval from here instead of until a date that may be years
        // away.
        shownAt = now;
        WriteReviewState({ { QString(state_file::kLastShowDateTime), now.toString(Qt::ISODate) } });
    }
    return shownAt.addDays(m_nShowDlgInterval) < now;
}

bool ZRReview::CanDisplay()
{
    // One read of the state file serves the answer and its log line.
    const bool shouldShow = CheckShouldShowDialog();
    bool answer = m_bGetDataSuccess && !m_stListInfo.isEmpty();
    if (m_bUseDefaultJudge && answer)
        answer = shouldShow && m_bShowDialog;

    CLogger::PrintLogInfo(QStringLiteral(
        "CanDisplay CheckShouldShowDialog: %1, m_bShowDialog: %2, m_bGetDataSuccess: %3, m_stListInfo count: %4")
                              .arg(shouldShow ? 1 : 0)
                              .arg(m_bShowDialog ? 1 : 0)
                              .arg(m_bGetDataSuccess ? 1 : 0)
                              .arg(m_stListInfo.size()));
    return answer;
}

void ZRReview::GetServerData()
{
    // The newer language supersedes a download still running for an older
    // one; its reply would otherwise win whenever it came later.
    if (!m_pDownloadReply.isNull()) {
        QNetworkReply *older = m_pDownloadReply.data();
        m_pDownloadReply.clear();
        older->abort();
    }
    m_bGetDataSuccess = false;
    if (!GetProductPID()) {
        TellDownloadEndedLater();
        return;
    }

    // The language is encoded completely, "+", "&", "=", "#" and "%" included,
    // so that any name reaches the service as one value. The host's version
    // lets the service ask only the versions a questionnaire is meant for.
    const QString address = GetServiceBaseUrl()
        + QStringLiteral("/v2/getFeedbackConfig?pid=%1&sys_type=%2&lang=%3&version=%4")
              .arg(m_nPID)
              .arg(1)
              .arg(QString::fromLatin1(QUrl::toPercentEncoding(m_strLanguage)),
                  QString::fromLatin1(
                      QUrl::toPercentEncoding(GetProductVersion(QCoreApplication::applicationFilePath()))));
    auto *manager = new QNetworkAccessManager;
    QNetworkReply *reply = manager->get(identityRequest(address));
    limitReplySize(reply, kMaxConfigurationReplyBytes, QStringLiteral("configuration"));
    zr_review::RecordTlsErrors(reply);
    // A service that accepts the request and then stays silent, or trickles,
    // would otherwise keep the download, and CanDisplay, open for ever. The
    // timer is the reply's child, so it goes with it.
    auto *timeout = new QTimer(reply);
    timeout->setSingleShot(true);
    const int timeoutMs = qMax(m_nDownloadTimeout, clampToTimerRange(m_nSendTimeout));
    connect(timeout, &QTimer::timeout, reply, [reply, timeoutMs] {
        CLogger::PrintLogInfo(QStringLiteral("ZRReview load data timed out after %1 ms").arg(timeoutMs));
        reply->abort();
    });
    timeout->start(timeoutMs);
    m_pDownloadReply = reply;
    const QString language = m_strLanguage;
    connect(reply, &QNetworkReply::finished, this, [this, manager, reply, language]() {
        manager->deleteLater();
        reply->deleteLater();
        // A reply for another language than the current one (superseded, or
        // the language changed without a new download) changes nothing.
        const bool current = reply == m_pDownloadReply.data();
        if (!current || language != m_strLanguage) {
            CLogger::PrintLogInfo(QStringLiteral("ZRReview load data superseded: %1").arg(LogExcerpt(language)));
        } else {
            m_pDownloadReply.clear();
            HandleServerDataReply(reply);
            if (m_bGetDataSuccess)
                m_strListLanguage = language;
        }
        Q_EMIT SignalGetServerDataFinish();
        // A superseded download leaves the telling to the one that replaced it.
        if (current) {
            m_pDownloadReply.clear();
            OnDownloadEnded();
        }
    });
}

void ZRReview::HandleServerDataReply(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        CLogger::PrintLogInfo(
            QStringLiteral("ZRReview load data failed : errot %1").arg(static_cast<int>(reply->error())));
        const QString tls = zr_review::TlsFailureReason(reply);
        if (!tls.isEmpty())
            CLogger::PrintLogInfo(QStringLiteral("ZRReview load data failed : TLS: %1").arg(tls));
        m_bGetDataSuccess = false;
        return;
    }

    HandleServerDataBody(reply->readAll());
}

void ZRReview::HandleServerDataBody(const QByteArray &body)
{
    // A plainly well-formed questionnaire is read straight into questions;
    // anything else goes through the document, which judges and logs it.
    QVector<QuestionInfo> plain;
    if (zr_review::CCommunication::ReadPlainQuestionReply(plain, body)) {
        const QString exceeded = zr_review::CCommunication::CheckQuestionLimits(plain);
        if (!exceeded.isEmpty()) {
            CLogger::PrintLogInfo(QStringLiteral("ZRReview questionnaire refused: %1").arg(exceeded));
            m_bGetDataSuccess = false;
            return;
        }
        m_stListInfo = plain;
        m_bGetDataSuccess = true;
        return;
    }

    // One parse: the questions are read from the same document.
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        CLogger::PrintLogInfo(
            QStringLiteral("ZRReview load data to json : errot %1").arg(static_cast<int>(parseError.error)));
        m_bGetDataSuccess = false;
        return;
    }

    const QJsonObject root = document.object();
    if (root.value(QLatin1String("code")).toInt(0) == 1) {
        const QJsonArray data = root.value(QLatin1String("data")).toArray();
        QVector<QuestionInfo> list;
        // Refused like a malformed reply: a dialog never shows what it could
        // not show whole, or what the service would not accept back.
        QString exceeded = zr_review::CCommunication::CheckQuestionCount(data.size());
        if (exceeded.isEmpty()) {
            zr_review::CCommunication::ParseQuestionList(list, data);
            exceeded = zr_review::CCommunication::CheckQuestionLimits(list);
        }
        if (!exceeded.isEmpty()) {
            CLogger::PrintLogInfo(QStringLiteral("ZRReview questionnaire refused: %1").arg(exceeded));
            m_bGetDataSuccess = false;
            return;
        }
        m_stListInfo = list;
        m_bGetDataSuccess = true;
        return;
    }

    CLogger::PrintLogInfo(QStringLiteral("ZRReview read Json failed: %1")
                              .arg(LogExcerpt(root.value(QLatin1String("message")).toString())));
    m_bGetDataSuccess = false;
}

void ZRReview::SlotGetServerDataFinish()
{
    CLogger::PrintLogInfo(QStringLiteral("ZRReview load data finish: %1").arg(m_bGetDataSuccess ? 1 : 0));
}

void ZRReview::OnDownloadEnded()
{
    // CanDisplay's answer, quietly (the host asks CanDisplay itself when it
    // wants the log line), and the show test only when it counts.
    bool canDisplay = m_bGetDataSuccess && !m_stListInfo.isEmpty();
    if (canDisplay && m_bUseDefaultJudge)
        canDisplay = m_bShowDialog && CheckShouldShowDialog(false);
    Q_EMIT SignalDownloadFinished(canDisplay);
    // From the event loop: the dialog's modal loop must not run inside the
    // reply's handler, nor inside a host slot of the signal above.
    if (m_bReviewRequested)
        QTimer::singleShot(0, this, &ZRReview::ShowRequestedReview);
}

void ZRReview::onSubmitInfo()
{
    if (m_pDialog.isNull())
        return;

    SubmitInfo info;
    // The dialog's part, the score and one answer per row, comes first.
    m_pDialog->FillSubmitInfo(info);
    PostSubmitInfo(info);
}

void ZRReview::PostSubmitInfo(SubmitInfo info)
{
    FillControllerSubmitInfo(info);
    QString json;
    zr_review::CCommunication::BuildSubmitJson(json, info);
    SubmitDataToServer(json);
}

void ZRReview::FillControllerSubmitInfo(SubmitInfo &info) const
{
    info.pid = m_nPID;
    info.sys_type = 1;
    info.account = m_strUserEmail;
    info.other = m_mapPropertyData.value(property_id::OtherInfo).toString().left(200);
    info.device = m_strDeviceInfo;
    info.lang = m_strLanguage;
    if (m_mapPropertyData.contains(property_id::VersionText))
        info.version = m_mapPropertyData.value(property_id::VersionText).toString().left(100);
    else
        info.version = GetProductVersion(QCoreApplication::applicationFilePath());
    info.vip_type = m_mapPropertyData.value(property_id::UserTier).toInt();
    if (m_strUserEmail == kAnonymousAccount)
        info.vip_type = 0;
}

void ZRReview::SubmitDataToServer(const QString &json)
{
    const QByteArray document = json.toUtf8();
    // Drawn once per submission: its later posts from the outbox carry it too.
    const QByteArray idempotencyKey = m_bKeepUnsentFeedback ? zr_review::Outbox::NewIdempotencyKey() : QByteArray();
    const QNetworkRequest request = submissionRequest(idempotencyKey);

    QEventLoop loop;
    QTimer timer;
    timer.setInterval(static_cast<int>(m_nSendTimeout));
    timer.setSingleShot(true);

    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.post(request, document);
    limitReplySize(reply, kMaxSubmissionReplyBytes, QStringLiteral("submission"));
    zr_review::RecordTlsErrors(reply);
    connect(&manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);

    timer.start();
    CLogger::PrintLogInfo(QStringLiteral("ZRReview start submit!"));
    // Qt reports the end of a reply from the event loop, never from post()
    // itself; the test only keeps a reply that is already over from waiting
    // the whole timeout.
    if (!reply->isFinished())
        loop.exec();

    if (!reply->isFinished())
        reply->abort();

    // Qt flags only 4xx and 5xx statuses as errors. A redirect (not followed)
    // or any other answer outside 2xx has not stored the document either.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool taken = reply->error() == QNetworkReply::NoError && isSuccessStatus(status);
    if (taken) {
        CLogger::PrintLogInfo(QStringLiteral("ZRReview submit success!"));
    } else if (reply->error() != QNetworkReply::NoError) {
        CLogger::PrintLogInfo(QStringLiteral("ZRReview submit failed: %1").arg(static_cast<int>(reply->error())));
        const QString tls = zr_review::TlsFailureReason(reply);
        if (!tls.isEmpty())
            CLogger::PrintLogInfo(QStringLiteral("ZRReview submit failed: TLS: %1").arg(tls));
    } else {
        CLogger::PrintLogInfo(QStringLiteral("ZRReview submit failed: HTTP status %1").arg(status));
    }

    if (taken)
        m_eSubmitOutcome = CReviewManager::ReviewOutcome::Submitted;
    else if (m_bKeepUnsentFeedback && zr_review::Outbox::Add(idempotencyKey, document))
        m_eSubmitOutcome = CReviewManager::ReviewOutcome::KeptForRetry;
    else
        m_eSubmitOutcome = CReviewManager::ReviewOutcome::Lost;
}

// --- The dialog ----------------------------------------------------------

void ZRReview::ShowUI(QWidget *parent)
{
    // A host timer can call in again from inside the dialog's own modal loop;
    // replacing the dialog then would destroy it under its running exec.
    if (m_bDialogOpen) {
        CLogger::PrintLogInfo(QStringLiteral("ShowUI: the review dialog is still open"));
        return;
    }

    if (m_bUseDefaultJudge && (!CheckShouldShowDialog() || !m_bShowDialog)) {
        CLogger::PrintLogInfo(QStringLiteral("CheckShouldShowDialog: %1, Timeout ShowDialog: %2")
                                  .arg(int(CheckShouldShowDialog()))
                                  .arg(int(m_bShowDialog)));
        return;
    }
    if (!m_bGetDataSuccess || m_stListInfo.isEmpty()) {
        CLogger::PrintLogInfo(
            QStringLiteral("GetDataSuccess: %1, Info count: %2").arg(int(m_bGetDataSuccess)).arg(m_stListInfo.size()));
        return;
    }
    RunDialog(parent);
}

void ZRReview::RequestReview(QWidget *parent)
{
    if (m_bDialogOpen) {
        CLogger::PrintLogInfo(QStringLiteral("RequestReview: the review dialog is still open"));
        return;
    }
    if (m_bReviewRequested) {
        CLogger::PrintLogInfo(QStringLiteral("RequestReview: an earlier request still waits for the questionnaire"));
        return;
    }
    m_bReviewRequested = true;
    m_bRequestHasParent = parent != nullptr;
    m_pRequestParent = parent;
    if (!m_pDownloadReply.isNull()) {
        CLogger::PrintLogInfo(QStringLiteral("RequestReview: waiting for the running download"));
        return;
    }
    // The start-up decision may have skipped the download, or a language set
    // later kept the questions of an earlier one.
    if (m_bGetDataSuccess && !m_stListInfo.isEmpty() && m_strListLanguage == m_strLanguage) {
        CLogger::PrintLogInfo(QStringLiteral("RequestReview: the questionnaire is at hand"));
        QTimer::singleShot(0, this, &ZRReview::ShowRequestedReview);
        return;
    }
    CLogger::PrintLogInfo(QStringLiteral("RequestReview: downloading the questionnaire"));
    GetServerData();
}

void ZRReview::ShowRequestedReview()
{
    // A download started since then serves the request when it ends.
    if (!m_bReviewRequested || !m_pDownloadReply.isNull())
        return;
    m_bReviewRequested = false;
    QWidget *parent = m_pRequestParent.data();
    m_pRequestParent.clear();
    // The dialog a host timer opened meanwhile answers the user already, and
    // tells its own outcome.
    if (m_bDialogOpen) {
        CLogger::PrintLogInfo(QStringLiteral("RequestReview: the review dialog is already open"));
        return;
    }
    if (m_bRequestHasParent && !parent) {
        CLogger::PrintLogInfo(QStringLiteral("RequestReview: not shown, the parent widget was destroyed"));
        Q_EMIT SignalReviewFinished(CReviewManager::ReviewOutcome::NotShown);
        return;
    }
    if (!m_bGetDataSuccess || m_stListInfo.isEmpty() || m_strListLanguage != m_strLanguage) {
        CLogger::PrintLogInfo(QStringLiteral("RequestReview: not shown, no questionnaire for %1 (GetDataSuccess: %2, "
                                             "Info count: %3)")
                                  .arg(LogExcerpt(m_strLanguage))
                                  .arg(int(m_bGetDataSuccess))
                                  .arg(m_stListInfo.size()));
        Q_EMIT SignalReviewFinished(CReviewManager::ReviewOutcome::NotShown);
        return;
    }
    RunDialog(parent);
}

void ZRReview::RunDialog(QWidget *parent)
{
    // The guarded pointer is already null when the host destroyed the
    // dialog together with its parent widget.
    delete m_pDialog.data();
    m_pDialog = new CReviewDialog(m_stListInfo, m_bShowCloseBtn, parent);
    connect(m_pDialog.data(), &CReviewDialog::signalSubmit, this, &ZRReview::onSubmitInfo, Qt::DirectConnection);
    m_pDialog->SetTitle(m_strTitleText);
    m_pDialog->SetLanguage(m_strLanguage);

    WriteReviewState({ { QString(state_file::kLastShowDateTime), GetCurrentDateTime().toString(Qt::ISODate) },
        { QString(state_file::kAlreadySubmit), false } });

    // Closing hides the dialog and its parent; were quitting on the last
    // closed window on meanwhile, a host that passed its main window would
    // end. The host's own value comes back afterwards, whatever it was.
    const bool hostQuitsOnLastWindow = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    // exec returns early, and m_pDialog turns null, when the host destroys
    // the parent, and the dialog with it, inside the modal loop.
    m_bDialogOpen = true;
    m_eSubmitOutcome = CReviewManager::ReviewOutcome::Closed;
    m_pDialog->exec();
    m_bDialogOpen = false;
    QApplication::setQuitOnLastWindowClosed(hostQuitsOnLastWindow);

    const CReviewManager::ReviewOutcome outcome = m_eSubmitOutcome;
    m_eSubmitOutcome = CReviewManager::ReviewOutcome::Closed;
    CLogger::PrintLogInfo(QStringLiteral("ZRReview review ended: %1")
                              .arg(QLatin1String(QMetaEnum::fromType<CReviewManager::ReviewOutcome>().valueToKey(
                                  static_cast<int>(outcome)))));
    if (m_bReportOutcome)
        PostReviewEvent(outcome);
    Q_EMIT SignalReviewFinished(outcome);
}

void ZRReview::PostReviewEvent(CReviewManager::ReviewOutcome outcome)
{
    // The user pressed Submit whatever became of the post: the rate counts
    // who answered, and the outbox may still deliver the answers.
    const bool submitted = outcome != CReviewManager::ReviewOutcome::Closed;
    SubmitInfo info;
    FillControllerSubmitInfo(info);
    // The fields a submission carries anyway, and no account, device or
    // other text: a showing tells nothing about who was asked.
    const QJsonObject event {
        { QStringLiteral("pid"), info.pid },
        { QStringLiteral("version"), info.version },
        { QStringLiteral("lang"), info.lang },
        { QStringLiteral("outcome"), submitted ? QStringLiteral("submitted") : QStringLiteral("closed") },
    };
    QNetworkRequest request = identityRequest(GetServiceBaseUrl() + QStringLiteral("/v2/reviewEvent"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    auto *manager = new QNetworkAccessManager(this);
    QNetworkReply *reply = manager->post(request, QJsonDocument(event).toJson(QJsonDocument::Compact));
    limitReplySize(reply, kMaxSubmissionReplyBytes, QStringLiteral("review event"));
    zr_review::RecordTlsErrors(reply);
    auto *timeout = new QTimer(reply);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, reply, &QNetworkReply::abort);
    timeout->start(clampToTimerRange(m_nSendTimeout));
    ++m_nEventsUnderWay;
    const QString what = submitted ? QStringLiteral("submitted") : QStringLiteral("closed");
    CLogger::PrintLogInfo(QStringLiteral("ZRReview review event: posting %1").arg(what));
    connect(reply, &QNetworkReply::finished, this, [this, manager, reply, what] {
        manager->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && isSuccessStatus(status)) {
            CLogger::PrintLogInfo(QStringLiteral("ZRReview review event: %1 sent (status %2)").arg(what).arg(status));
        } else {
            // Nothing is kept for later: a lost report only leaves the rate
            // a little short.
            CLogger::PrintLogInfo(QStringLiteral("ZRReview review event: %1 not sent (error %2, status %3)")
                                      .arg(what)
                                      .arg(static_cast<int>(reply->error()))
                                      .arg(status));
            const QString tls = zr_review::TlsFailureReason(reply);
            if (!tls.isEmpty())
                CLogger::PrintLogInfo(QStringLiteral("ZRReview review event: TLS: %1").arg(tls));
        }
        if (--m_nEventsUnderWay == 0 && m_pEventsLoop)
            m_pEventsLoop->quit();
    });
}

void ZRReview::FinishReviewEvents()
{
    if (m_nEventsUnderWay == 0 || m_pEventsLoop)
        return;
    CLogger::PrintLogInfo(
        QStringLiteral("ZRReview review event: the host quits, waiting for %1 under way").arg(m_nEventsUnderWay));
    // Each post aborts itself at the send timeout; the loop's own bound only
    // guards against a reply that never reports its end.
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(clampToTimerRange(m_nSendTimeout + 1000));
    m_pEventsLoop = &loop;
    loop.exec();
    m_pEventsLoop = nullptr;
}
