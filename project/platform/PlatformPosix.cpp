#include "Platform.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <exception>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zr_review {
namespace platform {

namespace {

std::string utf8(const std::wstring &text)
{
    return QString::fromStdWString(text).toStdString();
}

std::wstring wide(const std::string &text)
{
    return QString::fromStdString(text).toStdWString();
}

std::mutex &initMutex()
{
    // Deliberately leaked: log writes may still arrive while static objects
    // are being destroyed at exit.
    static std::mutex *mutex = new std::mutex;
    return *mutex;
}

} // namespace

std::wstring productVersion(const std::wstring &)
{
    // ELF executables carry no version resource; the caller falls back to the
    // version the host declared to Qt.
    return {};
}

bool startWindowMove(std::uintptr_t nativeWindow)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const auto windows = QGuiApplication::allWindows();
    for (QWindow *window : windows) {
        if (window->handle() && static_cast<std::uintptr_t>(window->winId()) == nativeWindow)
            return window->startSystemMove();
    }
    return false;
}

bool showsTranslucentWindows()
{
    return true;
}

std::wstring moduleFilePath()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void *>(&moduleFilePath), &info) == 0 || !info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved))
        return wide(resolved);
    return wide(info.dli_fname);
}

std::wstring executableFolder()
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return {};
    std::string path(buffer, static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return wide(path.substr(0, slash == 0 ? 1 : slash));
}

wchar_t pathSeparator()
{
    return L'/';
}

bool pathExists(const std::wstring &path)
{
    struct stat info { };
    return ::stat(utf8(path).c_str(), &info) == 0;
}

bool makeDirectory(const std::wstring &path)
{
    return ::mkdir(utf8(path).c_str(), 0755) == 0;
}

bool formatWide(std::wstring &out, const wchar_t *format, va_list args)
{
    // glibc cannot measure a formatted wide string (vswprintf with no buffer
    // returns -1), so format into a memory stream that grows as needed.
    wchar_t *buffer = nullptr;
    std::size_t size = 0;
    FILE *stream = open_wmemstream(&buffer, &size);
    if (!stream)
        return false;
    va_list copy;
    va_copy(copy, args);
    const int written = std::vfwprintf(stream, format, copy);
    va_end(copy);
    const bool closed = std::fclose(stream) == 0;
    const bool ok = written >= 0 && closed && buffer;
    if (ok)
        out.assign(buffer, size);
    std::free(buffer);
    return ok;
}

std::string toLogEncoding(const std::wstring &text)
{
    // Called for every record: encode the UTF-32 text directly instead of
    // going through QString twice. Invalid code points become "?".
    std::string out;
    out.reserve(text.size());
    for (const wchar_t wc : text) {
        // A negative wchar_t turns into a value past U+10FFFF and so into "?".
        const auto c = static_cast<std::uint32_t>(wc); // NOLINT(bugprone-signed-char-misuse)
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            if (c >= 0xD800 && c <= 0xDFFF) {
                out.push_back('?');
                continue;
            }
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x110000) {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back('?');
        }
    }
    return out;
}

std::string utf16ToLogEncoding(const char16_t *text, std::size_t length)
{
    // One UTF-16 unit never needs more than three bytes (a pair takes four for
    // two units), so the bytes are written in place and trimmed once.
    std::string out(length * 3, '\0');
    char *at = &out[0];
    const char16_t *const end = text + length;
    for (const char16_t *c = text; c != end; ++c) {
        std::uint32_t code = *c;
        if (code < 0x80) {
            *at++ = static_cast<char>(code);
            continue;
        }
        if (code < 0x800) {
            *at++ = static_cast<char>(0xC0 | (code >> 6));
            *at++ = static_cast<char>(0x80 | (code & 0x3F));
            continue;
        }
        if (code >= 0xD800 && code <= 0xDFFF) {
            if (code <= 0xDBFF && c + 1 != end && c[1] >= 0xDC00 && c[1] <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (c[1] - 0xDC00);
                ++c;
                *at++ = static_cast<char>(0xF0 | (code >> 18));
                *at++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                *at++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                *at++ = static_cast<char>(0x80 | (code & 0x3F));
                continue;
            }
            code = 0xFFFD;
        }
        *at++ = static_cast<char>(0xE0 | (code >> 12));
        *at++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *at++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
    return out;
}

std::wstring fromAnsi(const std::string &text)
{
    return wide(text);
}

std::string toNarrowPath(const std::wstring &path)
{
    return utf8(path);
}

LogFile openLogFile(const std::wstring &path, bool truncate, unsigned int mode)
{
    // O_APPEND puts every write at the end as one step, whoever else writes.
    // O_NOFOLLOW: whoever can write the folder must not make the log append
    // to another file of the user's.
    const int flags = O_CREAT | O_APPEND | O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    const int fd = ::open(utf8(path).c_str(), flags, static_cast<mode_t>(mode));
    return fd < 0 ? kNoLogFile : fd;
}

void closeLogFile(LogFile file)
{
    if (file != kNoLogFile)
        ::close(static_cast<int>(file));
}

bool lockLogFile(LogFile file)
{
    int result = 0;
    do {
        result = ::flock(static_cast<int>(file), LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

void unlockLogFile(LogFile file)
{
    ::flock(static_cast<int>(file), LOCK_UN);
}

bool appendToLogFile(LogFile file, const std::string &record)
{
    if (record.empty())
        return true;
    ssize_t written = 0;
    do {
        written = ::write(static_cast<int>(file), record.data(), record.size());
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(record.size());
}

std::int64_t logFileSize(LogFile file)
{
    struct stat info { };
    if (::fstat(static_cast<int>(file), &info) != 0)
        return -1;
    return static_cast<std::int64_t>(info.st_size);
}

bool namesLogFile(LogFile file, const std::wstring &path)
{
    struct stat ours { };
    struct stat named { };
    return ::fstat(static_cast<int>(file), &ours) == 0 && ::stat(utf8(path).c_str(), &named) == 0
        && ours.st_dev == named.st_dev && ours.st_ino == named.st_ino;
}

int moveLogFile(LogFile, const std::wstring &path, const std::wstring &target)
{
    // A descriptor cannot be renamed: the caller holds the file's lock and
    // has checked that the path still names its file.
    return std::rename(utf8(path).c_str(), utf8(target).c_str()) == 0 ? 0 : errno;
}

bool renameFile(const std::wstring &from, const std::wstring &to)
{
    return std::rename(utf8(from).c_str(), utf8(to).c_str()) == 0;
}

bool removeFile(const std::wstring &path)
{
    return std::remove(utf8(path).c_str()) == 0;
}

bool isSymbolicLink(const std::wstring &path)
{
    struct stat info { };
    return ::lstat(utf8(path).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool syncFile(int fd)
{
    return ::fsync(fd) == 0;
}

void lockInit()
{
    initMutex().lock();
}

void unlockInit()
{
    initMutex().unlock();
}

bool runGuarded(void (*fn)(void *), void *context)
{
    try {
        fn(context);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace platform
} // namespace zr_review
