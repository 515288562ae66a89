/*
 * Keeps ready-made replies for published questionnaires and folder files in memory, so that a
 * request is answered without touching database or disk. answer works on an immutable Snapshot
 * held by shared pointer; a reading copies the current one, changes the copy and installs it
 * whole, so requests under way keep the state they began with. refreshDue picks the caller that
 * should run refresh, while publicationsChanged brings in a publication at once. m_refreshMutex
 * keeps readings apart, and m_snapshotMutex guards just the pointer.
 */
#include "QuestionnaireCache.h"

#include "FeedbackService.h"
#include "Metrics.h"
#include "SubmissionStore.h"
#include "Targeting.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>

#include <chrono>
#include <random>
#include <utility>
#include <vector>

namespace {

const QString kFallbackLanguage = QStringLiteral("English");
constexpr qint64 kCheckInterval = 1000; // ms

using Key = QPair<int, QString>;

// The steady clock, so that setting the system time neither delays nor hurries the next check.
qint64 steadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Built when a questionnaire is read and stored as bytes, so serving needs no JSON work.
QByteArray configurationReply(const QJsonArray &questions)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("code"), 1 }, { QStringLiteral("data"), questions } })
        .toJson(QJsonDocument::Compact);
}

// The answer to a request a publication is not meant for, which the
// library reads as "nothing to show".
const QByteArray kNothingToAsk = configurationReply({});

// Each serving thread draws from a generator of its own: no lock per
// request, and seeded apart, so that threads do not draw alike.
bool withinShare(double share)
{
    // The bounds are settled without a draw. Otherwise the number lies from 0 up to but not
    // including 100: a share of 25 admits about one request in four, drawn anew for each request.
    if (share >= 100)
        return true;
    if (share <= 0)
        return false;
    thread_local std::mt19937_64 generator { std::random_device {}() };
    return std::uniform_real_distribution<double>(0, 100)(generator) < share;
}

} // namespace

// One state of both sources, changed only while it is being built, before it is installed. Files
// that could not be read are kept with their problem, so answer can tell them from files that are
// not there.
struct QuestionnaireCache::Snapshot {
    struct Published {
        int version = 0; // -1: read again at the next look
        QString publishedAt;
        QByteArray reply;
        Targeting targeting;
    };
    struct File {
        QString path;
        // Size and times as seen before the file was read; together with the path they decide
        // whether it must be read again.
        qint64 size = -1;
        qint64 modified = 0;
        qint64 changed = 0;
        // Unchanged for a while when it was read: a write in progress at
        // the same millisecond and size would otherwise go unnoticed.
        bool settled = false;
        bool found = false;
        QByteArray reply;
        QString problem;
    };

    QHash<Key, Published> published;
    // The last reading of the publications failed for a database out of
    // reach; what was read before is still served.
    bool unavailable = false;
    QHash<Key, File> files;
};

QuestionnaireCache::QuestionnaireCache(SubmissionStore *store, const QuestionnaireFolder &folder)
    : m_store(store)
    , m_folder(folder)
{
    // Both sources are read before the object is in use, so the first request finds a snapshot; a
    // database out of reach leaves the published part empty and marked unavailable.
    auto first = std::make_shared<Snapshot>();
    readPublished(first.get());
    readFolder(first.get());
    install(std::move(first));
    m_nextCheck = steadyMilliseconds() + kCheckInterval;
}

QuestionnaireCache::~QuestionnaireCache() = default;

std::shared_ptr<const QuestionnaireCache::Snapshot> QuestionnaireCache::current() const
{
    std::lock_guard<std::mutex> lock(m_snapshotMutex);
    return m_snapshot;
}

void QuestionnaireCache::install(std::shared_ptr<const Snapshot> snapshot)
{
    std::lock_guard<std::mutex> lock(m_snapshotMutex);
    m_snapshot = std::move(snapshot);
}

QuestionnaireCache::Answer QuestionnaireCache::answer(
    int pid, const QString &language, const QString &hostVersion) const
{
    // One snapshot for the whole call: the iterators below point into it.
    const std::shared_ptr<const Snapshot> snapshot = current();
    Answer result;

    auto published = snapshot->published.constFind(Key(pid, language));
    bool publishedInLanguage = published != snapshot->published.constEnd();
    if (!publishedInLanguage)
        published = snapshot->published.constFind(Key(pid, kFallbackLanguage));
    const bool isPublished = published != snapshot->published.constEnd();
    publishedInLanguage = publishedInLanguage || (isPublished && language == kFallbackLanguage);

    // Names that cannot be file names never reach the folder but as English.
    auto file = snapshot->files.constEnd();
    bool fileInLanguage = false;
    if (QuestionnaireFolder::isPlainFileName(language)) {
        file = snapshot->files.constFind(Key(pid, language));
        fileInLanguage = file != snapshot->files.constEnd();
    }
    if (!fileInLanguage)
        file = snapshot->files.constFind(Key(pid, kFallbackLanguage));
    const bool inFolder = file != snapshot->files.constEnd();
    fileInLanguage = fileInLanguage || (inFolder && language == kFallbackLanguage);

    // The order is publication in the language, file in the language, English publication, English
    // file. For German with a German file and just an English publication, the condition fails and
    // the file answers.
    if (isPublished && !(fileInLanguage && !publishedInLanguage)) {
        result.kind = Answer::Kind::Served;
        // The publication that serves the request decides whom it asks;
        // the others hear of nothing to show rather than of a questionnaire
        // not meant for them.
        const Targeting &targeting = published->targeting;
        // The share is drawn last, so it applies only to requests that version, language and date
        // admit.
        const bool asked = targeting.isEveryone()
            || (targeting.admits(hostVersion, language, QDateTime::currentDateTimeUtc().date())
                && withinShare(targeting.share()));
        result.reply = asked ? published->reply : kNothingToAsk;
        return result;
    }
    // Nothing is published either at this point. If the last reading could not reach the database,
    // a publication may exist, so the answer is Unavailable rather than UnknownProduct.
    if (!inFolder) {
        result.kind = snapshot->unavailable ? Answer::Kind::Unavailable : Answer::Kind::UnknownProduct;
        return result;
    }
    if (file->found) {
        result.kind = Answer::Kind::Served;
        result.reply = file->reply;
    } else {
        result.kind = Answer::Kind::Unreadable;
        result.problem = file->problem;
    }
    return result;
}

bool QuestionnaireCache::refreshDue()
{
    const qint64 now = steadyMilliseconds();
    qint64 next = m_nextCheck.load();
    // Of several threads that see the time reached, the exchange succeeds for one, which also
    // moves the next check on by the interval; the others get false and serve on.
    return now >= next && m_nextCheck.compare_exchange_strong(next, now + kCheckInterval);
}

void QuestionnaireCache::refresh()
{
    // A reading already under way will do, so a second caller leaves instead of waiting.
    std::unique_lock<std::mutex> lock(m_refreshMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    // The copy is made under the lock, so it starts from the latest installed state, and the
    // readings can reuse its unchanged entries.
    auto next = std::make_shared<Snapshot>(*current());
    readPublished(next.get());
    readFolder(next.get());
    install(std::move(next));
}

void QuestionnaireCache::publicationsChanged()
{
    // Waits where refresh would give up, because a reading under way may have looked before the
    // change was stored. The files are carried over unread.
    std::lock_guard<std::mutex> lock(m_refreshMutex);
    auto next = std::make_shared<Snapshot>(*current());
    readPublished(next.get());
    install(std::move(next));
}

void QuestionnaireCache::readPublished(Snapshot *snapshot) const
{
    const auto failed = [](const QString &error, bool unavailable) {
        Metrics::instance().databaseError(Metrics::Operation::Questionnaire, unavailable);
        FeedbackService::logEvent(LogLevel::Error, "database_error",
            QStringLiteral("%1 reading published questionnaires failed: %2")
                .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), error));
    };
    std::vector<SubmissionStore::Questionnaire> versions;
    QString error;
    bool unavailable = false;
    // One call lists the versions; the texts are then fetched one by one, just for what changed.
    if (!m_store->publishedVersions(&versions, &error, &unavailable)) {
        failed(error, unavailable);
        snapshot->unavailable = unavailable;
        return;
    }
    snapshot->unavailable = false;

    // Built from empty, so a language no longer listed drops out.
    QHash<Key, Snapshot::Published> published;
    for (const SubmissionStore::Questionnaire &version : versions) {
        const Key key(version.pid, version.lang);
        const auto known = snapshot->published.constFind(key);
        // Same number and same time: the finished reply is taken over without another query.
        if (known != snapshot->published.constEnd() && known->version == version.version
            && known->publishedAt == version.publishedAt) {
            published.insert(key, *known);
            continue;
        }
        SubmissionStore::Questionnaire newest;
        if (!m_store->latestQuestionnaire(version.pid, version.lang, &newest, &error, &unavailable)) {
            failed(error, unavailable);
            // Served as it was until it can be read.
            if (known != snapshot->published.constEnd())
                published.insert(key, *known);
            continue;
        }
        // Withdrawn since the versions were read: gone at the next look.
        if (!newest.found || newest.lang != version.lang)
            continue;
        Snapshot::Published entry;
        // A newer version published in between is read again next time.
        entry.version = newest.version == version.version ? version.version : -1;
        entry.publishedAt = version.publishedAt;
        entry.reply = configurationReply(QJsonDocument::fromJson(newest.questions).array());
        entry.targeting = Targeting::fromStored(newest.targeting);
        published.insert(key, entry);
    }
    snapshot->published = published;
}

void QuestionnaireCache::readFolder(Snapshot *snapshot) const
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QDir root(m_folder.root());
    QHash<Key, Snapshot::File> files;
    const QString suffix = QStringLiteral(".json");
    for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Requests name the folder by the number, so "0123" is never asked for.
        bool isNumber = false;
        const int pid = name.toInt(&isNumber);
        // Converting back must give the same name, which also drops a form such as +5.
        if (!isNumber || pid < 0 || QString::number(pid) != name)
            continue;
        const QDir product(root.filePath(name));
        const QFileInfoList entries
            = product.entryInfoList({ QStringLiteral("*.json") }, QDir::Files | QDir::CaseSensitive);
        for (const QFileInfo &info : entries) {
            const QString fileName = info.fileName();
            if (!fileName.endsWith(suffix))
                continue;
            const QString language = fileName.chopped(suffix.size());
            if (!QuestionnaireFolder::isPlainFileName(language))
                continue;
            const Key key(pid, language);
            Snapshot::File file;
            file.path = product.filePath(fileName);
            file.size = info.size();
            file.modified = info.lastModified().toMSecsSinceEpoch();
            // Catches a file put in place with its old size and modification time.
            file.changed = info.metadataChangeTime().toMSecsSinceEpoch();
            const auto known = snapshot->files.constFind(key);
            if (known != snapshot->files.constEnd() && known->settled && known->path == file.path
                && known->size == file.size && known->modified == file.modified && known->changed == file.changed) {
                files.insert(key, *known);
                continue;
            }
            // With 1000 ms, a file changed at 5000 and looked at from 5600 is not settled and is
            // read again at the next look; from 6700 it is settled and kept until its path, size
            // or times differ.
            file.settled = now - qMax(file.modified, file.changed) > kCheckInterval;
            const QuestionnaireFolder::Lookup read = QuestionnaireFolder::read(file.path, language);
            file.found = read.outcome == QuestionnaireFolder::Outcome::Found;
            if (file.found)
                file.reply = configurationReply(read.questions);
            else
                file.problem = read.problem;
            files.insert(key, file);
        }
    }
    // Replaced whole, so a file that was deleted is gone from the snapshot.
    snapshot->files = files;
}
