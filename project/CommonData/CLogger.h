#pragma once

#include <QString>

// The library's log front end: every subsystem writes its lines through
// PrintLogInfo, one info record per call, into Log/Review_yyyyMMdd.log under
// the host's application folder.
class CLogger {
public:
    CLogger() = delete;

    static void PrintLogInfo(const QString &message);
    // Prunes old logs, creates the log folder and opens the day's file. Called
    // once, by the CReviewManager constructor.
    static void InitLogger();
    static void DeleteOldLogs();
};
