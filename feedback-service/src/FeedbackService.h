#pragma once

#include "AccessToken.h"
#include "QuestionnaireFolder.h"
#include "http/HttpServer.h"

#include <cstddef>

class SubmissionStore;
class ResultsReport;

// The service's routes behind the HTTP or HTTPS front:
//   GET  /v2/getFeedbackConfig  the questionnaire of a product and language
//   POST /v2/submitFeedbackEva  stores one submission
//   GET  /                      results page (needs the access token)
//   GET  /v2/report             the same results as JSON (needs the token)
//   PUT  /v2/questionnaires/<pid>/<lang>  publishes a questionnaire (token)
//   POST /v2/erasure            deletes one account's submissions (token)
//   GET  /v2/export.csv         the submissions as CSV (token)
// The two library endpoints are open, since the library sends no
// credentials. Every request is logged as one line on stderr.
class FeedbackService : public HttpHandler {
public:
    static constexpr std::size_t kMaxBodySize = 64 * 1024;

    FeedbackService(SubmissionStore *store, const QuestionnaireFolder &questionnaires, const AccessToken &token);

    bool handle(const HttpRequest &request, HttpResponse &response, const HttpReply &later) override;
    void refuse(const HttpRequest &request, int status, const QString &reason, HttpResponse &response) override;
    void answered(const HttpRequest &request, const HttpResponse &response, const HttpSent &sent) override;
    void log(const QString &line) override { logLine(line); }

    // Writes one line to the log stream; safe from any thread.
    static void logLine(const QString &line);

private:
    void handleConfig(const HttpRequest &request, HttpResponse &response) const;
    // Answers at once only a refusal; a stored submission is answered
    // through `later` once its transaction has committed.
    bool handleSubmit(const HttpRequest &request, HttpResponse &response, const HttpReply &later) const;
    void handleResultsPage(const HttpRequest &request, HttpResponse &response) const;
    void handleReport(const HttpRequest &request, HttpResponse &response) const;
    void handlePublish(const HttpRequest &request, HttpResponse &response, int pid, const QString &language) const;
    void handleErasure(const HttpRequest &request, HttpResponse &response) const;
    void handleExport(const HttpRequest &request, HttpResponse &response) const;

    // Answers 403 (no token configured) or 401 and returns false unless the
    // request carries the access token.
    bool authorize(const HttpRequest &request, HttpResponse &response) const;
    // The report for the results view and /v2/report, or false with the refusal or failure already answered.
    bool loadReport(const HttpRequest &request, HttpResponse &response, ResultsReport *report) const;

    SubmissionStore *m_store;
    QuestionnaireFolder m_questionnaires;
    AccessToken m_token;
};
