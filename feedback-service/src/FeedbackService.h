#pragma once

#include "AccessToken.h"
#include "LogFormat.h"
#include "QuestionnaireAdmin.h"
#include "QuestionnaireFolder.h"
#include "ResultsPage.h"
#include "http/HttpServer.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class QuestionnaireCache;
class SubmissionStore;
class ReadinessCheck;
class ResultsReport;
class WorkerPool;
namespace PublicationRequest {
struct Parsed;
}

// The service's routes behind the HTTP or HTTPS front:
//   GET  /v2/getFeedbackConfig  the questionnaire of a product and language
//   POST /v2/submitFeedbackEva  stores one submission
//   POST /v2/reviewEvent        counts one review dialog shown and how it ended
//   GET  /                      results page (needs the access token)
//   GET  /v2/report             the same results as JSON (needs the token)
//   GET  /editor                the questionnaire editor (needs the token)
//   PUT  /v2/questionnaires/<pid>/<lang>  publishes a questionnaire (token)
//   PUT  /v2/questionnaires/<pid>  publishes several languages at once (token)
//   GET  /v2/questionnaires[/<pid>/<lang>]  lists them, reads one (token)
//   GET  /v2/questionnaires/<pid>/publications  a product's publications (token)
//   GET  /v2/questionnaires/limits  what a questionnaire may hold (token)
//   DELETE /v2/questionnaires/<pid>/<lang>  withdraws a publication (token)
//   POST /v2/erasure            deletes one account's submissions (token)
//   GET  /v2/export.csv         the submissions as CSV (token)
//   GET  /healthz               200 while the process serves
//   GET  /readyz                200 while the database answers, else 503
//   GET  /metrics               Prometheus text exposition (token)
// The library endpoints and the probes are open, since neither the
// library nor a load balancer sends credentials. Every request but the
// probes is logged as one line on stderr. Whatever
// reads or writes the database (all but the submissions, which the store's
// writers take without waiting) runs on the workers, never on the threads
// that serve connections; the questionnaires are served from memory (see
// QuestionnaireCache), so configuration requests are answered at once.
class FeedbackService : public HttpHandler {
public:
    static constexpr std::size_t kMaxBodySize = 64 * 1024;

    // Reads the published questionnaires and the folder before it returns.
    FeedbackService(SubmissionStore *store, WorkerPool *workers, const QuestionnaireFolder &questionnaires,
        const AccessToken &token);
    ~FeedbackService() override;

    bool handle(const HttpRequest &request, HttpResponse &response, const HttpReply &later) override;
    void refuse(const HttpRequest &request, int status, const QString &reason, HttpResponse &response) override;
    void answered(const HttpRequest &request, const HttpResponse &response, const HttpSent &sent) override;
    using HttpHandler::log;
    void log(LogLevel level, const char *event, const QString &line) override { logEvent(level, event, line); }

    // Writes one line to the log stream; safe from any thread. `event`
    // names the line's kind in the JSON log; plain logLine() says "message".
    static void logLine(const QString &line) { logEvent(LogLevel::Info, "message", line); }
    static void logEvent(LogLevel level, const char *event, const QString &line, const QJsonObject &fields = {});
    // From now on every logged line shows `secret` (the access token) as
    // "***" wherever it appears, also percent-encoded: a client may send it
    // under a parameter name the service does not read, or in the path.
    // Called once at start, before any thread logs.
    static void maskInLog(const QByteArray &secret);

private:
    using Work = std::function<void(const HttpRequest &request, HttpResponse &response)>;
    // Hands `work` over to a worker with a copy of the request and answers
    // through `later` once it is done; answers 503 at once when too much
    // work waits already.
    bool onWorker(const HttpRequest &request, HttpResponse &response, const HttpReply &later, Work work) const;

    void handleConfig(const HttpRequest &request, HttpResponse &response) const;
    // Answers at once only a refusal; a stored submission is answered
    // through `later` once its transaction has committed.
    bool handleSubmit(const HttpRequest &request, HttpResponse &response, const HttpReply &later) const;
    // Refusals at once; the count through `later` from a worker.
    bool handleReviewEvent(const HttpRequest &request, HttpResponse &response, const HttpReply &later) const;
    void handleResultsPage(const HttpRequest &request, HttpResponse &response) const;
    void handleReport(const HttpRequest &request, HttpResponse &response) const;
    void handleEditorPage(const HttpRequest &request, HttpResponse &response) const;
    void handlePublish(const HttpRequest &request, HttpResponse &response, int pid, const QString &language) const;
    void handlePublishAll(const HttpRequest &request, HttpResponse &response, int pid) const;
    void publish(const HttpRequest &request, HttpResponse &response, int pid, const PublicationRequest::Parsed &parsed,
        bool several) const;
    void handleErasure(const HttpRequest &request, HttpResponse &response) const;
    void handleExport(const HttpRequest &request, HttpResponse &response) const;
    bool handleReady(const HttpRequest &request, HttpResponse &response, const HttpReply &later) const;
    void handleMetrics(const HttpRequest &request, HttpResponse &response) const;

    // How a request carried the access token.
    enum class Credential { None, Header, Query, Cookie };
    // Answers 403 (no token configured) or 401 and returns false unless the
    // request carries the access token: as "Authorization: Bearer", as the
    // query parameter "token" or, where `cookieAllowed` (reading, never
    // changing anything, so that no other site can make a browser change
    // something with it), as the cookie the results page sets.
    bool authorize(const HttpRequest &request, HttpResponse &response, bool cookieAllowed = false,
        Credential *carried = nullptr) const;
    // What each publication asks, for the results page; `served` says
    // which versions serve now.
    std::vector<ResultsPage::PublicationRules> publicationRules(
        const std::vector<QuestionnaireAdmin::Listed> &served) const;
    // Answers a page request that carries the token in its address with a
    // redirect to the same page that sets the token's cookie instead; false
    // when the request is not one of those.
    bool moveTokenToCookie(const HttpRequest &request, HttpResponse &response) const;
    // The report for the results view and /v2/report, or false with the refusal or failure already answered.
    bool loadReport(const HttpRequest &request, HttpResponse &response, ResultsReport *report) const;

    SubmissionStore *m_store;
    WorkerPool *m_workers;
    QuestionnaireFolder m_questionnaires;
    // Whatever publishes or withdraws a questionnaire calls its
    // publicationsChanged() before answering.
    std::unique_ptr<QuestionnaireCache> m_questionnaireCache;
    AccessToken m_token;
    std::unique_ptr<ReadinessCheck> m_readiness;
};
