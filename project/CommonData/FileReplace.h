#pragma once

#include <QByteArray>
#include <QString>

// The library's own files live in the host's folder, where someone else may
// have put a symbolic link in their place to have the library overwrite one
// of the user's files. These write a file only as a directory entry of its
// own: never through a link.

// Whether the path itself is a symbolic link (on Windows any reparse point).
bool IsSymbolicLink(const QString &path);

// Writes the content into a new file beside the path and renames it over
// the path in one step, so that a crash leaves the old content or the new
// one, and a link in the path's place is replaced rather than followed.
// Returns false, with the reason, when the file could not be written; the
// old content is then left as it was.
bool ReplaceFileContent(const QString &path, const QByteArray &content, QString *error);
