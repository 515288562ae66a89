#pragma once

#include <QString>

// The library's log front end: every subsystem writes its lines through
// PrintLogInfo, one info record per call, into Log/Review_yyyyMMdd.log in the
// library's data folder (GetDataFolder: the application folder while it can
// be written).
class CLogger {
public:
    CLogger() = delete;

    static void PrintLogInfo(const QString &message);
    // Prunes old logs, creates the log folder and opens the day's file; the
    // first call of a process then logs which folder holds the library's
    // files. Called once, by the CReviewManager constructor.
    static void InitLogger();
    static void DeleteOldLogs();
};
