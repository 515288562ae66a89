#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

namespace zr_review {

// Submission documents whose post failed, kept for another attempt when the
// host asked for it (SetKeepUnsentFeedback). They live in one small file
// beside the state file, rewritten whole and atomically at every change, so
// a crash leaves either the old list or the new one. A document is kept as
// the bytes first posted, so that a repeat is the same request.
class Outbox {
public:
    Outbox() = delete;

    struct Entry {
        QDateTime created; // UTC
        QByteArray document;
    };

    // Bounds: a few documents, each a few days old at most; a service down
    // for longer has lost them anyway, and the host's folder must not grow.
    static constexpr int kMaxEntries = 5;
    static constexpr int kMaxAgeDays = 7;
    static constexpr qint64 kMaxDocumentBytes = qint64 { 256 } * 1024;
    static constexpr qint64 kMaxFileBytes = qint64 { 2 } * 1024 * 1024;

    // "ReviewOutbox" in the library's data folder (GetDataFolder).
    static QString Path();
    // The kept documents, oldest first; those past their age are dropped
    // (and the file rewritten) with a log line each.
    static QVector<Entry> Load();
    // Keeps a document that could not be posted; the oldest one goes when
    // the outbox is full. A document already kept is not kept twice. False
    // when the document is not kept (too long, or the file not written).
    static bool Add(const QByteArray &document);
    // Removes a document once the service took it.
    static void Remove(const QByteArray &document);
    // The Idempotency-Key of a document: the hex SHA-256 of its bytes, so
    // that every post of the same document carries the same key.
    static QByteArray IdempotencyKey(const QByteArray &document);
};

} // namespace zr_review
