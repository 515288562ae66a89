#pragma once

#include <QString>

// The library reports to its host only through CanDisplay; what happened to a
// download or a submission is in its log. This reads the day's log from a
// remembered offset.
class ReviewLog {
public:
    // The library opens the day's log when its facade is created; construct
    // this just before, so both pick the same day.
    ReviewLog();

    QString path() const { return m_path; }
    // How far the log reaches now.
    qint64 end() const;
    QString textFrom(qint64 offset) const;

    // A download started after offset has ended (with or without data).
    bool downloadFinished(qint64 offset) const;
    // True when a submission after offset was posted; otherwise false, with
    // the library's line about it (or a note) in detail.
    bool submissionPosted(qint64 offset, QString *detail) const;

private:
    QString m_path;
};
