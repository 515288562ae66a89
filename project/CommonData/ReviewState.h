#pragma once

#include <QVariantMap>

// The state file (GetReviewDataPath) as the show test and the dialog use it.
// Reads are bounded: a file past kMaxReviewDataBytes (the three keys take a
// few hundred bytes), or one that is no INI text (not UTF-8, or holding
// control characters such as NUL), is damaged: logged, read as empty and
// replaced by the next write. A write that the
// file does not take (a folder in its place, a read-only file, a full disk)
// is logged once (again only after a write succeeded), and its values are
// kept in memory for the rest of the process so that one run does not ask
// the user twice.
constexpr qint64 kMaxReviewDataBytes = qint64 { 64 } * 1024;

// The keys of the state file, with any this process could not write on top.
QVariantMap ReadReviewState();
// Writes the keys and syncs; false when the file did not take them.
bool WriteReviewState(const QVariantMap &values);
// Forgets the values kept in memory after a failed write (for tests).
void ForgetUnsavedReviewState();
