#pragma once

// The platform layer as built into the test DLL, reached by the test program
// through one exported table, so that every call (and every module lookup)
// runs inside the DLL as it does inside the library.

#include "platform/Platform.h"

struct PlatformShim {
    std::wstring (*productVersion)(const std::wstring &executablePath);
    bool (*startWindowMove)(std::uintptr_t nativeWindow);
    bool (*showsTranslucentWindows)();
    std::wstring (*moduleFilePath)();
    std::wstring (*executableFolder)();
    wchar_t (*pathSeparator)();
    bool (*pathExists)(const std::wstring &path);
    bool (*makeDirectory)(const std::wstring &path);
    void (*makeDirectoryTree)(const std::wstring &path);
    bool (*formatWide)(std::wstring &out, const wchar_t *format, va_list args);
    std::string (*toLogEncoding)(const std::wstring &text);
    std::wstring (*fromAnsi)(const std::string &text);
    std::string (*toNarrowPath)(const std::wstring &path);
    zr_review::platform::LogFile (*openLogFile)(const std::wstring &path, bool truncate, unsigned int mode);
    void (*closeLogFile)(zr_review::platform::LogFile file);
    bool (*lockLogFile)(zr_review::platform::LogFile file);
    void (*unlockLogFile)(zr_review::platform::LogFile file);
    bool (*appendToLogFile)(zr_review::platform::LogFile file, const std::string &record);
    std::int64_t (*logFileSize)(zr_review::platform::LogFile file);
    bool (*namesLogFile)(zr_review::platform::LogFile file, const std::wstring &path);
    int (*moveLogFile)(zr_review::platform::LogFile file, const std::wstring &path, const std::wstring &target);
    bool (*renameFile)(const std::wstring &from, const std::wstring &to);
    bool (*removeFile)(const std::wstring &path);
    bool (*isSymbolicLink)(const std::wstring &path);
    bool (*syncFile)(int fd);
    void (*lockInit)();
    void (*unlockInit)();
    bool (*runGuarded)(void (*fn)(void *), void *context);
    // runGuarded over a function of the DLL itself, as the log sink uses it:
    // Returns, ThrowsStdException or ThrowsInt.
    bool (*runGuardedInside)(int behaviour);
};

enum GuardedBehaviour { Returns, ThrowsStdException, ThrowsInt };

#ifdef ZR_PLATFORM_SHIM_BUILDING
#define ZR_PLATFORM_SHIM_API extern "C" __declspec(dllexport)
#else
#define ZR_PLATFORM_SHIM_API extern "C" __declspec(dllimport)
#endif

ZR_PLATFORM_SHIM_API const PlatformShim *platformShim();
