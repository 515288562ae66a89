#include "FeedbackService.h"

#include "ResultsPage.h"
#include "ResultsReport.h"
#include "Submission.h"
#include "SubmissionStore.h"
#include "http/HttpMessage.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>

namespace {

const QByteArray kJson = QByteArrayLiteral("application/json; charset=utf-8");

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

void replyJson(HttpResponse &response, int status, const QJsonObject &object)
{
    response.status = status;
    response.setContent(QJsonDocument(object).toJson(QJsonDocument::Compact), kJson);
}

void replyFailure(HttpResponse &response, int status, const QString &message)
{
    replyJson(response, status, QJsonObject { { QStringLiteral("code"), 0 }, { QStringLiteral("message"), message } });
}

// The results hold e-mail addresses and free text: keep them out of caches
// and referrers, and let the page run nothing, even if an escape were missed.
void setPrivateHeaders(HttpResponse &response)
{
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
    const QString mediaType = QString::fromUtf8(contentType).section(QLatin1Char(';'), 0, 0).trimmed();
    return mediaType.compare(QStringLiteral("application/json"), Qt::CaseInsensitive) == 0;
}

} // namespace

FeedbackService::FeedbackService(
    SubmissionStore *store, const QuestionnaireFolder &questionnaires, const AccessToken &token)
    : m_store(store)
    , m_questionnaires(questionnaires)
    , m_token(token)
{
}

void FeedbackService::logLine(const QString &line)
{
    static std::mutex mutex;
    const QByteArray text = (line + QLatin1Char('\n')).toUtf8();
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
    std::fflush(stderr);
}

void FeedbackService::handle(const HttpRequest &request, HttpResponse &response)
{
    static const char *const kMethods[] = { "GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH" };
    if (std::find(std::begin(kMethods), std::end(kMethods), request.method) == std::end(kMethods)) {
        replyFailure(response, 400, statusText(400));
        return;
    }
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (get && request.path == "/v2/getFeedbackConfig")
        handleConfig(request, response);
    else if (request.method == "POST" && request.path == "/v2/submitFeedbackEva")
        handleSubmit(request, response);
    else if (get && request.path == "/")
        handleResultsPage(request, response);
    else if (get && request.path == "/v2/report")
        handleReport(request, response);
    else
        replyFailure(response, 404, statusText(404));
}

void FeedbackService::refuse(const HttpRequest &request, int status, const QString &reason, HttpResponse &response)
{
    // A submission too large is refused as the other unusable bodies are,
    // naming the limit.
    if (status == 413 && request.method == "POST" && request.path == "/v2/submitFeedbackEva") {
        replyFailure(response, 400, QStringLiteral("body is larger than %1 bytes").arg(kMaxBodySize));
        return;
    }
    replyFailure(response, status, reason.isEmpty() ? statusText(status) : reason);
}

// A request whose request line could not be read logs "-" in its place, which
// keeps the line's columns in place.
void FeedbackService::answered(const HttpRequest &request, const HttpResponse &response)
{
    const auto orDash = [](const QString &text) { return text.isEmpty() ? QStringLiteral("-") : text; };
    logLine(QStringLiteral("%1 %2 \"%3 %4\" %5 %6")
                .arg(now(), orDash(QString::fromStdString(request.remoteAddress)), orDash(request.loggableMethod()),
                    orDash(request.loggableTarget()), QString::number(response.status),
                    QString::number(response.body.size())));
}

void FeedbackService::handleConfig(const HttpRequest &request, HttpResponse &response) const
{
    bool isNumber = false;
    const int pid = QString::fromUtf8(request.query.value("pid")).toInt(&isNumber);
    if (!isNumber) {
        replyFailure(response, 400, QStringLiteral("\"pid\" must be a product id"));
        return;
    }
    QString language = QString::fromUtf8(request.query.value("lang"));
    if (language.isEmpty())
        language = QStringLiteral("English");

    const QuestionnaireFolder::Lookup found = m_questionnaires.lookup(pid, language);
    switch (found.outcome) {
    case QuestionnaireFolder::Outcome::Found:
        replyJson(
            response, 200, QJsonObject { { QStringLiteral("code"), 1 }, { QStringLiteral("data"), found.questions } });
        return;
    case QuestionnaireFolder::Outcome::UnknownProduct:
        // A well-formed answer, so that the library reads and logs the message.
        replyFailure(response, 200, QStringLiteral("no questionnaire for product %1").arg(pid));
        return;
    case QuestionnaireFolder::Outcome::Unreadable:
        logLine(QStringLiteral("%1 questionnaire unreadable: %2").arg(now(), found.problem));
        replyFailure(response, 500, QStringLiteral("the questionnaire of product %1 cannot be read").arg(pid));
        return;
    }
}

// The front has read the whole body, within kMaxBodySize whether its length
// was declared or it came chunked; a larger one never reaches this.
void FeedbackService::handleSubmit(const HttpRequest &request, HttpResponse &response) const
{
    if (!isJsonMediaType(request.header("Content-Type"))) {
        replyFailure(response, 400, QStringLiteral("Content-Type must be application/json"));
        return;
    }

    Submission submission;
    QString reason;
    if (!Submission::parse(request.body, &submission, &reason)) {
        replyFailure(response, 400, reason);
        return;
    }

    QString error;
    const qint64 id = m_store->store(submission, request.body, now(), &error);
    if (id < 0) {
        logLine(QStringLiteral("%1 storing a submission failed: %2").arg(now(), error));
        replyFailure(response, 500, QStringLiteral("the submission could not be stored"));
        return;
    }
    replyJson(response, 200,
        QJsonObject { { QStringLiteral("code"), 1 }, { QStringLiteral("message"), QStringLiteral("stored") },
            { QStringLiteral("id"), double(id) } });
}

bool FeedbackService::authorize(const HttpRequest &request, HttpResponse &response) const
{
    setPrivateHeaders(response);
    if (!m_token.isSet()) {
        replyFailure(response, 403,
            QStringLiteral("the results view is off: start the service with --token or ZRFEEDBACK_TOKEN to open it"));
        return false;
    }

    // The query token is read from the same parse that masks it in the log.
    QByteArray candidate;
    const QByteArray authorization = request.header("Authorization").trimmed();
    const int blank = authorization.indexOf(' ');
    if (blank > 0 && authorization.left(blank).compare("Bearer", Qt::CaseInsensitive) == 0)
        candidate = authorization.mid(blank + 1).trimmed();
    else if (request.query.contains("token"))
        candidate = request.query.value("token");

    if (m_token.matches(candidate))
        return true;
    response.setHeader("WWW-Authenticate", "Bearer realm=\"zrfeedback results\"");
    replyFailure(response, 401,
        QStringLiteral("the results view needs the access token: send \"Authorization: Bearer <token>\" or add "
                       "?token=<token>"));
    return false;
}

bool FeedbackService::loadReport(const HttpRequest &request, HttpResponse &response, ResultsReport *report) const
{
    if (!authorize(request, response))
        return false;
    QString error;
    if (!m_store->fillReport(report, &error)) {
        logLine(QStringLiteral("%1 reading the results failed: %2").arg(now(), error));
        replyFailure(response, 500, QStringLiteral("the results could not be read"));
        return false;
    }
    return true;
}

void FeedbackService::handleResultsPage(const HttpRequest &request, HttpResponse &response) const
{
    ResultsReport report;
    if (!loadReport(request, response, &report))
        return;
    response.setContent(ResultsPage::render(report, now()), "text/html; charset=utf-8");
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
