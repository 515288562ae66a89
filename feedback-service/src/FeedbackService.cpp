/*
 * Routes HTTP requests, checks the access token and builds the answers. handle() either fills the
 * response and returns true, or returns false and the answer comes through `later`, from a worker
 * job, the store's queue or the readiness check. Management and results routes pass authorize()
 * before they touch data; the probes, the questionnaire lookup, submissions and review events need
 * no token. Requests share the store, the worker pool and the questionnaire cache, and publishing
 * or withdrawing tells the cache before the answer goes out. refuse() and answered() feed the
 * metrics, and answered() writes the request log.
 */
#include "FeedbackService.h"

#include "EditorPage.h"
#include "ExportStream.h"
#include "Metrics.h"
#include "PublicationRequest.h"
#include "QuestionnaireAdmin.h"
#include "QuestionnaireCache.h"
#include "QuestionnaireRules.h"
#include "ReadinessCheck.h"
#include "ResultsFilter.h"
#include "ResultsPage.h"
#include "ResultsReport.h"
#include "ReviewEvent.h"
#include "Submission.h"
#include "StrictJson.h"
#include "SubmissionStore.h"
#include "Targeting.h"
#include "WorkerPool.h"
#include "http/HttpMessage.h"
#include "store/Migrations.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>

namespace {

const QByteArray kJson = QByteArrayLiteral("application/json; charset=utf-8");

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Every JSON answer, the public ones included, is only ever JSON: a browser
// led to one must not take it for a page or a script.
void replyJson(HttpResponse &response, int status, const QJsonObject &object)
{
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.status = status;
    response.setContent(QJsonDocument(object).toJson(QJsonDocument::Compact), kJson);
}

// Code 0 marks a failure in the body, apart from the status: handleConfig() sends it with status
// 200 for an unknown product. The confirmations built in this code carry code 1 instead.
void replyFailure(HttpResponse &response, int status, const QString &message)
{
    replyJson(response, status, QJsonObject { { QStringLiteral("code"), 0 }, { QStringLiteral("message"), message } });
}

// The results hold e-mail addresses and free text: keep them out of caches
// and referrers, and let the page run nothing, even if an escape were missed.
void setPrivateHeaders(HttpResponse &response)
{
    // authorize() calls this before it checks anything, so a refusal carries these headers too. A
    // handler that needs another policy has to set it after authorize(), as handleEditorPage()
    // does.
    response.setHeader("Cache-Control", "no-store");
    response.setHeader("Referrer-Policy", "no-referrer");
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("Content-Security-Policy",
        "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; "
        "frame-ancestors 'none'");
}

// For the answers the server makes on its own (unknown path, oversized
// request line, ...), which would otherwise have an empty body.
QString statusText(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("bad request");
    case 404:
        return QStringLiteral("not found");
    case 405:
        return QStringLiteral("method not allowed");
    case 413:
        return QStringLiteral("request too large");
    case 414:
        return QStringLiteral("request target too long");
    case 431:
        return QStringLiteral("request header fields too large");
    default:
        return QStringLiteral("request failed with status %1").arg(status);
    }
}

bool isJsonMediaType(const QByteArray &contentType)
{
    // Parameters after the semicolon are cut off before the comparison: "Application/JSON;
    // charset=utf-8" counts as JSON, while "text/plain" or an empty value does not.
    const QString mediaType = QString::fromUtf8(contentType).section(QLatin1Char(';'), 0, 0).trimmed();
    return mediaType.compare(QStringLiteral("application/json"), Qt::CaseInsensitive) == 0;
}

// Keys are the client's own (a UUID, typically); anything printable fits,
// nothing that could forge a log line or bloat the index.
constexpr int kMaxIdempotencyKey = 200;

// The request's key, or false when it sent several that differ. The key is
// a singleton field: RFC 9110 (5.3) lets no sender repeat it, and a
// recipient that got it twice cannot know which one the client meant; a
// proxy on the way that keeps only the first or only the last would file
// the submission under another key than this service, and a retry would be
// stored twice. Copies of one value (a proxy that adds the header again)
// mean one key, as repeated equal Content-Length values do.
bool idempotencyKey(const HttpRequest &request, QByteArray *key)
{
    // Without the header *key stays as the caller set it, so handleSubmit() goes on with an empty
    // key. The values a, a give a; with a, b the function stops at b and *key still holds a, which
    // the caller must not use.
    bool seen = false;
    for (const auto &header : request.headers) {
        if (QByteArray::fromStdString(header.first).compare("Idempotency-Key", Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray value = QByteArray::fromStdString(header.second);
        if (seen && value != *key)
            return false;
        *key = value;
        seen = true;
    }
    return true;
}

// An empty key passes, since all_of() holds for an empty range; that is how a submission without
// the header gets through. The blank (0x20) and DEL (0x7f) are refused, and so is a byte above
// 0x7f, whether char is signed or not.
bool isValidIdempotencyKey(const QByteArray &key)
{
    if (key.size() > kMaxIdempotencyKey)
        return false;
    return std::all_of(key.begin(), key.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Decoded bytes as text, all of them: QString::fromUtf8(QByteArray) would
// stop at a decoded %00. Bytes that are not UTF-8 give an empty text,
// which no check takes for a name.
QString wholeText(const QByteArray &bytes)
{
    // The size is passed so that a zero byte does not end the text. Invalid bytes become
    // replacement characters, which encode to other bytes than came in: a lone 0xff turns into
    // U+FFFD and comes back as three bytes, so the comparison fails.
    const QString text = QString::fromUtf8(bytes.constData(), bytes.size());
    return text.toUtf8() == bytes ? text : QString();
}

// The product and language of /v2/questionnaires/<pid>/<lang>, or false.
bool questionnairePath(const QByteArray &path, int *pid, QString *language)
{
    // Exactly two parts are accepted: 12/English fits, 12/English/ splits into three. Nine digits
    // keep the number at 999999999 or below, which an int holds, so toInt() cannot overflow. A
    // language that is not UTF-8 still returns true, with an empty name.
    static const QByteArray prefix = "/v2/questionnaires/";
    if (!path.startsWith(prefix))
        return false;
    const QList<QByteArray> parts = path.mid(prefix.size()).split('/');
    if (parts.size() != 2 || parts.at(0).isEmpty() || parts.at(0).size() > 9 || parts.at(1).isEmpty())
        return false;
    if (!std::all_of(parts.at(0).begin(), parts.at(0).end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    *pid = parts.at(0).toInt();
    *language = wholeText(parts.at(1));
    return true;
}

// The product of /v2/questionnaires/<pid>, or false.
bool productPath(const QByteArray &path, int *pid)
{
    // The digits-only check also refuses a slash, so no path fits both this and
    // questionnairePath(), and the order of the two PUT routes in handle() does not matter.
    static const QByteArray prefix = "/v2/questionnaires/";
    if (!path.startsWith(prefix))
        return false;
    const QByteArray number = path.mid(prefix.size());
    if (number.isEmpty() || number.size() > 9
        || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    *pid = number.toInt();
    return true;
}

} // namespace

// `store` and `workers` are kept as plain pointers, so they must outlive the service and the jobs
// it has queued.
FeedbackService::FeedbackService(
    SubmissionStore *store, WorkerPool *workers, const QuestionnaireFolder &questionnaires, const AccessToken &token)
    : m_store(store)
    , m_workers(workers)
    , m_questionnaires(questionnaires)
    , m_questionnaireCache(std::make_unique<QuestionnaireCache>(store, questionnaires))
    , m_token(token)
{
    // Migrated at the start, the schema can still be found behind: an
    // older copy of the database restored under a running service.
    SubmissionStore *checked = m_store;
    m_readiness = std::make_unique<ReadinessCheck>(
        [checked](QString *problem) {
            // A version below zero means that the database gave none, and counts as a database
            // error. An older schema makes the service not ready without counting as one, and a
            // newer schema is accepted: with latest() at 5, version 4 is not ready, 5 and 6 are.
            const int version = checked->schemaVersion();
            if (version < 0) {
                Metrics::instance().databaseError(Metrics::Operation::Readiness, true);
                *problem = QStringLiteral("the database does not answer");
                return false;
            }
            if (version < Migrations::latest()) {
                *problem = QStringLiteral("the schema is at version %1, not %2").arg(version).arg(Migrations::latest());
                return false;
            }
            return true;
        },
        [](bool ready, const QString &problem) {
            Metrics::instance().setReady(ready);
            if (ready)
                logEvent(LogLevel::Info, "readiness", QStringLiteral("%1 ready: the database answers").arg(now()));
            else
                logEvent(LogLevel::Warning, "readiness", QStringLiteral("%1 not ready: %2").arg(now(), problem));
        },
        std::chrono::milliseconds(2000), std::chrono::milliseconds(1000));
}

// Defaulted here, where the includes above give the full types of QuestionnaireCache and
// ReadinessCheck, which the unique_ptr members need in order to delete them.
FeedbackService::~FeedbackService() = default;

namespace {

QString &loggedSecret()
{
    static QString secret;
    return secret;
}

} // namespace

// Replaces the one secret that logEvent() hands to LogFormat::render(). The string is written and
// read without a lock, so this has to be called before other threads log.
void FeedbackService::maskInLog(const QByteArray &secret)
{
    loggedSecret() = QString::fromUtf8(secret);
}

// The line is rendered before the lock is taken, so the lock covers little more than the write.
// The mutex is one for the whole process and keeps the lines of two threads from mixing on stderr.
void FeedbackService::logEvent(LogLevel level, const char *event, const QString &line, const QJsonObject &fields)
{
    static std::mutex mutex;
    const QByteArray text = LogFormat::render(level, event, line, fields, loggedSecret());
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
    std::fflush(stderr);
}

// True means that `response` holds the answer; false means that `later` delivers it, perhaps after
// this call has returned. The first matching route wins, so a special path has to stand before a
// general one that would match it too.
bool FeedbackService::handle(const HttpRequest &request, HttpResponse &response, const HttpReply &later)
{
    static const char *const kMethods[] = { "GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH" };
    // A method outside the list is answered 400, whatever its path. A listed method on a path that
    // does not take it, such as POST on /v2/report, falls through to the 404 at the end.
    if (std::find(std::begin(kMethods), std::end(kMethods), request.method) == std::end(kMethods)) {
        replyFailure(response, 400, statusText(400));
        return true;
    }
    const bool get = request.method == "GET" || request.method == "HEAD";
    int pid = 0;
    QString language;
    // The helper refers to the parameters of handle() and is used up before it returns. The jobs
    // passed to it may run later, which is why they capture pid and language by value.
    const auto slow = [&](Work work) { return onWorker(request, response, later, std::move(work)); };
    // The probes answer without the token and without work on a worker:
    // a load balancer must hear of a live process even when every worker
    // waits on the database.
    if (get && request.path == "/healthz") {
        response.setHeader("Cache-Control", "no-store");
        replyJson(response, 200,
            QJsonObject { { QStringLiteral("code"), 1 }, { QStringLiteral("message"), QStringLiteral("serving") } });
        return true;
    }
    if (get && request.path == "/readyz")
        return handleReady(request, response, later);
    if (get && request.path == "/metrics") {
        handleMetrics(request, response);
        return true;
    }
    if (get && request.path == "/v2/getFeedbackConfig") {
        handleConfig(request, response);
        return true;
    }
    if (request.method == "POST" && request.path == "/v2/submitFeedbackEva")
        return handleSubmit(request, response, later);
    if (request.method == "POST" && request.path == "/v2/reviewEvent")
        return handleReviewEvent(request, response, later);
    if (get && request.path == "/")
        return slow([this](const HttpRequest &r, HttpResponse &a) { handleResultsPage(r, a); });
    if (get && request.path == "/v2/report")
        return slow([this](const HttpRequest &r, HttpResponse &a) { handleReport(r, a); });
    if (get && request.path == "/v2/export.csv")
        return slow([this](const HttpRequest &r, HttpResponse &a) { handleExport(r, a); });
    if (request.method == "POST" && request.path == "/v2/erasure")
        return slow([this](const HttpRequest &r, HttpResponse &a) { handleErasure(r, a); });
    if (request.method == "PUT" && productPath(request.path, &pid))
        return slow([this, pid](const HttpRequest &r, HttpResponse &a) { handlePublishAll(r, a, pid); });
    if (get && request.path == "/v2/questionnaires/limits") {
        if (authorize(request, response, true))
            QuestionnaireAdmin::handleLimits(request, response);
        return true;
    }
    // Must come before the general GET on a product and language below, which matches this path
    // too: 12/publications parses as product 12 with the language "publications".
    if (get && questionnairePath(request.path, &pid, &language) && language == QLatin1String("publications")) {
        return slow([this, pid](const HttpRequest &r, HttpResponse &a) {
            if (authorize(r, a, true))
                QuestionnaireAdmin(m_store, m_questionnaires).handlePublications(r, a, pid);
        });
    }
    if (request.method == "PUT" && questionnairePath(request.path, &pid, &language)) {
        return slow(
            [this, pid, language](const HttpRequest &r, HttpResponse &a) { handlePublish(r, a, pid, language); });
    }
    if (get && request.path == "/editor") {
        handleEditorPage(request, response);
        return true;
    }
    if (get && request.path == "/v2/questionnaires") {
        return slow([this](const HttpRequest &r, HttpResponse &a) {
            if (authorize(r, a, true))
                QuestionnaireAdmin(m_store, m_questionnaires).handleList(r, a);
        });
    }
    if ((get || request.method == "DELETE") && questionnairePath(request.path, &pid, &language)) {
        // The results page links here, so a read opens with its cookie; a
        // withdrawal changes what users are served and does not.
        return slow([this, get, pid, language](const HttpRequest &r, HttpResponse &a) {
            if (!authorize(r, a, get))
                return;
            const QuestionnaireAdmin admin(m_store, m_questionnaires);
            if (get) {
                admin.handleGet(r, a, pid, language);
                return;
            }
            admin.handleWithdraw(r, a, pid, language);
            // Read again before the answer goes out, so that whoever
            // withdrew is served the folder's file from then on; other
            // instances notice at their next look.
            if (a.status == 200)
                m_questionnaireCache->publicationsChanged();
        });
    }
    replyFailure(response, 404, statusText(404));
    return true;
}

// Runs `work` on the pool and delivers its answer through `later`. The result follows the rule of
// handle(), so callers return it as it is.
bool FeedbackService::onWorker(
    const HttpRequest &request, HttpResponse &response, const HttpReply &later, Work work) const
{
    // The caller's request and response may be gone when the job runs, so the job works on a copy
    // of the request and an answer of its own.
    auto copy = std::make_shared<const HttpRequest>(request);
    const bool queued = m_workers->post([copy, later, work = std::move(work)] {
        auto answer = std::make_shared<HttpResponse>();
        // An exception becomes a 500 here, since `later` must still be called for the client to
        // get an answer. The answer is replaced first, because the work may have set headers or a
        // body before it threw. The exception's text goes to the log alone.
        try {
            work(*copy, *answer);
        } catch (const std::exception &exception) {
            logEvent(LogLevel::Error, "internal_error",
                QStringLiteral("%1 internal error: %2").arg(now(), QString::fromLocal8Bit(exception.what())));
            *answer = HttpResponse();
            replyFailure(*answer, 500, QStringLiteral("internal error"));
        }
        later([answer](HttpResponse &out) { out = std::move(*answer); });
    });
    if (queued)
        return false;
    // No job was queued, so `later` is not called for this request and the refusal goes into
    // `response` at once.
    Metrics::instance().refused(Metrics::Refusal::WorkersBusy);
    response.setHeader("Retry-After", "1");
    replyFailure(response, 503, QStringLiteral("the service is busy; send the request again later"));
    return true;
}

void FeedbackService::refuse(const HttpRequest &request, int status, const QString &reason, HttpResponse &response)
{
    // Statuses without a case, such as 404 or 405, are answered below but not counted as refusals.
    // A 503 counts as ClientRequests here, while onWorker() counts its own as WorkersBusy, so the
    // two causes stay apart.
    switch (status) {
    case 400:
        Metrics::instance().refused(Metrics::Refusal::Malformed);
        break;
    case 413:
        Metrics::instance().refused(Metrics::Refusal::BodyLimit);
        break;
    case 414:
        Metrics::instance().refused(Metrics::Refusal::TargetLimit);
        break;
    case 431:
        Metrics::instance().refused(Metrics::Refusal::HeaderLimit);
        break;
    case 503:
        Metrics::instance().refused(Metrics::Refusal::ClientRequests);
        break;
    default:
        break;
    }
    // A submission or review event too large is refused as the other
    // unusable bodies are, naming the limit.
    if (status == 413 && request.method == "POST"
        && (request.path == "/v2/submitFeedbackEva" || request.path == "/v2/reviewEvent")) {
        // The client gets 400 although the refusal was counted under BodyLimit above; a body too
        // large for another route, such as /v2/erasure, is answered 413.
        replyFailure(response, 400, QStringLiteral("body is larger than %1 bytes").arg(kMaxBodySize));
        return;
    }
    replyFailure(response, status, reason.isEmpty() ? statusText(status) : reason);
}

// A request whose request line could not be read logs "-" in its place, which
// keeps the line's columns in place. The size is what the client took of
// the body; an answer cut off (the client stopped taking it, or its source
// failed) says so. A streamed answer comes here once, after its last piece
// or its cut, so its duration is the whole transfer's. The probes are
// counted but not logged: a load balancer asks every few seconds, and the
// readiness check logs its turns itself.
void FeedbackService::answered(const HttpRequest &request, const HttpResponse &response, const HttpSent &sent)
{
    // A zero clock value marks a request without a receive time and gives 0 seconds; measuring
    // from it would yield the whole time since the clock's epoch.
    const double seconds = request.received.time_since_epoch().count() == 0
        ? 0.0
        : std::chrono::duration<double>(std::chrono::steady_clock::now() - request.received).count();
    const Metrics::Route route = Metrics::route(request.path);
    Metrics::instance().request(route, response.status, seconds);
    if (route == Metrics::Route::Healthz || route == Metrics::Route::Readyz)
        return;
    const auto orDash = [](const QString &text) { return text.isEmpty() ? QStringLiteral("-") : text; };
    const QString client = orDash(QString::fromStdString(request.remoteAddress));
    const QString method = orDash(request.loggableMethod());
    const QString target = orDash(request.loggableTarget());
    const QString milliseconds = QString::number(seconds * 1000, 'f', 1);
    const QString id = orDash(QString::fromLatin1(request.requestId));
    // One call of arg() replaces the nine markers in a single pass; chained calls would also fill
    // in a %2 that came with the target. That form takes strings, hence the QString::number()
    // calls. %7 is empty for a complete answer.
    const QString line
        = QStringLiteral("%1 %2 \"%3 %4\" %5 %6%7 %8ms %9")
              .arg(now(), client, method, target, QString::number(response.status), QString::number(sent.bodyBytes),
                  sent.complete ? QString() : QStringLiteral(" incomplete"), milliseconds, id);
    if (LogFormat::style() == LogFormat::Style::Text) {
        logEvent(LogLevel::Info, "request", line);
        return;
    }
    // The path field ends before the question mark: /v2/report?pid=7 gives /v2/report, and a
    // target without a query is taken whole.
    const int question = target.indexOf(QLatin1Char('?'));
    // The duration is rounded to a tenth of a millisecond, as in the line: 0.01234 s times 10000
    // is 123.4, which rounds to 123 and gives 12.3.
    logEvent(LogLevel::Info, "request", line,
        QJsonObject { { QStringLiteral("client"), client }, { QStringLiteral("method"), method },
            { QStringLiteral("path"), question < 0 ? target : target.left(question) },
            { QStringLiteral("status"), response.status }, { QStringLiteral("bytes"), double(sent.bodyBytes) },
            { QStringLiteral("complete"), sent.complete },
            { QStringLiteral("duration_ms"), std::round(seconds * 10000) / 10 },
            { QStringLiteral("request_id"), id } });
}

bool FeedbackService::handleReady(const HttpRequest &, HttpResponse &, const HttpReply &later) const
{
    // The answer is built when ask() calls back, so the request and response of this call stay
    // unused. A 503 carries the problem that the check found as its message.
    m_readiness->ask([later](bool ready, const QString &problem) {
        later([ready, problem](HttpResponse &answer) {
            answer.setHeader("Cache-Control", "no-store");
            if (!ready)
                answer.setHeader("Retry-After", "5");
            replyJson(answer, ready ? 200 : 503,
                QJsonObject { { QStringLiteral("code"), ready ? 1 : 0 },
                    { QStringLiteral("message"), ready ? QStringLiteral("ready") : problem } });
        });
    });
    return false;
}

void FeedbackService::handleMetrics(const HttpRequest &request, HttpResponse &response) const
{
    // When authorize() returns false it has already written the refusal, here and in the handlers
    // below, so they just return.
    if (!authorize(request, response))
        return;
    response.setContent(Metrics::instance().render(), Metrics::contentType());
}

void FeedbackService::handleConfig(const HttpRequest &request, HttpResponse &response) const
{
    bool isNumber = false;
    const int pid = QString::fromUtf8(request.query.value("pid")).toInt(&isNumber);
    if (!isNumber) {
        replyFailure(response, 400, QStringLiteral("\"pid\" must be a product id"));
        return;
    }
    // A missing lang, an empty one and one that is not UTF-8 all end up as English, since
    // wholeText() gives an empty text for each.
    QString language = wholeText(request.query.value("lang"));
    if (language.isEmpty())
        language = QStringLiteral("English");

    // From memory; what changed is read again on a worker, at most once a
    // second, while the answers go on from what was read before.
    QuestionnaireCache *cache = m_questionnaireCache.get();
    // The job holds the plain cache pointer, so the pool must be done with its jobs before the
    // service is destroyed. This request does not wait for the refresh.
    if (cache->refreshDue())
        m_workers->post([cache] { cache->refresh(); });
    const QuestionnaireCache::Answer found = cache->answer(pid, language, wholeText(request.query.value("version")));
    switch (found.kind) {
    case QuestionnaireCache::Answer::Kind::Served:
        // The cache holds the reply as finished JSON bytes. They go out without replyJson(), so
        // the nosniff header that it would set is set here.
        response.setHeader("X-Content-Type-Options", "nosniff");
        response.status = 200;
        response.setContent(found.reply, kJson);
        return;
    case QuestionnaireCache::Answer::Kind::Unavailable:
        response.setHeader("Retry-After", "5");
        replyFailure(response, 503, QStringLiteral("the database is unavailable"));
        return;
    case QuestionnaireCache::Answer::Kind::UnknownProduct:
        // A well-formed answer, so that the library reads and logs the message.
        replyFailure(response, 200, QStringLiteral("no questionnaire for product %1").arg(pid));
        return;
    case QuestionnaireCache::Answer::Kind::Unreadable:
        logEvent(LogLevel::Error, "questionnaire_unreadable",
            QStringLiteral("%1 questionnaire unreadable: %2").arg(now(), found.problem));
        replyFailure(response, 500, QStringLiteral("the questionnaire of product %1 cannot be read").arg(pid));
        return;
    }
}

// The front has read the whole body, within kMaxBodySize whether its length
// was declared or it came chunked; a larger one never reaches this.
namespace {

void answerStored(const SubmissionStore::Result &stored, HttpResponse &response)
{
    // A repeated submission is answered like a first one, with 200, code 1 and an id, so a client
    // that sends again after a lost answer can take it as stored. The id goes out as a double,
    // which is exact up to 2^53.
    switch (stored.status) {
    case SubmissionStore::Status::Stored:
    case SubmissionStore::Status::Repeated:
        replyJson(response, 200,
            QJsonObject { { QStringLiteral("code"), 1 },
                { QStringLiteral("message"),
                    stored.status == SubmissionStore::Status::Stored ? QStringLiteral("stored")
                                                                     : QStringLiteral("stored before") },
                { QStringLiteral("id"), double(stored.id) } });
        return;
    case SubmissionStore::Status::KeyReused:
        replyFailure(response, 422, QStringLiteral("this Idempotency-Key came with another submission before"));
        return;
    case SubmissionStore::Status::Unavailable:
        Metrics::instance().databaseError(Metrics::Operation::Submission, true);
        FeedbackService::logEvent(LogLevel::Error, "database_error",
            QStringLiteral("%1 the database is unavailable: %2").arg(now(), stored.error));
        response.setHeader("Retry-After", "5");
        replyFailure(response, 503, QStringLiteral("the database is unavailable; send the submission again later"));
        return;
    // Both leave the switch for the 500 below. Conflict has an answer of its own in publish(),
    // where it becomes 409.
    case SubmissionStore::Status::Conflict:
    case SubmissionStore::Status::Failed:
        break;
    }
    Metrics::instance().databaseError(Metrics::Operation::Submission, false);
    FeedbackService::logEvent(LogLevel::Error, "database_error",
        QStringLiteral("%1 storing a submission failed: %2").arg(now(), stored.error));
    replyFailure(response, 500, QStringLiteral("the submission could not be stored"));
}

} // namespace

// The checks run on the calling thread and return true with a refusal; nothing reaches the store
// for a request that fails one of them.
bool FeedbackService::handleSubmit(const HttpRequest &request, HttpResponse &response, const HttpReply &later) const
{
    if (!isJsonMediaType(request.header("Content-Type"))) {
        replyFailure(response, 400, QStringLiteral("Content-Type must be application/json"));
        return true;
    }

    Submission submission;
    QString reason;
    // The stored copy of the document says what its parsed columns say.
    QByteArray stored;
    if (!Submission::parse(request.body, &submission, &reason, &stored)) {
        replyFailure(response, 400, reason);
        return true;
    }

    QByteArray key;
    if (!idempotencyKey(request, &key)) {
        replyFailure(
            response, 400, QStringLiteral("the request has several Idempotency-Key headers that differ; send one"));
        return true;
    }
    if (!isValidIdempotencyKey(key)) {
        replyFailure(response, 400,
            QStringLiteral("Idempotency-Key must be at most %1 printable ASCII characters").arg(kMaxIdempotencyKey));
        return true;
    }

    // The submission and its stored text are moved away and must not be used after this. The
    // callback holds copies, because this call's locals may be gone when the result comes. The
    // time is taken here, so waiting in the queue does not shift it.
    m_store->storeQueued(
        std::move(submission), std::move(stored), now(), key, [later](const SubmissionStore::Result &stored) {
            later([stored](HttpResponse &answer) { answerStored(stored, answer); });
        });
    return false;
}

bool FeedbackService::handleReviewEvent(
    const HttpRequest &request, HttpResponse &response, const HttpReply &later) const
{
    if (!isJsonMediaType(request.header("Content-Type"))) {
        replyFailure(response, 400, QStringLiteral("Content-Type must be application/json"));
        return true;
    }
    // Parsing happens before the job is queued, so a malformed event gets its 400 without taking a
    // place among the workers' jobs.
    ReviewEvent event;
    QString reason;
    if (!ReviewEvent::parse(request.body, &event, &reason)) {
        replyFailure(response, 400, reason);
        return true;
    }
    SubmissionStore *store = m_store;
    return onWorker(request, response, later, [store, event](const HttpRequest &, HttpResponse &answer) {
        // The day the service received it: the library sends no time, and a
        // host's clock may be anything.
        const QString day = QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
        QString error;
        bool unavailable = false;
        if (store->countReviewEvent(event, day, &error, &unavailable)) {
            replyJson(answer, 200,
                QJsonObject {
                    { QStringLiteral("code"), 1 }, { QStringLiteral("message"), QStringLiteral("counted") } });
            return;
        }
        Metrics::instance().databaseError(Metrics::Operation::ReviewEvent, unavailable);
        logEvent(LogLevel::Error, "database_error",
            QStringLiteral("%1 counting a review event failed: %2").arg(now(), error));
        if (unavailable) {
            answer.setHeader("Retry-After", "5");
            replyFailure(answer, 503, QStringLiteral("the database is unavailable"));
            return;
        }
        replyFailure(answer, 500, QStringLiteral("the review event could not be counted"));
    });
}

namespace {

// The cookie that holds the token for a browser once the results page has
// taken it out of the address.
const QByteArray kTokenCookie = "zrfeedback_token";

// Gives the decoded value of the first cookie called `name`, or an empty array. The name is
// compared with its equals sign, so for "a" the pair "ab=1" does not match. Decoding undoes the
// percent encoding that moveTokenToCookie() applies.
QByteArray cookieValue(const QByteArray &header, const QByteArray &name)
{
    for (const QByteArray &pair : header.split(';')) {
        const QByteArray trimmed = pair.trimmed();
        if (trimmed.startsWith(name + '='))
            return QueryString::decode(trimmed.mid(name.size() + 1), false);
    }
    return {};
}

} // namespace

// Returns true when the request carries the access token; otherwise `response` holds a 403 or 401
// and the caller must stop. `carried` may be null and is set on success only.
bool FeedbackService::authorize(
    const HttpRequest &request, HttpResponse &response, bool cookieAllowed, Credential *carried) const
{
    setPrivateHeaders(response);
    // Without a configured token nothing is compared: the routes stay shut with 403, even to a
    // request that brings a token.
    if (!m_token.isSet()) {
        replyFailure(response, 403,
            QStringLiteral("the results view is off: start the service with --token or ZRFEEDBACK_TOKEN to open it"));
        return false;
    }

    // The query token is read from the same parse that masks it in the log.
    QByteArray candidate;
    Credential credential = Credential::None;
    const QByteArray authorization = request.header("Authorization").trimmed();
    const int blank = authorization.indexOf(' ');
    const QByteArray cookies = request.header("Cookie");
    // One source is chosen, and a wrong token there is not made up for by another: a Bearer header
    // beats the query, and the query beats the cookie. Another scheme, such as Basic, falls
    // through. An empty token parameter still counts as the query's and hides the cookie.
    if (blank > 0 && authorization.left(blank).compare("Bearer", Qt::CaseInsensitive) == 0) {
        candidate = authorization.mid(blank + 1).trimmed();
        credential = Credential::Header;
    } else if (request.query.contains("token")) {
        candidate = request.query.value("token");
        credential = Credential::Query;
    } else if (cookieAllowed && !cookieValue(cookies, kTokenCookie).isEmpty()) {
        candidate = cookieValue(cookies, kTokenCookie);
        credential = Credential::Cookie;
    }

    if (m_token.matches(candidate)) {
        if (carried)
            *carried = credential;
        return true;
    }
    response.setHeader("WWW-Authenticate", "Bearer realm=\"zrfeedback results\"");
    replyFailure(response, 401,
        QStringLiteral("the results view needs the access token: send \"Authorization: Bearer <token>\" or, in a "
                       "browser, open the page once with ?token=<token>"));
    return false;
}

// Shared by the results page and the JSON report. False means that `response` already holds the
// refusal or failure. The token is checked before the filter is read, so a request without it gets
// no answer about its parameters.
bool FeedbackService::loadReport(const HttpRequest &request, HttpResponse &response, ResultsReport *report) const
{
    if (!authorize(request, response, true))
        return false;
    report->setTextPage(QString::fromUtf8(request.query.value("texts")).toInt());
    QString reason;
    if (!ResultsFilter::read(request.query, QDateTime::currentDateTimeUtc().date(), report, &reason)) {
        replyFailure(response, 400, reason);
        return false;
    }
    QString error;
    bool unavailable = false;
    if (!m_store->fillReport(report, &error, &unavailable)) {
        Metrics::instance().databaseError(Metrics::Operation::Report, unavailable);
        logEvent(
            LogLevel::Error, "database_error", QStringLiteral("%1 reading the results failed: %2").arg(now(), error));
        if (unavailable)
            response.setHeader("Retry-After", "5");
        replyFailure(response, unavailable ? 503 : 500,
            unavailable ? QStringLiteral("the database is unavailable")
                        : QStringLiteral("the results could not be read"));
        return false;
    }
    return true;
}

// Builds one entry per publication, with its languages as one text such as "English version 3,
// German version 2". `served` is the list that handleResultsPage() read just before; it decides
// what counts as serving. A failed listing is logged and does not stop the page.
std::vector<ResultsPage::PublicationRules> FeedbackService::publicationRules(
    const std::vector<QuestionnaireAdmin::Listed> &served) const
{
    std::vector<SubmissionStore::Publication> publications;
    QString error;
    if (!m_store->listPublications(-1, &publications, &error, nullptr))
        logLine(QStringLiteral("%1 listing the publications failed: %2").arg(now(), error));
    std::vector<ResultsPage::PublicationRules> rules;
    for (const SubmissionStore::Publication &publication : publications) {
        ResultsPage::PublicationRules entry;
        entry.pid = publication.pid;
        entry.publication = publication.publication;
        entry.publishedAt = publication.publishedAt;
        entry.rules = Targeting::fromStored(publication.targeting).describe();
        QStringList languages;
        // A publication is serving as long as one of its languages is still served at the version
        // it brought. If a later one replaced English 3 by English 4 and left German 2 alone, the
        // earlier one still serves. The source is checked too, so a match in the folder does not
        // count.
        for (const auto &version : publication.versions) {
            languages += QStringLiteral("%1 version %2").arg(version.first).arg(version.second);
            entry.serving = entry.serving
                || std::any_of(served.begin(), served.end(), [&](const QuestionnaireAdmin::Listed &listed) {
                       return listed.pid == publication.pid && listed.language == version.first
                           && listed.source == QLatin1String("database") && listed.version == version.second;
                   });
        }
        entry.languages = languages.join(QStringLiteral(", "));
        rules.push_back(entry);
    }
    return rules;
}

// True means that the redirect is in `response` and the caller must return. False covers a query
// without a token, a wrong token and a request authorized by its header; the caller then runs
// authorize() again, which decides afresh.
bool FeedbackService::moveTokenToCookie(const HttpRequest &request, HttpResponse &response) const
{
    // A token in the address ends up in the browser's history and in the
    // access logs of every proxy on the way: on first use it moves into a
    // cookie that only this site's own requests carry and no script reads,
    // and the browser is sent on to the same page without it.
    Credential carried = Credential::None;
    // `carried` must be the query, since the value moved below is the query's: next to a Bearer
    // header the query's token was not compared and must not become the cookie.
    if (!request.query.contains("token") || !authorize(request, response, false, &carried)
        || carried != Credential::Query)
        return false;
    // The other parameters are kept: /editor?token=abc&pid=7 leads to /editor?pid=7. Status 303
    // has the browser fetch the new address with GET.
    const QByteArray rest = request.query.without("token");
    response.status = 303;
    response.setHeader("Location", rest.isEmpty() ? request.path : request.path + '?' + rest);
    // The token is percent-encoded because a semicolon in it would end the cookie's value. Path=/
    // lets the cookie reach /v2/report and /v2/export.csv as well as the page that set it.
    response.setHeader("Set-Cookie",
        kTokenCookie + '=' + QUrl::toPercentEncoding(QString::fromUtf8(request.query.value("token")))
            + "; Path=/; HttpOnly; Secure; SameSite=Strict");
    response.setContent("see " + request.path + '\n', "text/plain; charset=utf-8");
    return true;
}

// The redirect comes before loadReport(), so a first visit with the token in the address reads
// nothing from the database.
void FeedbackService::handleResultsPage(const HttpRequest &request, HttpResponse &response) const
{
    if (moveTokenToCookie(request, response))
        return;
    ResultsReport report;
    if (!loadReport(request, response, &report))
        return;
    // The links to the questionnaires are a convenience: a page without
    // them still shows the results.
    std::vector<QuestionnaireAdmin::Listed> listed;
    QString error;
    if (!QuestionnaireAdmin(m_store, m_questionnaires).list(&listed, &error, nullptr))
        logLine(QStringLiteral("%1 listing the questionnaires failed: %2").arg(now(), error));
    std::vector<ResultsPage::QuestionnaireLink> links;
    for (const QuestionnaireAdmin::Listed &entry : listed)
        links.push_back({ entry.pid, entry.language, entry.source, entry.version });
    response.setContent(
        ResultsPage::render(report, now(), links, publicationRules(listed)), "text/html; charset=utf-8");
}

void FeedbackService::handleEditorPage(const HttpRequest &request, HttpResponse &response) const
{
    if (moveTokenToCookie(request, response) || !authorize(request, response, true))
        return;
    // Set after authorize(), which sets the stricter policy of the results view: under default-src
    // 'none' the editor's inline script would not run and its requests would be blocked.
    response.setHeader("Content-Security-Policy", EditorPage::contentSecurityPolicy());
    response.setContent(EditorPage::html(), "text/html; charset=utf-8");
}

void FeedbackService::handleReport(const HttpRequest &request, HttpResponse &response) const
{
    ResultsReport report;
    if (!loadReport(request, response, &report))
        return;
    QJsonObject object = report.toJson();
    object.insert(QStringLiteral("generated_at"), now());
    response.setContent(QJsonDocument(object).toJson(QJsonDocument::Indented), kJson);
}

void FeedbackService::handlePublish(
    const HttpRequest &request, HttpResponse &response, int pid, const QString &language) const
{
    if (!authorize(request, response))
        return;
    // The name "publications" is refused because GET on that path lists a product's publications,
    // so a questionnaire stored under it could not be read back there.
    if (!PublicationRequest::isLanguageName(language)) {
        replyFailure(response, 400,
            QStringLiteral("the language must be a plain name of at most %1 characters, not \"publications\"")
                .arg(Submission::kMaxLang));
        return;
    }
    PublicationRequest::Parsed parsed;
    QString reason;
    if (!PublicationRequest::parseOne(request.body, language, &parsed, &reason)) {
        replyFailure(response, 400, reason);
        return;
    }
    publish(request, response, pid, parsed, false);
}

void FeedbackService::handlePublishAll(const HttpRequest &request, HttpResponse &response, int pid) const
{
    if (!authorize(request, response))
        return;
    PublicationRequest::Parsed parsed;
    QString reason;
    QString language;
    // parseMany() can name the language that its refusal concerns; the answer then carries it as
    // "lang" next to the message.
    if (!PublicationRequest::parseMany(request.body, &parsed, &reason, &language)) {
        QJsonObject refusal { { QStringLiteral("code"), 0 }, { QStringLiteral("message"), reason } };
        if (!language.isEmpty())
            refusal.insert(QStringLiteral("lang"), language);
        replyJson(response, 400, refusal);
        return;
    }
    publish(request, response, pid, parsed, true);
}

// Stores the parsed languages as one publication with shared targeting, and answers with
// "versions" by language if `several` is set, otherwise with a single "version". The callers have
// checked the token; this does not check it again.
void FeedbackService::publish(const HttpRequest &request, HttpResponse &response, int pid,
    const PublicationRequest::Parsed &parsed, bool several) const
{
    std::vector<int> versions;
    const SubmissionStore::Result published
        = m_store->publishQuestionnaires(pid, parsed.languages, parsed.targeting.toStored(), now(), &versions);
    // A version per language is required, because the loop pairs the lists by index: for English
    // and German, versions 4 and 1 give English 4 and German 1.
    if (published.status == SubmissionStore::Status::Stored && versions.size() == parsed.languages.size()) {
        QJsonObject byLanguage;
        QStringList logged;
        for (std::size_t i = 0; i < versions.size(); ++i) {
            byLanguage.insert(parsed.languages[i].lang, versions[i]);
            logged += QStringLiteral("%1 version %2").arg(parsed.languages[i].lang).arg(versions[i]);
        }
        logEvent(LogLevel::Info, "published",
            QStringLiteral("%1 published questionnaire %2: publication %3, %4, for %5")
                .arg(now(), request.loggableTarget())
                .arg(published.id)
                .arg(logged.join(QStringLiteral(", ")), parsed.targeting.describe()));
        // Done before the answer goes out, as after a withdrawal, so that whoever published is
        // served the new version from then on.
        m_questionnaireCache->publicationsChanged();
        // The notice concerns a folder file in exactly this language. lookup() can come back with
        // another language than the one asked for, and this publication does not replace that
        // file, so the names are compared.
        for (const SubmissionStore::LanguageDocument &document : parsed.languages) {
            const QuestionnaireFolder::Lookup shadowed = m_questionnaires.lookup(pid, document.lang);
            if (shadowed.outcome != QuestionnaireFolder::Outcome::UnknownProduct && shadowed.language == document.lang)
                logEvent(LogLevel::Info, "published",
                    QStringLiteral(
                        "%1 questionnaire %2/%3 is now served from the database instead of the folder's file")
                        .arg(now())
                        .arg(pid)
                        .arg(document.lang));
        }
        QJsonObject answer { { QStringLiteral("code"), 1 }, { QStringLiteral("message"), QStringLiteral("published") },
            { QStringLiteral("publication"), double(published.id) } };
        if (several)
            answer.insert(QStringLiteral("versions"), byLanguage);
        else
            answer.insert(QStringLiteral("version"), versions.front());
        replyJson(response, 200, answer);
        return;
    }
    // What reaches this point is treated as a failure. A conflict is counted and logged here too,
    // as an error other than an outage, before it gets its 409.
    Metrics::instance().databaseError(
        Metrics::Operation::Publication, published.status == SubmissionStore::Status::Unavailable);
    logEvent(LogLevel::Error, "database_error",
        QStringLiteral("%1 publishing a questionnaire failed: %2").arg(now(), published.error));
    if (published.status == SubmissionStore::Status::Unavailable) {
        response.setHeader("Retry-After", "5");
        replyFailure(response, 503, QStringLiteral("the database is unavailable"));
        return;
    }
    if (published.status == SubmissionStore::Status::Conflict) {
        replyFailure(response, 409, QStringLiteral("another publication took this version; send it again"));
        return;
    }
    replyFailure(response, 500, QStringLiteral("the questionnaire could not be stored"));
}

// The account goes in the body, not the address, so that the request log
// does not record whom the user asked to forget.
void FeedbackService::handleErasure(const HttpRequest &request, HttpResponse &response) const
{
    if (!authorize(request, response))
        return;
    QJsonValue document;
    QString reason;
    if (!StrictJson::parse(request.body, &document, &reason)) {
        replyFailure(response, 400, QStringLiteral("body is not valid JSON: %1").arg(reason));
        return;
    }
    // Valid JSON that is no object gives an empty object here, so the account is undefined and
    // fails isString(). Blanks alone are refused as well; trimmed() serves just that test, and the
    // account is passed on as sent.
    const QJsonValue account = document.toObject().value(QStringLiteral("account"));
    if (!account.isString() || account.toString().trimmed().isEmpty()
        || account.toString().size() > Submission::kMaxAccount) {
        replyFailure(response, 400,
            QStringLiteral("body must be {\"account\": \"<e-mail>\"} with 1 to %1 characters")
                .arg(Submission::kMaxAccount));
        return;
    }
    QString error;
    bool unavailable = false;
    // A negative count means failure. Zero is a success, answered 200 with deleted 0, as when the
    // account has no submissions.
    const qint64 deleted = m_store->deleteAccount(account.toString(), &error, &unavailable);
    if (deleted < 0) {
        Metrics::instance().databaseError(Metrics::Operation::Erasure, unavailable);
        logEvent(
            LogLevel::Error, "database_error", QStringLiteral("%1 erasing an account failed: %2").arg(now(), error));
        if (unavailable)
            response.setHeader("Retry-After", "5");
        replyFailure(response, unavailable ? 503 : 500, QStringLiteral("the submissions could not be deleted"));
        return;
    }
    // The count is logged and the account is not, so the erased address does not live on in the
    // log.
    logEvent(LogLevel::Info, "erasure",
        QStringLiteral("%1 erasure: deleted %2 submissions of one account").arg(now()).arg(deleted));
    replyJson(
        response, 200, QJsonObject { { QStringLiteral("code"), 1 }, { QStringLiteral("deleted"), double(deleted) } });
}

// Checks the filter, reads the first page and leaves the rest to an ExportStream. A status of its
// own is possible up to that first read; a later failure can only cut the transfer off.
void FeedbackService::handleExport(const HttpRequest &request, HttpResponse &response) const
{
    if (!authorize(request, response, true))
        return;
    SubmissionStore::ExportFilter filter;
    if (request.query.contains("pid")) {
        bool isNumber = false;
        filter.pid = QString::fromUtf8(request.query.value("pid")).toLongLong(&isNumber);
        if (!isNumber || filter.pid < 0) {
            replyFailure(response, 400, QStringLiteral("\"pid\" must be a product id"));
            return;
        }
    }
    QString reason;
    if (!ResultsFilter::readLists(request.query, &filter.versions, &filter.languages, &reason)) {
        replyFailure(response, 400, reason);
        return;
    }
    for (const char *name : { "from", "to" }) {
        if (!request.query.contains(name))
            continue;
        const QDate day = QDate::fromString(QString::fromUtf8(request.query.value(name)), Qt::ISODate);
        if (!day.isValid()) {
            replyFailure(response, 400, QStringLiteral("\"%1\" must be a day YYYY-MM-DD").arg(QLatin1String(name)));
            return;
        }
        // "to" includes its day: the export ends where the next one begins.
        if (qstrcmp(name, "from") == 0)
            filter.from = day.toString(Qt::ISODate);
        else
            filter.to = day.addDays(1).toString(Qt::ISODate);
    }

    // Streamed a page at a time; the first is read now, so that a database
    // out of reach still gets its own status.
    auto stream = std::make_shared<ExportStream>(m_store, m_workers, filter);
    QString error;
    bool unavailable = false;
    // The stream already belongs to a shared_ptr, which next() needs for shared_from_this(). This
    // read runs on the worker that handles the request, not on a thread that serves connections.
    if (!stream->start(&error, &unavailable)) {
        Metrics::instance().databaseError(Metrics::Operation::Export, unavailable);
        logEvent(LogLevel::Error, "database_error", QStringLiteral("%1 exporting failed: %2").arg(now(), error));
        if (unavailable)
            response.setHeader("Retry-After", "5");
        replyFailure(response, unavailable ? 503 : 500, QStringLiteral("the submissions could not be read"));
        return;
    }
    // Set after the first read has succeeded, so that a failure goes out as a plain JSON answer
    // and not as a download named feedback.csv.
    response.setHeader("Content-Disposition", "attachment; filename=\"feedback.csv\"");
    response.contentType = "text/csv; charset=utf-8";
    // The body is pulled from the stream after this handler has returned. The stream has plain
    // pointers to the store and the pool, so both must outlive it.
    response.stream = std::move(stream);
}
