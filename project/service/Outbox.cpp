#include "Outbox.h"

#include "CommonData/CLogger.h"
#include "CommonData/InstallPaths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

namespace zr_review {

namespace {

QString stamp(const QDateTime &created)
{
    return created.toString(Qt::ISODate);
}

// The file as written: {"entries":[{"created":"<ISO UTC>","document":"<base64>"}]}.
QVector<Outbox::Entry> readFile(bool &damaged)
{
    damaged = false;
    QVector<Outbox::Entry> entries;
    QFile file(Outbox::Path());
    if (!file.exists())
        return entries;
    if (file.size() > Outbox::kMaxFileBytes || !file.open(QIODevice::ReadOnly)) {
        damaged = true;
        return entries;
    }
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        damaged = true;
        return entries;
    }
    const QJsonArray list = document.object().value(QLatin1String("entries")).toArray();
    for (const QJsonValue &value : list) {
        const QJsonObject object = value.toObject();
        Outbox::Entry entry;
        entry.created = QDateTime::fromString(object.value(QLatin1String("created")).toString(), Qt::ISODate);
        entry.document = QByteArray::fromBase64(object.value(QLatin1String("document")).toString().toLatin1());
        if (!entry.created.isValid() || entry.document.isEmpty() || entry.document.size() > Outbox::kMaxDocumentBytes) {
            damaged = true;
            continue;
        }
        entries.append(entry);
    }
    return entries;
}

bool writeFile(const QVector<Outbox::Entry> &entries)
{
    if (entries.isEmpty())
        return !QFile::exists(Outbox::Path()) || QFile::remove(Outbox::Path());
    QJsonArray list;
    for (const Outbox::Entry &entry : entries)
        list.append(QJsonObject { { QStringLiteral("created"), stamp(entry.created) },
            { QStringLiteral("document"), QString::fromLatin1(entry.document.toBase64()) } });
    QSaveFile file(Outbox::Path());
    if (!file.open(QIODevice::WriteOnly)
        || file.write(QJsonDocument(QJsonObject { { QStringLiteral("entries"), list } }).toJson()) < 0
        || !file.commit()) {
        CLogger::PrintLogInfo(QStringLiteral("ZRReview outbox could not be written: %1").arg(file.errorString()));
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
    bool damaged = false;
    const QVector<Entry> read = readFile(damaged);
    if (damaged)
        CLogger::PrintLogInfo(QStringLiteral("ZRReview outbox is damaged: what cannot be read is dropped"));
    const QDateTime limit = QDateTime::currentDateTimeUtc().addDays(-kMaxAgeDays);
    QVector<Entry> entries;
    for (const Entry &entry : read) {
        if (entry.created < limit) {
            CLogger::PrintLogInfo(QStringLiteral("ZRReview outbox: dropped unsent feedback of %1, older than %2 days")
                                      .arg(stamp(entry.created))
                                      .arg(kMaxAgeDays));
            damaged = true;
            continue;
        }
        entries.append(entry);
    }
    if (damaged)
        writeFile(entries);
    return entries;
}

bool Outbox::Add(const QByteArray &document)
{
    if (document.size() > kMaxDocumentBytes) {
        CLogger::PrintLogInfo(
            QStringLiteral("ZRReview outbox: unsent feedback of %1 bytes is too long to keep").arg(document.size()));
        return false;
    }
    QVector<Entry> entries = Load();
    for (const Entry &entry : qAsConst(entries)) {
        if (entry.document == document)
            return true;
    }
    entries.append({ QDateTime::currentDateTimeUtc(), document });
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

void Outbox::Remove(const QByteArray &document)
{
    bool damaged = false;
    QVector<Entry> entries = readFile(damaged);
    const int before = entries.size();
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                      [&document](const Entry &entry) { return entry.document == document; }),
        entries.end());
    if (entries.size() != before || damaged)
        writeFile(entries);
}

QByteArray Outbox::IdempotencyKey(const QByteArray &document)
{
    return QCryptographicHash::hash(document, QCryptographicHash::Sha256).toHex();
}

} // namespace zr_review
