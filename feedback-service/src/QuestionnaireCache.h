#pragma once

#include "QuestionnaireFolder.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class SubmissionStore;

// The questionnaires as the configuration request serves them, held in
// memory, each reply encoded once: what was published through any instance
// (the newest version per product and language) and the folder's files.
// answer() reads only memory, so it may run on the threads that serve
// connections. What it holds is read again by refresh(), at most once a
// second: a file whose size or times changed (or that changed just before
// the last look, so a write still under way is read once more), and a
// publication whose newest version or time of publication changed, on
// whichever instance it was made.
class QuestionnaireCache {
public:
    // Reads everything once before it returns.
    QuestionnaireCache(SubmissionStore *store, const QuestionnaireFolder &folder);
    ~QuestionnaireCache();
    QuestionnaireCache(const QuestionnaireCache &) = delete;
    QuestionnaireCache &operator=(const QuestionnaireCache &) = delete;

    struct Answer {
        enum class Kind {
            Served, // `reply` is the whole configuration reply
            UnknownProduct,
            Unavailable, // nothing in the folder, and the database cannot be read
            Unreadable, // the folder's file is no questionnaire: `problem` says why
        };
        Kind kind = Kind::UnknownProduct;
        QByteArray reply;
        QString problem;
    };

    // The language asked for, published or in the folder, then English; in
    // one language a publication comes before the folder's file. A
    // publication whose targeting leaves out this host version, language,
    // day or share of requests answers an empty questionnaire.
    Answer answer(int pid, const QString &language, const QString &hostVersion = {}) const;

    // True at most once a second, for the one caller that should then run
    // refresh() where waiting does no harm.
    bool refreshDue();
    void refresh();
    // Reads the publications again at once: a publication or withdrawal
    // through this instance is served before it is answered.
    void publicationsChanged();

private:
    struct Snapshot;

    std::shared_ptr<const Snapshot> current() const;
    void install(std::shared_ptr<const Snapshot> snapshot);
    void readPublished(Snapshot *snapshot) const;
    void readFolder(Snapshot *snapshot) const;

    SubmissionStore *m_store;
    QuestionnaireFolder m_folder;
    mutable std::mutex m_snapshotMutex;
    std::shared_ptr<const Snapshot> m_snapshot;
    // Taken by whoever reads the sources, so two refreshes never overlap.
    std::mutex m_refreshMutex;
    std::atomic<qint64> m_nextCheck { 0 };
};
