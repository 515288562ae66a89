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

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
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

int openFile(const std::wstring &path, bool append, unsigned int mode)
{
    const int flags = _O_WRONLY | _O_CREAT | _O_APPEND | _O_TEXT | (append ? 0 : _O_TRUNC);
    // The CRT knows only "read-only or not"; its two flags share the values of
    // the POSIX owner bits, and a Windows file is always readable.
    const int permission = _S_IREAD | ((mode & _S_IWRITE) ? _S_IWRITE : 0);
    // The CRT has no O_NOFOLLOW: a link found just before the open is
    // refused, as POSIX refuses one at the open itself.
    if (isSymbolicLink(path)) {
        errno = EACCES;
        return -1;
    }
    return _wopen(path.c_str(), flags, permission);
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
