#include "Platform.h"

// Win32 only, and deliberately no Qt: this file is also built on its own by
// mingw-w64 into a small DLL and exercised under wine.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// _commit, for syncFile.
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace zr_review {
namespace platform {

namespace {

std::wstring moduleFileName(HMODULE module)
{
    // GetModuleFileNameW truncates silently and returns the buffer size when
    // the name does not fit, so grow until it does (paths may exceed MAX_PATH).
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameW(module, buffer.data(), size);
        if (length == 0)
            return {};
        if (length < size)
            return std::wstring(buffer.data(), length);
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string narrow(UINT codePage, const wchar_t *text, std::size_t size, DWORD flags = 0)
{
    if (size == 0)
        return {};
    const int wideLength = static_cast<int>(size);
    const int length = WideCharToMultiByte(codePage, flags, text, wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(codePage, flags, text, wideLength, &result[0], length, nullptr, nullptr);
    return result;
}

std::string narrow(UINT codePage, const std::wstring &text, DWORD flags = 0)
{
    return narrow(codePage, text.data(), text.size(), flags);
}

std::wstring wide(UINT codePage, const std::string &text)
{
    if (text.empty())
        return {};
    const int narrowLength = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(codePage, 0, text.data(), narrowLength, nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), narrowLength, &result[0], length);
    return result;
}

CRITICAL_SECTION &initSection()
{
    // Deliberately leaked: log writes may still arrive while static objects
    // are being destroyed at exit. The local static makes the one-time
    // creation safe when two threads write their first record together.
    static CRITICAL_SECTION *section = [] {
        auto *created = new CRITICAL_SECTION;
        InitializeCriticalSection(created);
        return created;
    }();
    return *section;
}

#if defined(_MSC_VER)
// MSVC forbids __try in a function that also needs C++ unwinding, hence a
// function of its own. C++ exceptions travel as structured exceptions with
// the code 0xE06D7363; they are passed on to the caller's catch so that they
// unwind the C++ way.
bool runCatchingStructured(void (*fn)(void *), void *context)
{
    __try {
        fn(context);
        return true;
    } __except (GetExceptionCode() == 0xE06D7363 ? EXCEPTION_CONTINUE_SEARCH : EXCEPTION_EXECUTE_HANDLER) {
        return false;
    }
}
#endif

} // namespace

std::wstring productVersion(const std::wstring &executablePath)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(executablePath.c_str(), &ignored);
    if (size == 0)
        return {};
    std::vector<unsigned char> data(static_cast<std::size_t>(size) + 1, 0);
    if (!GetFileVersionInfoW(executablePath.c_str(), 0, size, data.data()))
        return {};
    void *block = nullptr;
    UINT blockSize = 0;
    if (!VerQueryValueW(data.data(), L"\\", &block, &blockSize) || !block || blockSize < sizeof(VS_FIXEDFILEINFO))
        return {};
    const auto *info = static_cast<const VS_FIXEDFILEINFO *>(block);
    wchar_t text[256 / sizeof(wchar_t)] = {};
    std::swprintf(text, sizeof(text) / sizeof(text[0]), L"%d.%d.%d.%d",
        static_cast<int>(HIWORD(info->dwProductVersionMS)), static_cast<int>(LOWORD(info->dwProductVersionMS)),
        static_cast<int>(HIWORD(info->dwProductVersionLS)), static_cast<int>(LOWORD(info->dwProductVersionLS)));
    return text;
}

bool startWindowMove(std::uintptr_t nativeWindow)
{
    if (!ReleaseCapture())
        return false;
    // Returns once the window system's own move loop ends (button released).
    SendMessageW(reinterpret_cast<HWND>(nativeWindow), WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
    return true;
}

bool showsTranslucentWindows()
{
    // wine's own export; Windows has no such function.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return !(ntdll && GetProcAddress(ntdll, "wine_get_version"));
}

std::wstring moduleFilePath()
{
    // The address of a function in this file names the module that holds the
    // library, whichever executable loaded it.
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&moduleFilePath), &module))
        return {};
    return moduleFileName(module);
}

std::wstring executableFolder()
{
    const std::wstring path = moduleFileName(nullptr);
    const std::wstring::size_type separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos)
        return {};
    return path.substr(0, separator);
}

wchar_t pathSeparator()
{
    return L'\\';
}

bool pathExists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool makeDirectory(const std::wstring &path)
{
    return CreateDirectoryW(path.c_str(), nullptr) != 0;
}

bool formatWide(std::wstring &out, const wchar_t *format, va_list args)
{
    // Both calls come from the Microsoft C runtime so that they agree on the
    // conversions (a plain %s takes a wide string there).
    va_list measureArgs;
    va_copy(measureArgs, args);
    const int length = _vscwprintf(format, measureArgs);
    va_end(measureArgs);
    if (length < 0)
        return false;
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
    va_list formatArgs;
    va_copy(formatArgs, args);
    const int written = _vsnwprintf(buffer.data(), buffer.size(), format, formatArgs);
    va_end(formatArgs);
    if (written != length)
        return false;
    out.assign(buffer.data(), static_cast<std::size_t>(written));
    return true;
}

std::string toLogEncoding(const std::wstring &text)
{
    return narrow(CP_OEMCP, text);
}

std::string utf16ToLogEncoding(const char16_t *text, std::size_t length)
{
    // A wchar_t is one UTF-16 unit here: the text converts as it stands.
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t holds UTF-16 on Windows");
    return narrow(CP_OEMCP, reinterpret_cast<const wchar_t *>(text), length);
}

std::wstring fromAnsi(const std::string &text)
{
    return wide(CP_ACP, text);
}

std::string toNarrowPath(const std::wstring &path)
{
    // Best fit would turn "Łódź" into "Lodz", a name that may exist and be
    // opened (or created) in its stead; without it an unmappable character
    // becomes '?', which no Windows file name can hold.
    return narrow(CP_ACP, path, WC_NO_BEST_FIT_CHARS);
}

namespace {

HANDLE handleOf(LogFile file)
{
    return reinterpret_cast<HANDLE>(file);
}

// Without FILE_WRITE_DATA the handle may only append, and Windows itself puts
// every write at the current end of the file, whoever else writes to it. The
// Microsoft C run-time's O_APPEND instead seeks to the end and then writes, so
// two processes overwrite each other's records. FILE_READ_DATA is there only
// because byte-range locks need it.
constexpr DWORD kLogAccess = FILE_READ_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// Other processes may read, append, and rename the file to roll it over.
constexpr DWORD kLogSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// One byte far past any real end of file serves as the lock: records are
// never written there, so readers and writers of the data are not blocked.
OVERLAPPED lockRegion()
{
    // Positional: whether the offset's struct and union have names depends on
    // the compiler's mode. The offset is 2^62.
    return OVERLAPPED { 0, 0, { { 0, 0x40000000 } }, nullptr };
}

bool fileIdentity(HANDLE handle, BY_HANDLE_FILE_INFORMATION &info)
{
    return GetFileInformationByHandle(handle, &info) != 0;
}

} // namespace

LogFile openLogFile(const std::wstring &path, bool truncate, unsigned int mode)
{
    // A Windows file is always readable; the owner's write bit decides
    // whether a new file is created read-only (the handle still appends).
    const DWORD attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    // Whoever can write the folder must not make the log append to another
    // file of the user's: a link (any reparse point) in the path's place is
    // refused. One found just before the open is refused at once; with the
    // flag the open itself does not follow one that appears in between, but
    // opens the link, which the handle's attributes then show.
    if (isSymbolicLink(path))
        return kNoLogFile;
    const HANDLE handle = CreateFileW(path.c_str(), kLogAccess, kLogSharing, nullptr, OPEN_ALWAYS,
        attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return kNoLogFile;
    BY_HANDLE_FILE_INFORMATION info {};
    if (!fileIdentity(handle, info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(handle);
        return kNoLogFile;
    }
    if (truncate) {
        // An append-only handle cannot cut the file; a short-lived one can.
        const HANDLE writer = ReOpenFile(handle, GENERIC_WRITE, kLogSharing, 0);
        if (writer != INVALID_HANDLE_VALUE) {
            SetEndOfFile(writer);
            CloseHandle(writer);
        }
    }
    return reinterpret_cast<LogFile>(handle);
}

void closeLogFile(LogFile file)
{
    if (file != kNoLogFile)
        CloseHandle(handleOf(file));
}

bool lockLogFile(LogFile file)
{
    // wine puts an append-only write at the end it saw before writing, not
    // at the end the file has when the write lands, so there two processes'
    // appends can still overwrite each other without this lock.
    OVERLAPPED region = lockRegion();
    return LockFileEx(handleOf(file), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region) != 0;
}

void unlockLogFile(LogFile file)
{
    OVERLAPPED region = lockRegion();
    UnlockFileEx(handleOf(file), 0, 1, 0, &region);
}

bool appendToLogFile(LogFile file, const std::string &record)
{
    std::string text;
    text.reserve(record.size() + 8);
    for (const char c : record) {
        if (c == '\n')
            text.push_back('\r');
        text.push_back(c);
    }
    if (text.empty())
        return true;
    if (text.size() > MAXDWORD)
        return false;
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(text.size());
    return WriteFile(handleOf(file), text.data(), size, &written, nullptr) && written == size;
}

std::int64_t logFileSize(LogFile file)
{
    LARGE_INTEGER size {};
    if (!GetFileSizeEx(handleOf(file), &size))
        return -1;
    return size.QuadPart;
}

bool namesLogFile(LogFile file, const std::wstring &path)
{
    const HANDLE named
        = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kLogSharing, nullptr, OPEN_EXISTING, 0, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION ours {};
    BY_HANDLE_FILE_INFORMATION theirs {};
    const bool same = fileIdentity(handleOf(file), ours) && fileIdentity(named, theirs)
        && ours.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber && ours.nFileIndexHigh == theirs.nFileIndexHigh
        && ours.nFileIndexLow == theirs.nFileIndexLow;
    CloseHandle(named);
    return same;
}

int moveLogFile(LogFile, const std::wstring &path, const std::wstring &target)
{
    // By path: the caller holds the file's lock and has just checked that
    // the path names its file, and every other process moves the file only
    // under the same lock. (wine renames a handle's file by the name it was
    // opened with, so a rename through the handle would be no safer there.)
    // Fails with a sharing violation while anyone holds the file without
    // FILE_SHARE_DELETE.
    if (MoveFileExW(path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return 0;
    return static_cast<int>(GetLastError());
}

bool renameFile(const std::wstring &from, const std::wstring &to)
{
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool removeFile(const std::wstring &path)
{
    return _wremove(path.c_str()) == 0;
}

bool isSymbolicLink(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool syncFile(int fd)
{
    return _commit(fd) == 0;
}

void lockInit()
{
    EnterCriticalSection(&initSection());
}

void unlockInit()
{
    LeaveCriticalSection(&initSection());
}

bool runGuarded(void (*fn)(void *), void *context)
{
    try {
#if defined(_MSC_VER)
        return runCatchingStructured(fn, context);
#else
        // GCC has no __try: only C++ exceptions can be caught here.
        fn(context);
        return true;
#endif
    } catch (...) {
        return false;
    }
}

} // namespace platform
} // namespace zr_review
