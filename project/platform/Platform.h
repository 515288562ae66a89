#pragma once

// The few operating-system services the library needs, behind one interface in
// standard C++ types, so that the Windows implementation builds without Qt.
// PlatformWin.cpp implements it with Win32, PlatformPosix.cpp for Linux; CMake
// picks one.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zr_review {
namespace platform {

// Product version of the executable at the given path as four decimal numbers
// joined by ".", or an empty string when it has none.
std::wstring productVersion(const std::wstring &executablePath);

// Asks the window system to run its own interactive move of the native
// top-level window (a WId). Returns false where the window system refuses.
bool startWindowMove(std::uintptr_t nativeWindow);

// Whether the window system shows a translucent top-level window's
// transparent pixels as transparent. Windows composes layered windows itself;
// wine hands them to its X server, which shows them black unless a
// compositing manager runs, and a Windows program cannot tell whether one
// does. (On X11 Qt itself knows; the caller asks it there.)
bool showsTranslucentWindows();

// Full path of the module file (the shared library) that contains this code.
std::wstring moduleFilePath();

// Folder of the running executable, without a trailing separator.
std::wstring executableFolder();

// The separator this platform's paths are joined with ('\\' or '/').
wchar_t pathSeparator();

bool pathExists(const std::wstring &path);

// Creates one directory level; false if it could not be created.
bool makeDirectory(const std::wstring &path);

// Creates the folder and every missing parent. The path may use either
// separator, doubled separators and a trailing one. Result ignored by callers.
void makeDirectoryTree(const std::wstring &path);

// Formats a wide printf-style format string with its arguments. Returns false
// (leaving out untouched) when the text cannot be formatted.
bool formatWide(std::wstring &out, const wchar_t *format, va_list args);

// Narrow text for the log file: the OEM code page on Windows (unrepresentable
// characters become the code page's default character), UTF-8 elsewhere.
std::string toLogEncoding(const std::wstring &text);
// The same bytes from UTF-16 text of the given length (NULs included), in one
// conversion. A lone surrogate becomes what the wide form made of it: U+FFFD
// in UTF-8, the code page's default character on Windows.
std::string utf16ToLogEncoding(const char16_t *text, std::size_t length);

// Wide text from the system's ANSI code page (UTF-8 on POSIX).
std::wstring fromAnsi(const std::string &text);

// Narrow form of a path for APIs that only take narrow names: the ANSI code
// page on Windows, UTF-8 elsewhere.
std::string toNarrowPath(const std::wstring &path);

// The log file, held open by wide path for appending. Several processes (two
// hosts, or two instances of one host) may hold the same file: each record
// lands whole at the end of the file, and any of them may rename the file
// while the others keep it open.
using LogFile = std::intptr_t;
constexpr LogFile kNoLogFile = -1;

// Opens (creating it with mode if missing) for appending; kNoLogFile on
// failure. With truncate the file starts empty. A symbolic link in the path's
// place is never followed: the open fails instead.
LogFile openLogFile(const std::wstring &path, bool truncate, unsigned int mode);
void closeLogFile(LogFile file);
// Takes and releases a lock on the file that every process appending through
// this layer respects, so that an append and the roll-over decision after it
// are not interleaved with another process's. Blocks while another holds it.
// Closing the file releases it too.
bool lockLogFile(LogFile file);
void unlockLogFile(LogFile file);
// Writes one record in one write at the end of the file: true when all of it
// was written. On Windows each "\n" becomes "\r\n", as in a text-mode file.
bool appendToLogFile(LogFile file, const std::string &record);
// Size of the open file in bytes, or -1.
std::int64_t logFileSize(LogFile file);
// Whether the path still names the open file (false once another process has
// rolled it over, or when nothing is there).
bool namesLogFile(LogFile file, const std::wstring &path);
// Moves the file at path, which the caller holds open and locked and has just
// checked with namesLogFile, to target, replacing target. Every process moves
// the log only so, which keeps two of them from both moving one piece (the
// second would move the first one's successor). Returns 0, or the system's
// error code.
int moveLogFile(LogFile file, const std::wstring &path, const std::wstring &target);

// Path-based moves of the older numbered backups. renameFile replaces an
// existing target (a link there is replaced, not followed).
bool renameFile(const std::wstring &from, const std::wstring &to);
bool removeFile(const std::wstring &path);

// Whether the path itself is a symbolic link (on Windows any reparse point:
// symbolic links and junctions), whether or not its target exists.
bool isSymbolicLink(const std::wstring &path);

// Flushes an open descriptor's data to the disk; false when the system
// refuses.
bool syncFile(int fd);

// The log sink's initialisation lock: created on first use, never destroyed.
void lockInit();
void unlockInit();

// Runs fn(context) and reports whether it finished: false when it raised a C++
// exception or, where the compiler supports it, a structured exception.
bool runGuarded(void (*fn)(void *), void *context);

} // namespace platform
} // namespace zr_review
