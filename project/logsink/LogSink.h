#pragma once

// The bottom of the library's logging: one rolling file appender on a log4cpp
// category of the library's own, fed with wide printf-style messages or with
// plain text. The category passes nothing to log4cpp's root, so a host's own
// log4cpp set-up and the library's day log leave each other alone.

#include <cstddef>

namespace zr_review {

// The name of the library's log4cpp category.
constexpr char kLogCategory[] = "ZRReview";

// Sets up the appender unless it already exists (a later call changes
// nothing). An empty or null folder means "Log" beside the host executable;
// an empty or null file name means the module name with ".log".
void InitLog(const wchar_t *fileName, const wchar_t *folder);

// Formats and writes one record. level: 0 debug, 1 info, 2 warn, 3 error;
// anything else writes nothing. Never lets a failure reach the caller: a
// message that cannot be formatted or written is replaced by a fixed line that
// names the calling location.
void WriteLogW(const wchar_t *function, const wchar_t *file, int line, int level, const wchar_t *format, ...);

// Writes one record of UTF-16 text exactly as given (nothing is formatted),
// converted once into the log file's encoding. Empty text writes nothing;
// levels and failures as for WriteLogW.
void WriteLogText(
    const wchar_t *function, const wchar_t *file, int line, int level, const char16_t *text, std::size_t length);

} // namespace zr_review
