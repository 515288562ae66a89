#pragma once

#include "Submission.h"
#include "store/ReportQueries.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class ResultsReport;
struct ReviewEvent;

// Where received submissions are kept: an SQLite file (the embedded default)
// or a PostgreSQL database shared by any number of service processes. Both
// create their schema through the same numbered migrations and write through
// a group-commit writer, so concurrent submissions share one transaction and
// each is answered only once that transaction has committed.
class SubmissionStore {
public:
    struct Options {
        // PostgreSQL: connections in the pool. SQLite: ignored, since its
        // file takes one writer at a time anyway.
        int poolSize = 4;
        // The most submissions one transaction commits together.
        int maxBatch = 256;
    };

    enum class Status {
        Stored,
        // The idempotency key was stored before with the same document; `id`
        // is the earlier submission's.
        Repeated,
        // The idempotency key was stored before with another document.
        KeyReused,
        // The database cannot be reached; nothing was stored, or whether the
        // commit went through is unknown. Worth retrying.
        Unavailable,
        // A publication lost a race for its version to another writer that
        // does not take turns (an older instance); nothing was stored.
        // Worth sending again.
        Conflict,
        Failed,
    };

    struct Result {
        Status status = Status::Failed;
        qint64 id = -1;
        QString error;
    };

    virtual ~SubmissionStore();

    // A store for `location`: a libpq connection URI (postgresql://... or
    // postgres://...) or else the path of an SQLite file, created when
    // missing. The schema is migrated before this returns. Returns null with
    // the reason in `error` when the database cannot be opened or migrated.
    static std::unique_ptr<SubmissionStore> open(const QString &location, const Options &options, QString *error);
    static bool isPostgresLocation(const QString &location);
    // The location as it may go into a log: a password in a URI is masked.
    static QString loggableLocation(const QString &location);

    // Called once with the outcome of a queued submission, on a writer
    // thread: it should hand the result on rather than work there.
    using Done = std::function<void(const Result &)>;

    // Queues the parsed fields, the answers and the raw document for the
    // group-commit writer and returns at once; `done` follows once the
    // transaction that holds them has committed (or failed). A non-empty
    // `idempotencyKey` already stored makes this a repeat: nothing new is
    // stored.
    virtual void storeQueued(
        Submission submission, QByteArray rawDocument, QString receivedAt, QByteArray idempotencyKey, Done done)
        = 0;
    // The same, waiting for the outcome.
    Result store(const Submission &submission, const QByteArray &rawDocument, const QString &receivedAt,
        const QByteArray &idempotencyKey = {});

    // Feeds the stored results into the report, read on a connection of its
    // own so that submissions never wait for it. Returns false with the
    // reason; `unavailable` tells a database out of reach from other failures.
    virtual bool fillReport(ResultsReport *report, QString *error, bool *unavailable = nullptr) = 0;

    // One language's document of a publication: the checked "data" array
    // as JSON.
    struct LanguageDocument {
        QString lang;
        QByteArray questions;
    };
    // Stores every language as the next version of that language, all in
    // one transaction, as the product's next publication (counted from 1
    // per product), with its targeting (JSON text, empty for none). On
    // success the status is Stored, `id` the publication and `versions`
    // each language's new version in the order given; otherwise nothing is
    // stored.
    virtual Result publishQuestionnaires(int pid, const std::vector<LanguageDocument> &languages,
        const QByteArray &targeting, const QString &publishedAt, std::vector<int> *versions)
        = 0;
    // A publication of one language without targeting; `id` is the new
    // version of that language.
    Result publishQuestionnaire(int pid, const QString &lang, const QByteArray &questions, const QString &publishedAt);

    struct Questionnaire {
        bool found = false;
        QString lang; // the language served: the one asked for, else English
        int version = 0;
        QByteArray questions;
        int publication = 0;
        QByteArray targeting; // JSON text, empty for none
        // Filled by publishedVersions() only.
        int pid = 0;
        QString publishedAt;
    };
    // The newest published questionnaire of the product in `lang`, or else
    // in English, leaving out withdrawn versions; `found` false when
    // neither is served.
    virtual bool latestQuestionnaire(
        int pid, const QString &lang, Questionnaire *out, QString *error, bool *unavailable = nullptr)
        = 0;
    // The newest version of every product and language published, without
    // the questions: cheap enough to ask every second, and it changes with
    // any publication or withdrawal on any instance.
    virtual bool publishedVersions(std::vector<Questionnaire> *out, QString *error, bool *unavailable = nullptr) = 0;

    // One published version, withdrawn or not, as kept for the record.
    struct QuestionnaireVersion {
        int pid = 0;
        QString lang;
        int version = 0;
        QString publishedAt;
        QString withdrawnAt; // empty while it may be served
        QByteArray questions;
        int publication = 0;
        QByteArray targeting; // JSON text, empty for none
    };
    // Every product and language ever published: the newest version that
    // may be served (0 once withdrawn), the newest version of all and when
    // it was published.
    struct PublishedLanguage {
        int pid = 0;
        QString lang;
        int current = 0;
        int latest = 0;
        QString currentPublishedAt;
    };
    bool listQuestionnaires(std::vector<PublishedLanguage> *out, QString *error, bool *unavailable = nullptr);
    // Version `version` of a product's questionnaire in exactly `lang`, or
    // with 0 the newest one that is not withdrawn. `found` false when there
    // is none.
    bool questionnaireVersion(int pid, const QString &lang, int version, QuestionnaireVersion *out, bool *found,
        QString *error, bool *unavailable = nullptr);
    // One publication of a product: the languages it published, each with
    // its version, and when.
    struct Publication {
        int pid = 0;
        int publication = 0;
        QString publishedAt;
        QString withdrawnAt; // empty while any of its languages may be served
        QByteArray targeting;
        std::vector<std::pair<QString, int>> versions; // by language
    };
    // The publications of one product (every product for a negative
    // `pid`), newest first.
    bool listPublications(int pid, std::vector<Publication> *out, QString *error, bool *unavailable = nullptr);
    // Withdraws every served version of a product and language, so that
    // the lookup goes past the database for it until the next
    // publication; the versions stay. Returns how many were withdrawn (0:
    // none was served), or -1 with the reason.
    qint64 withdrawQuestionnaire(
        int pid, const QString &lang, const QString &withdrawnAt, QString *error, bool *unavailable = nullptr);

    // Adds one ended review dialog to the running totals of its product,
    // version, language and `day` (YYYY-MM-DD, UTC). Returns false with the
    // reason; `unavailable` tells a database out of reach.
    bool countReviewEvent(const ReviewEvent &event, const QString &day, QString *error, bool *unavailable = nullptr);

    // Which submissions an export takes: any field left at its default
    // does not filter; a list takes any of its values. Times are ISO 8601
    // text, `to` exclusive.
    struct ExportFilter {
        qint64 pid = -1;
        QStringList versions;
        QStringList languages;
        QString from;
        QString to = QStringLiteral("9999");
    };
    struct ExportRow {
        qint64 id = 0;
        QString receivedAt;
        qint64 pid = 0;
        qint64 sysType = 0;
        QString account;
        QString device;
        QString version;
        QString other;
        qint64 stars = 0;
        QString lang;
        qint64 vipType = 0;
        QByteArray rawDocument;
    };
    // Up to `limit` of the filtered submissions with an id above `afterId`,
    // by id, so that a caller streams an export page by page without
    // holding a transaction. Returns false with the reason.
    virtual bool exportSubmissions(const ExportFilter &filter, qint64 afterId, int limit, std::vector<ExportRow> *rows,
        QString *error, bool *unavailable = nullptr)
        = 0;

    // Deletes every submission received before `cutoff` (ISO 8601, UTC), or
    // every submission of one account (compared ignoring ASCII case), with
    // their answers. Returns how many, or -1 with the reason.
    virtual qint64 deleteReceivedBefore(const QString &cutoff, QString *error, bool *unavailable = nullptr) = 0;
    virtual qint64 deleteAccount(const QString &account, QString *error, bool *unavailable = nullptr) = 0;

    // The highest migration applied, or -1 when it cannot be read.
    virtual int schemaVersion() = 0;

    // Finishes what has been queued and closes every connection.
    virtual void close() = 0;

    // How the group commits went so far: how many transactions stored how
    // many submissions, the largest batch among them.
    struct WriterStats {
        qint64 transactions = 0;
        qint64 submissions = 0;
        int largestBatch = 0;
    };
    virtual WriterStats writerStats() const = 0;

protected:
    // Runs `queries` on a connection of its own (the writer's for `write`),
    // with the reason of a failure in `error`. The questionnaires' list,
    // versions and withdrawal are the same statements for both stores and
    // run through it.
    virtual bool runQueries(bool write, const std::function<bool(const ReportQueries::Runner &)> &queries,
        QString *error, bool *unavailable)
        = 0;
};
