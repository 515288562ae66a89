#include "FeedbackService.h"

#include "CsvExport.h"
#include "QuestionnaireRules.h"
#include "ResultsPage.h"
#include "StrictJson.h"
#include "ResultsReport.h"
#include "Submission.h"
#include "SubmissionStore.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <mutex>

namespace {

const char *const kJson = "application/json; charset=utf-8";

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

std::string toStd(const QByteArray &bytes)
{
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

void replyJson(httplib::Response &response, int status, const QJsonObject &object)
{
    response.status = status;
    response.set_content(toStd(QJsonDocument(object).toJson(QJsonDocument::Compact)), kJson);
}

void replyFailure(httplib::Response &response, int status, const QString &message)
{
    replyJson(response, status, QJsonObject { { QStringLiteral("code"), 0 }, { QStringLiteral("message"), message } });
}

// The results hold e-mail addresses and free text: keep them out of caches
// and referrers, and let the page run nothing, even if an escape were missed.
void setPrivateHeaders(httplib::Response &response)
{
    response.set_header("Cache-Control", "no-store");
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Content-Security-Policy",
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
    default:
        return QStringLiteral("request failed with status %1").arg(status);
    }
}

bool isJsonMediaType(const std::string &contentType)
{
    const QString mediaType = QString::fromStdString(contentType).section(QLatin1Char(';'), 0, 0).trimmed();
    return mediaType.compare(QStringLiteral("application/json"), Qt::CaseInsensitive) == 0;
}

// The request target as it goes into the log: the value of every query
// parameter that the server reads as the access token masked (the key is
// compared decoded, as the server reads it), and anything unprintable shown
// as an escape so that a request cannot forge log lines.
QString loggableTarget(const std::string &target)
{
    QByteArray text = QByteArray::fromStdString(target);
    const int question = text.indexOf('?');
    if (question >= 0) {
        QList<QByteArray> pieces = text.mid(question + 1).split('&');
        for (QByteArray &piece : pieces) {
            const int equals = piece.indexOf('=');
            const QByteArray key = equals >= 0 ? piece.left(equals) : piece;
            if (QByteArray::fromPercentEncoding(key) == "token")
                piece = key + "=***";
        }
        text = text.left(question + 1) + pieces.join('&');
    }
    QString printable;
    for (const QChar c : QString::fromUtf8(text)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('"'))
            printable += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            printable += c;
    }
    return printable;
}

// Keys are the client's own (a UUID, typically); anything printable fits,
// nothing that could forge a log line or bloat the index.
constexpr int kMaxIdempotencyKey = 200;

bool isValidIdempotencyKey(const QByteArray &key)
{
    if (key.size() > kMaxIdempotencyKey)
        return false;
    return std::all_of(key.begin(), key.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

} // namespace

FeedbackService::FeedbackService(
    SubmissionStore *store, const QuestionnaireFolder &questionnaires, const AccessToken &token)
    : m_store(store)
    , m_questionnaires(questionnaires)
    , m_token(token)
{
}

void FeedbackService::log(const QString &line)
{
    static std::mutex mutex;
    const QByteArray text = (line + QLatin1Char('\n')).toUtf8();
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
    std::fflush(stderr);
}

void FeedbackService::install(httplib::Server &server)
{
    server.set_payload_max_length(kMaxBodySize);

    server.Get("/v2/getFeedbackConfig",
        [this](const httplib::Request &request, httplib::Response &response) { handleConfig(request, response); });
    server.Post("/v2/submitFeedbackEva",
        [this](const httplib::Request &request, httplib::Response &response, const httplib::ContentReader &reader) {
            handleSubmit(request, response, reader);
        });
    server.Get("/",
        [this](const httplib::Request &request, httplib::Response &response) { handleResultsPage(request, response); });
    server.Get("/v2/report",
        [this](const httplib::Request &request, httplib::Response &response) { handleReport(request, response); });
    server.Get("/v2/export.csv",
        [this](const httplib::Request &request, httplib::Response &response) { handleExport(request, response); });
    server.Post("/v2/erasure",
        [this](const httplib::Request &request, httplib::Response &response) { handleErasure(request, response); });
    server.Put(R"(/v2/questionnaires/(\d{1,9})/([^/]+))",
        [this](const httplib::Request &request, httplib::Response &response) { handlePublish(request, response); });

    server.set_error_handler([](const httplib::Request &, httplib::Response &response) {
        if (!response.body.empty())
            return;
        replyFailure(response, response.status, statusText(response.status));
    });
    server.set_exception_handler([](const httplib::Request &, httplib::Response &response, std::exception_ptr error) {
        QString what = QStringLiteral("unknown exception");
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &exception) {
            what = QString::fromLocal8Bit(exception.what());
        } catch (...) {
        }
        log(QStringLiteral("%1 internal error: %2").arg(now(), what));
        replyFailure(response, 500, QStringLiteral("internal error"));
    });
    // A request line the server could not parse leaves the fields empty; "-"
    // keeps the line's columns in place.
    server.set_logger([](const httplib::Request &request, const httplib::Response &response) {
        const auto orDash = [](const QString &text) { return text.isEmpty() ? QStringLiteral("-") : text; };
        log(QStringLiteral("%1 %2 \"%3 %4\" %5 %6")
                .arg(now(), orDash(QString::fromStdString(request.remote_addr)), orDash(loggableTarget(request.method)),
                    orDash(loggableTarget(request.target)), QString::number(response.status),
                    QString::number(response.body.size())));
    });
}

void FeedbackService::handleConfig(const httplib::Request &request, httplib::Response &response) const
{
    bool isNumber = false;
    const int pid = QString::fromStdString(request.get_param_value("pid")).toInt(&isNumber);
    if (!isNumber) {
        replyFailure(response, 400, QStringLiteral("\"pid\" must be a product id"));
        return;
    }
    QString language = QString::fromStdString(request.get_param_value("lang"));
    if (language.isEmpty())
        language = QStringLiteral("English");

    // A published questionnaire wins over the folder's file, so instances
    // behind one database need no shared folder.
    SubmissionStore::Questionnaire published;
    QString error;
    bool unavailable = false;
    if (!m_store->latestQuestionnaire(pid, language, &published, &error, &unavailable))
        log(QStringLiteral("%1 reading published questionnaires failed: %2").arg(now(), error));
    if (published.found) {
        replyJson(response, 200,
            QJsonObject { { QStringLiteral("code"), 1 },
                { QStringLiteral("data"), QJsonDocument::fromJson(published.questions).array() } });
        return;
    }

    const QuestionnaireFolder::Lookup found = m_questionnaires.lookup(pid, language);
    if (found.outcome == QuestionnaireFolder::Outcome::UnknownProduct && unavailable) {
        response.set_header("Retry-After", "5");
        replyFailure(response, 503, QStringLiteral("the database is unavailable"));
        return;
    }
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
        log(QStringLiteral("%1 questionnaire unreadable: %2").arg(now(), found.problem));
        replyFailure(response, 500, QStringLiteral("the questionnaire of product %1 cannot be read").arg(pid));
        return;
    }
}

void FeedbackService::handleSubmit(
    const httplib::Request &request, httplib::Response &response, const httplib::ContentReader &reader) const
{
    // Read through a bounded buffer rather than letting the server collect the
    // body: the server's own limit applies only to a declared Content-Length,
    // not to a chunked or compressed body. The body is read even when it will
    // be refused, so that the connection stays in step for the next request.
    QByteArray body;
    bool tooLarge = false;
    const bool complete = reader([&body, &tooLarge](const char *data, std::size_t length) {
        if (std::size_t(body.size()) + length > kMaxBodySize) {
            tooLarge = true;
            return false;
        }
        body.append(data, int(length));
        return true;
    });
    if (tooLarge || response.status == 413) {
        // What is left of the body is still on the wire.
        response.set_header("Connection", "close");
        replyFailure(response, 400, QStringLiteral("body is larger than %1 bytes").arg(kMaxBodySize));
        return;
    }
    if (!complete) {
        response.set_header("Connection", "close");
        replyFailure(response, 400, QStringLiteral("body could not be read"));
        return;
    }
    if (!isJsonMediaType(request.get_header_value("Content-Type"))) {
        replyFailure(response, 400, QStringLiteral("Content-Type must be application/json"));
        return;
    }

    Submission submission;
    QString reason;
    if (!Submission::parse(body, &submission, &reason)) {
        replyFailure(response, 400, reason);
        return;
    }

    const QByteArray key = QByteArray::fromStdString(request.get_header_value("Idempotency-Key"));
    if (!isValidIdempotencyKey(key)) {
        replyFailure(response, 400,
            QStringLiteral("Idempotency-Key must be at most %1 printable ASCII characters").arg(kMaxIdempotencyKey));
        return;
    }

    const SubmissionStore::Result stored = m_store->store(submission, body, now(), key);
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
        log(QStringLiteral("%1 the database is unavailable: %2").arg(now(), stored.error));
        response.set_header("Retry-After", "5");
        replyFailure(response, 503, QStringLiteral("the database is unavailable; send the submission again later"));
        return;
    case SubmissionStore::Status::Failed:
        break;
    }
    log(QStringLiteral("%1 storing a submission failed: %2").arg(now(), stored.error));
    replyFailure(response, 500, QStringLiteral("the submission could not be stored"));
}

bool FeedbackService::authorize(const httplib::Request &request, httplib::Response &response) const
{
    setPrivateHeaders(response);
    if (!m_token.isSet()) {
        replyFailure(response, 403,
            QStringLiteral("the results view is off: start the service with --token or ZRFEEDBACK_TOKEN to open it"));
        return false;
    }

    QByteArray candidate;
    const QByteArray authorization = QByteArray::fromStdString(request.get_header_value("Authorization")).trimmed();
    const int blank = authorization.indexOf(' ');
    if (blank > 0 && authorization.left(blank).compare("Bearer", Qt::CaseInsensitive) == 0)
        candidate = authorization.mid(blank + 1).trimmed();
    else if (request.has_param("token"))
        candidate = QByteArray::fromStdString(request.get_param_value("token"));

    if (m_token.matches(candidate))
        return true;
    response.set_header("WWW-Authenticate", "Bearer realm=\"zrfeedback results\"");
    replyFailure(response, 401,
        QStringLiteral("the results view needs the access token: send \"Authorization: Bearer <token>\" or add "
                       "?token=<token>"));
    return false;
}

bool FeedbackService::loadReport(
    const httplib::Request &request, httplib::Response &response, ResultsReport *report) const
{
    if (!authorize(request, response))
        return false;
    report->setTextPage(QString::fromStdString(request.get_param_value("texts")).toInt());
    // The trend covers the last 30 days unless a range is asked for.
    const QDate today = QDate::currentDate();
    const auto day = [&request](const char *name, const QDate &fallback) {
        const std::string text = request.get_param_value(name);
        return text.empty() ? fallback : QDate::fromString(QString::fromStdString(text), Qt::ISODate);
    };
    const QDate to = day("to", QDateTime::currentDateTimeUtc().date());
    const QDate from = day("from", to.isValid() ? to.addDays(-29) : today);
    if (!from.isValid() || !to.isValid() || from > to || from.daysTo(to) > 3660) {
        replyFailure(response, 400,
            QStringLiteral("\"from\" and \"to\" must be days YYYY-MM-DD, \"from\" not after \"to\", at most ten "
                           "years apart"));
        return false;
    }
    report->setTrendRange(from.toString(Qt::ISODate), to.toString(Qt::ISODate));
    QString error;
    bool unavailable = false;
    if (!m_store->fillReport(report, &error, &unavailable)) {
        log(QStringLiteral("%1 reading the results failed: %2").arg(now(), error));
        if (unavailable)
            response.set_header("Retry-After", "5");
        replyFailure(response, unavailable ? 503 : 500,
            unavailable ? QStringLiteral("the database is unavailable")
                        : QStringLiteral("the results could not be read"));
        return false;
    }
    return true;
}

void FeedbackService::handleResultsPage(const httplib::Request &request, httplib::Response &response) const
{
    ResultsReport report;
    if (!loadReport(request, response, &report))
        return;
    response.set_content(toStd(ResultsPage::render(report, now())), "text/html; charset=utf-8");
}

void FeedbackService::handleReport(const httplib::Request &request, httplib::Response &response) const
{
    ResultsReport report;
    if (!loadReport(request, response, &report))
        return;
    QJsonObject object = report.toJson();
    object.insert(QStringLiteral("generated_at"), now());
    response.set_content(toStd(QJsonDocument(object).toJson(QJsonDocument::Indented)), kJson);
}

void FeedbackService::handlePublish(const httplib::Request &request, httplib::Response &response) const
{
    if (!authorize(request, response))
        return;
    const int pid = QString::fromStdString(request.matches[1].str()).toInt();
    const QString language = QString::fromStdString(request.matches[2].str());
    if (language.size() > Submission::kMaxLang || !QuestionnaireFolder::isPlainFileName(language)) {
        replyFailure(response, 400,
            QStringLiteral("the language must be a plain name of at most %1 characters").arg(Submission::kMaxLang));
        return;
    }
    QJsonArray questions;
    QString reason;
    if (!QuestionnaireRules::parse(QByteArray::fromStdString(request.body), &questions, &reason)) {
        replyFailure(response, 400, reason);
        return;
    }
    const SubmissionStore::Result published
        = m_store->publishQuestionnaire(pid, language, QJsonDocument(questions).toJson(QJsonDocument::Compact), now());
    if (published.status == SubmissionStore::Status::Stored) {
        log(QStringLiteral("%1 published questionnaire %2/%3 version %4")
                .arg(now(), QString::number(pid), loggableTarget(request.matches[2].str()))
                .arg(published.id));
        replyJson(response, 200,
            QJsonObject { { QStringLiteral("code"), 1 }, { QStringLiteral("message"), QStringLiteral("published") },
                { QStringLiteral("version"), double(published.id) } });
        return;
    }
    log(QStringLiteral("%1 publishing a questionnaire failed: %2").arg(now(), published.error));
    if (published.status == SubmissionStore::Status::Unavailable) {
        response.set_header("Retry-After", "5");
        replyFailure(response, 503, QStringLiteral("the database is unavailable"));
        return;
    }
    replyFailure(response, 500, QStringLiteral("the questionnaire could not be stored"));
}

// The account goes in the body, not the address, so that the request log
// does not record whom the user asked to forget.
void FeedbackService::handleErasure(const httplib::Request &request, httplib::Response &response) const
{
    if (!authorize(request, response))
        return;
    QJsonValue document;
    QString reason;
    if (!StrictJson::parse(QByteArray::fromStdString(request.body), &document, &reason)) {
        replyFailure(response, 400, QStringLiteral("body is not valid JSON: %1").arg(reason));
        return;
    }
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
    const qint64 deleted = m_store->deleteAccount(account.toString(), &error, &unavailable);
    if (deleted < 0) {
        log(QStringLiteral("%1 erasing an account failed: %2").arg(now(), error));
        if (unavailable)
            response.set_header("Retry-After", "5");
        replyFailure(response, unavailable ? 503 : 500, QStringLiteral("the submissions could not be deleted"));
        return;
    }
    log(QStringLiteral("%1 erasure: deleted %2 submissions of one account").arg(now()).arg(deleted));
    replyJson(
        response, 200, QJsonObject { { QStringLiteral("code"), 1 }, { QStringLiteral("deleted"), double(deleted) } });
}

void FeedbackService::handleExport(const httplib::Request &request, httplib::Response &response) const
{
    if (!authorize(request, response))
        return;
    SubmissionStore::ExportFilter filter;
    if (request.has_param("pid")) {
        bool isNumber = false;
        filter.pid = QString::fromStdString(request.get_param_value("pid")).toLongLong(&isNumber);
        if (!isNumber || filter.pid < 0) {
            replyFailure(response, 400, QStringLiteral("\"pid\" must be a product id"));
            return;
        }
    }
    filter.version = QString::fromStdString(request.get_param_value("version"));
    for (const char *name : { "from", "to" }) {
        if (!request.has_param(name))
            continue;
        const QDate day = QDate::fromString(QString::fromStdString(request.get_param_value(name)), Qt::ISODate);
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

    // The first page is read before the answer starts, so that a database
    // out of reach still gets its status; later pages follow as the client
    // reads, one short read each, never one long transaction.
    constexpr int kPage = 500;
    auto rows = std::make_shared<std::vector<SubmissionStore::ExportRow>>();
    QString error;
    bool unavailable = false;
    if (!m_store->exportSubmissions(filter, 0, kPage, rows.get(), &error, &unavailable)) {
        log(QStringLiteral("%1 exporting failed: %2").arg(now(), error));
        if (unavailable)
            response.set_header("Retry-After", "5");
        replyFailure(response, unavailable ? 503 : 500, QStringLiteral("the submissions could not be read"));
        return;
    }
    response.set_header("Content-Disposition", "attachment; filename=\"feedback.csv\"");
    SubmissionStore *store = m_store;
    auto started = std::make_shared<bool>(false);
    response.set_chunked_content_provider(
        "text/csv; charset=utf-8", [store, filter, rows, started](std::size_t, httplib::DataSink &sink) {
            QByteArray text;
            if (!*started) {
                text = CsvExport::header();
                *started = true;
            } else {
                const qint64 last = rows->empty() ? 0 : rows->back().id;
                if (rows->size() < std::size_t(kPage)) {
                    sink.done();
                    return true;
                }
                rows->clear();
                QString failure;
                if (!store->exportSubmissions(filter, last, kPage, rows.get(), &failure)) {
                    // Ends the answer without its last chunk: the client
                    // sees a broken download, not a short file.
                    log(QStringLiteral("%1 exporting failed midway: %2").arg(now(), failure));
                    return false;
                }
            }
            for (const SubmissionStore::ExportRow &row : *rows)
                text += CsvExport::row(row);
            return text.isEmpty() || sink.write(text.constData(), std::size_t(text.size()));
        });
}
