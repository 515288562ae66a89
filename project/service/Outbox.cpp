#include "Outbox.h"

#include "CommonData/CLogger.h"
#include "CommonData/InstallPaths.h"
#include "CommonData/FileReplace.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSet>
#include <QUuid>

#include <algorithm>

namespace zr_review {

namespace {

// Another process holds the file's lock only while it reads and rewrites a
// few kilobytes.
constexpr int kLockWaitMs = 5000;
// A damaged or hostile file may hold thousands of entries to drop; the log
// names the first few and counts the rest.
constexpr int kMaxDropLines = 10;

constexpr char kHead[] = "{\"entries\": [";
constexpr char kTail[] = "]}";

QString stamp(const QDateTime &created)
{
    return created.toString(Qt::ISODate);
}

// The file's lock for one read-modify-write. Where no lock file can be made
// (a read-only folder) no process can change the outbox either, so reading
// it unlocked is safe.
class FileGuard {
public:
    FileGuard()
        : m_lock(Outbox::Path() + QStringLiteral(".lock"))
    {
        m_lock.tryLock(kLockWaitMs);
    }
    bool usable() const { return m_lock.isLocked() || m_lock.error() == QLockFile::PermissionError; }

private:
    QLockFile m_lock;
};

// The log lines of dropped entries, the first few one by one.
class DropLog {
public:
    void add(const QString &line)
    {
        if (++m_count <= kMaxDropLines)
            CLogger::PrintLogInfo(line);
    }
    ~DropLog()
    {
        if (m_count > kMaxDropLines)
            CLogger::PrintLogInfo(QStringLiteral("ZRReview outbox: %1 further entries dropped, not logged one by one")
                                      .arg(m_count - kMaxDropLines));
    }
    DropLog() = default;
    DropLog(const DropLog &) = delete;
    DropLog &operator=(const DropLog &) = delete;

private:
    int m_count = 0;
};

bool isValidKey(const QByteArray &key)
{
    return !key.isEmpty() && key.size() <= Outbox::kMaxKeyLength
        && std::all_of(key.begin(), key.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// One entry as written: {"created":"<ISO UTC>","key":"<key>","document":"<base64>"}.
// Entries written before keys were kept have no key. Returns the reason when
// the entry is not one the library would have written.
QString readEntry(const QJsonValue &value, Outbox::Entry &entry)
{
    if (!value.isObject())
        return QStringLiteral("not a JSON object");
    const QJsonObject object = value.toObject();
    entry.created = QDateTime::fromString(object.value(QLatin1String("created")).toString(), Qt::ISODate);
    if (!entry.created.isValid())
        return QStringLiteral("no valid creation date");
    entry.created = entry.created.toUTC();

    const QJsonValue document = object.value(QLatin1String("document"));
    if (!document.isString())
        return QStringLiteral("no document");
    const QByteArray encoded = document.toString().toLatin1();
    if (encoded.isEmpty())
        return QStringLiteral("the document is empty");
    if (encoded.size() > (Outbox::kMaxDocumentBytes + 2) / 3 * 4)
        return QStringLiteral("the document is longer than %1 bytes").arg(Outbox::kMaxDocumentBytes);
    // Strict: only the alphabet, with its padding, exactly as written; a
    // lenient decoder would skip what it does not know and post the rest.
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.toBase64() != encoded || document.toString().size() != encoded.size())
        return QStringLiteral("the document is not base64");
    entry.document = decoded.decoded;
    if (entry.document.size() > Outbox::kMaxDocumentBytes)
        return QStringLiteral("the document is longer than %1 bytes").arg(Outbox::kMaxDocumentBytes);
    QJsonParseError error {};
    if (!QJsonDocument::fromJson(entry.document, &error).isObject() || error.error != QJsonParseError::NoError)
        return QStringLiteral("the document is not a JSON object");

    const QJsonValue key = object.value(QLatin1String("key"));
    if (key.isUndefined()) {
        entry.key = Outbox::DocumentIdempotencyKey(entry.document);
    } else {
        entry.key = key.toString().toLatin1();
        if (!key.isString() || key.toString().size() != entry.key.size() || !isValidKey(entry.key))
            return QStringLiteral("the key is not printable ASCII of at most %1 characters").arg(Outbox::kMaxKeyLength);
    }
    return QString();
}

// The entries' values: from the whole document when it parses, otherwise
// line by line, as written one entry per line, so that a line that was
// damaged loses only its own entry. False when the file holds no list.
bool readValues(const QByteArray &bytes, QVector<QJsonValue> &values, DropLog &drops)
{
    QJsonParseError error {};
    const QJsonDocument whole = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError) {
        const QJsonValue list = whole.object().value(QLatin1String("entries"));
        if (!whole.isObject() || !list.isArray())
            return false;
        const QJsonArray array = list.toArray();
        values.reserve(array.size());
        for (const QJsonValue &value : array)
            values.append(value);
        return true;
    }
    const QList<QByteArray> lines = bytes.split('\n');
    int number = 0;
    for (const QByteArray &raw : lines) {
        ++number;
        QByteArray line = raw.trimmed();
        if (line.isEmpty() || line == kHead || line == kTail)
            continue;
        if (line.endsWith(','))
            line.chop(1);
        const QJsonDocument entry = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !entry.isObject()) {
            drops.add(QStringLiteral("ZRReview outbox: dropped the entry on line %1, which cannot be read: not JSON")
                          .arg(number));
            values.append(QJsonValue(QJsonValue::Undefined));
            continue;
        }
        values.append(entry.object());
    }
    return true;
}

// The entries of the file held to the outbox's bounds; changed is set when
// anything was dropped, so that the file is rewritten without it.
QVector<Outbox::Entry> readFile(bool &changed)
{
    changed = false;
    QVector<Outbox::Entry> entries;
    const QString path = Outbox::Path();
    if (IsSymbolicLink(path)) {
        // Not the library's file: its target is neither read nor written.
        CLogger::PrintLogInfo(
            QStringLiteral("ZRReview outbox is a symbolic link: the link is removed, its target left unchanged"));
        QFile::remove(path);
        return entries;
    }
    QFile file(path);
    if (!file.exists())
        return entries;
    if (!QFileInfo(path).isFile() || file.size() > Outbox::kMaxFileBytes || !file.open(QIODevice::ReadOnly)) {
        CLogger::PrintLogInfo(QStringLiteral("ZRReview outbox is damaged: what cannot be read is dropped"));
        changed = true;
        return entries;
    }
    DropLog drops;
    QVector<QJsonValue> values;
    if (!readValues(file.read(Outbox::kMaxFileBytes), values, drops)) {
        CLogger::PrintLogInfo(QStringLiteral("ZRReview outbox is damaged: what cannot be read is dropped"));
        changed = true;
        return entries;
    }

    QSet<QByteArray> keys;
    for (int i = 0; i < values.size(); ++i) {
        if (values.at(i).isUndefined()) { // a line already logged
            changed = true;
            continue;
        }
        Outbox::Entry entry;
        const QString reason = readEntry(values.at(i), entry);
        if (!reason.isEmpty()) {
            drops.add(
                QStringLiteral("ZRReview outbox: dropped entry %1, which cannot be read: %2").arg(i + 1).arg(reason));
            changed = true;
            continue;
        }
        if (keys.contains(entry.key)) {
            drops.add(QStringLiteral("ZRReview outbox: dropped a repeated entry of %1").arg(stamp(entry.created)));
            changed = true;
            continue;
        }
        keys.insert(entry.key);
        entries.append(entry);
    }

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime limit = now.addDays(-Outbox::kMaxAgeDays);
    QVector<Outbox::Entry> kept;
    for (const Outbox::Entry &entry : qAsConst(entries)) {
        if (entry.created < limit) {
            drops.add(QStringLiteral("ZRReview outbox: dropped unsent feedback of %1, older than %2 days")
                          .arg(stamp(entry.created))
                          .arg(Outbox::kMaxAgeDays));
        } else if (entry.created > now) {
            // Would never age: a clock set back, or a file not written here.
            drops.add(QStringLiteral("ZRReview outbox: dropped unsent feedback of %1, dated in the future")
                          .arg(stamp(entry.created)));
        } else {
            kept.append(entry);
            continue;
        }
        changed = true;
    }
    std::stable_sort(
        kept.begin(), kept.end(), [](const Outbox::Entry &a, const Outbox::Entry &b) { return a.created < b.created; });
    if (kept.size() > Outbox::kMaxEntries) {
        const int excess = kept.size() - Outbox::kMaxEntries;
        CLogger::PrintLogInfo(QStringLiteral("ZRReview outbox: %1 entries are more than %2, the oldest %3 dropped")
                                  .arg(kept.size())
                                  .arg(Outbox::kMaxEntries)
                                  .arg(excess));
        kept.remove(0, excess);
        changed = true;
    }
    return kept;
}

bool writeFile(const QVector<Outbox::Entry> &entries)
{
    const QString path = Outbox::Path();
    if (entries.isEmpty())
        return !QFileInfo::exists(path) || QFile::remove(path);
    // One entry per line, so that a damaged line loses only its own entry.
    QByteArray bytes = QByteArray(kHead) + '\n';
    for (int i = 0; i < entries.size(); ++i) {
        const Outbox::Entry &entry = entries.at(i);
        bytes += QJsonDocument(QJsonObject { { QStringLiteral("created"), stamp(entry.created) },
                                   { QStringLiteral("key"), QString::fromLatin1(entry.key) },
                                   { QStringLiteral("document"), QString::fromLatin1(entry.document.toBase64()) } })
                     .toJson(QJsonDocument::Compact);
        bytes += i + 1 < entries.size() ? ",\n" : "\n";
    }
    bytes += QByteArray(kTail) + '\n';
    QString error;
    if (!ReplaceFileContent(path, bytes, &error)) {
        CLogger::PrintLogInfo(QStringLiteral("ZRReview outbox could not be written: %1").arg(error));
        return false;
    }
    return true;
}

} // namespace

QString Outbox::Path()
{
    return GetDataFolder() + QStringLiteral("/ReviewOutbox");
}

QVector<Outbox::Entry> Outbox::Load()
{
    const FileGuard guard;
    if (!guard.usable()) {
        CLogger::PrintLogInfo(
            QStringLiteral("ZRReview outbox is locked by another process: nothing is sent again this time"));
        return {};
    }
    bool changed = false;
    const QVector<Entry> entries = readFile(changed);
    if (changed)
        writeFile(entries);
    return entries;
}

bool Outbox::Add(const QByteArray &key, const QByteArray &document)
{
    if (document.size() > kMaxDocumentBytes) {
        CLogger::PrintLogInfo(
            QStringLiteral("ZRReview outbox: unsent feedback of %1 bytes is too long to keep").arg(document.size()));
        return false;
    }
    const FileGuard guard;
    if (!guard.usable()) {
        CLogger::PrintLogInfo(
            QStringLiteral("ZRReview outbox is locked by another process: the unsent feedback is not kept"));
        return false;
    }
    bool changed = false;
    QVector<Entry> entries = readFile(changed);
    for (const Entry &entry : qAsConst(entries)) {
        if (entry.key == key) {
            if (changed)
                writeFile(entries);
            return true;
        }
    }
    entries.append({ QDateTime::currentDateTimeUtc(), key, document });
    while (entries.size() > kMaxEntries) {
        CLogger::PrintLogInfo(QStringLiteral("ZRReview outbox: full, dropped the oldest unsent feedback, of %1")
                                  .arg(stamp(entries.first().created)));
        entries.removeFirst();
    }
    if (!writeFile(entries))
        return false;
    CLogger::PrintLogInfo(
        QStringLiteral("ZRReview outbox: unsent feedback kept for another attempt (%1 waiting)").arg(entries.size()));
    return true;
}

void Outbox::Remove(const QByteArray &key)
{
    const FileGuard guard;
    if (!guard.usable()) {
        CLogger::PrintLogInfo(
            QStringLiteral("ZRReview outbox is locked by another process: the sent feedback stays kept"));
        return;
    }
    bool changed = false;
    QVector<Entry> entries = readFile(changed);
    const int before = entries.size();
    entries.erase(
        std::remove_if(entries.begin(), entries.end(), [&key](const Entry &entry) { return entry.key == key; }),
        entries.end());
    if (entries.size() != before || changed)
        writeFile(entries);
}

QByteArray Outbox::NewIdempotencyKey()
{
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

QByteArray Outbox::DocumentIdempotencyKey(const QByteArray &document)
{
    return QCryptographicHash::hash(document, QCryptographicHash::Sha256).toHex();
}

std::unique_ptr<QLockFile> Outbox::ClaimSending(int passMs)
{
    auto lock = std::make_unique<QLockFile>(Path() + QStringLiteral(".send.lock"));
    // Held for a whole pass, longer than QLockFile's default of 30 s; a lock
    // of a process that died is broken at once whatever its age.
    lock->setStaleLockTime(std::max(passMs, 30000));
    if (lock->tryLock(0) || lock->error() == QLockFile::PermissionError)
        return lock;
    return nullptr;
}

} // namespace zr_review
