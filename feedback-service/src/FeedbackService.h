#pragma once

#include "AccessToken.h"
#include "QuestionnaireFolder.h"

#include <cstddef>

class SubmissionStore;
class ResultsReport;

namespace httplib {
class Server;
class ContentReader;
struct Request;
struct Response;
} // namespace httplib

// The service's routes on an HTTP or HTTPS server:
//   GET  /v2/getFeedbackConfig  the questionnaire of a product and language
//   POST /v2/submitFeedbackEva  stores one submission
//   GET  /                      results page (needs the access token)
//   GET  /v2/report             the same results as JSON (needs the token)
//   PUT  /v2/questionnaires/<pid>/<lang>  publishes a questionnaire (token)
//   POST /v2/erasure            deletes one account's submissions (token)
//   GET  /v2/export.csv         the submissions as CSV, streamed (token)
// The two library endpoints are open, since the library sends no
// credentials. Every request is logged as one line on stderr.
class FeedbackService {
public:
    static constexpr std::size_t kMaxBodySize = 64 * 1024;

    FeedbackService(SubmissionStore *store, const QuestionnaireFolder &questionnaires, const AccessToken &token);

    void install(httplib::Server &server);

    // Writes one line to the log stream; safe from any thread.
    static void log(const QString &line);

private:
    void handleConfig(const httplib::Request &request, httplib::Response &response) const;
    void handleSubmit(
        const httplib::Request &request, httplib::Response &response, const httplib::ContentReader &reader) const;
    void handleResultsPage(const httplib::Request &request, httplib::Response &response) const;
    void handleReport(const httplib::Request &request, httplib::Response &response) const;
    void handlePublish(const httplib::Request &request, httplib::Response &response) const;
    void handleErasure(const httplib::Request &request, httplib::Response &response) const;
    void handleExport(const httplib::Request &request, httplib::Response &response) const;

    // Answers 403 (no token configured) or 401 and returns false unless the
    // request carries the access token.
    bool authorize(const httplib::Request &request, httplib::Response &response) const;
    // The report for the results view and /v2/report, or false with the refusal or failure already answered.
    bool loadReport(const httplib::Request &request, httplib::Response &response, ResultsReport *report) const;

    SubmissionStore *m_store;
    QuestionnaireFolder m_questionnaires;
    AccessToken m_token;
};
