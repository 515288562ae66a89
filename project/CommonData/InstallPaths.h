#pragma once

#include <QString>

// Files the library reads lie in the host's application folder and are built
// by plain concatenation from QCoreApplication::applicationDirPath().
QString GetLanguageFilePath(const QString &language);
QString GetProductInfoPath();

// The folder of the files the library writes: the state file, the outbox and
// the log folder. Chosen once per process, at the first call: the folder a
// host named with RequestDataFolder when it can be written, else the
// application folder when it can be written (so existing state files keep
// working), else the per-user data folder (QStandardPaths::
// AppLocalDataLocation), created then. A folder counts as writable when a
// file can be made in it.
QString GetDataFolder();
// Why GetDataFolder is what it is, for the log line that names it; and the
// folder the host named but that could not be written, when there was one.
QString GetDataFolderReason();
QString GetRefusedDataFolder();
// Names the folder before it is chosen; false (and nothing changes) once it
// has been. An empty name lets the library choose; a relative one is taken
// from the application folder.
bool RequestDataFolder(const QString &folder);
// GetDataFolder() + "/ReviewData" (no extension).
QString GetReviewDataPath();

// Product version ("%d.%d.%d.%d") of the executable at the given path, or an
// empty string. The library always asks for the host executable.
QString GetProductVersion(const QString &executablePath);

// Whether a language name can stand in a file name as it is: not empty, no
// separator, not "." or "..".
bool IsPlainFileName(const QString &name);
