#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

#include <memory>

class QLockFile;

namespace zr_review {

// Submission documents whose post failed, kept for another attempt when the
// host asked for it (SetKeepUnsentFeedback). They live in one small file
// beside the state file, rewritten whole and atomically at every change, so
// a crash leaves either the old list or the new one. A document is kept as
// the bytes first posted, with the Idempotency-Key it was first posted with,
// so that a repeat is the same request.
//
// Several host processes may share the folder: every read-modify-write of
// the file runs under a lock file ("ReviewOutbox.lock"), and the process
// that posts the kept documents again holds a second one
// ("ReviewOutbox.send.lock") while it does, so that each document is posted
// by one process. Locks left by a process that died are broken.
class Outbox {
public:
    Outbox() = delete;

    struct Entry {
        QDateTime created; // UTC
        QByteArray key; // the Idempotency-Key of every post of the document
        QByteArray document;
    };

    // Bounds: a few documents, each a few days old at most; a service down
    // for longer has lost them anyway, and the host's folder must not grow.
    // A file read back is held to them as a file written is.
    static constexpr int kMaxEntries = 5;
    static constexpr int kMaxAgeDays = 7;
    static constexpr qint64 kMaxDocumentBytes = qint64 { 256 } * 1024;
    static constexpr qint64 kMaxFileBytes = qint64 { 2 } * 1024 * 1024;
    // The longest key the feedback service takes.
    static constexpr int kMaxKeyLength = 200;

    // "ReviewOutbox" in the library's data folder (GetDataFolder).
    static QString Path();
    // The kept documents, oldest first. What breaks the bounds is dropped,
    // each with a log line, and the file rewritten: an entry that cannot be
    // read, a repeat of an entry's key, one past its age or dated in the
    // future, the oldest beyond kMaxEntries.
    static QVector<Entry> Load();
    // Keeps a document that could not be posted, under the key it was posted
    // with; the oldest one goes when the outbox is full. A key already kept
    // is not kept twice. False when the document is not kept (too long, the
    // outbox locked by another process, or the file not written).
    static bool Add(const QByteArray &key, const QByteArray &document);
    // Removes the document of that key once the service took it.
    static void Remove(const QByteArray &key);
    // A new key for a submission's first post: a random UUID, so that two
    // submissions never share one, whatever their content.
    static QByteArray NewIdempotencyKey();
    // The key of an entry kept without one: the hex SHA-256 of its document,
    // which is what its earlier posts carried.
    static QByteArray DocumentIdempotencyKey(const QByteArray &document);
    // Makes this process the one that posts the kept documents again, for
    // as long as the returned lock lives; null when another process does
    // it. A pass is expected to take at most passMs; a lock older than that
    // is taken as left behind.
    static std::unique_ptr<QLockFile> ClaimSending(int passMs);
};

} // namespace zr_review
