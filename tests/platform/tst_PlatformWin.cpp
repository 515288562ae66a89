// Checks the Windows platform layer on real Win32 semantics (run under wine
// on Linux). Built by mingw-w64 without Qt, so it counts its own checks and
// ends with one line "N passed, N failed"; any failure gives exit code 1.

#include "PlatformShim.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Only check changes the two counters. At the end of main the failures decide both the exit code
// and whether the scratch folder is kept.
int passed = 0;
int failed = 0;
const PlatformShim *shim = nullptr;

std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return {};
    // WideCharToMultiByte is called twice, first for the size and then for the bytes. As the
    // length is passed in, no terminating null is counted, and empty text has to return early
    // because a length of 0 is an error to the call. "café", 4 characters, gives 5 bytes.
    const int length
        = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], length, nullptr, nullptr);
    return result;
}

std::string hex(const std::string &bytes)
{
    std::string result;
    char digits[4];
    // The unsigned type keeps bytes above 7f from being sign-extended: e9 prints as "e9", where a
    // signed char would start with "ff".
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof(digits), "%02x", byte);
        if (!result.empty())
            result += ' ';
        result += digits;
    }
    return result;
}

void check(bool ok, const std::string &what, const std::string &detail = {})
{
    if (ok) {
        ++passed;
        std::printf("PASS %s\n", what.c_str());
        return;
    }
    ++failed;
    std::printf("FAIL %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
}

void checkEqual(const std::wstring &actual, const std::wstring &expected, const std::string &what)
{
    check(actual == expected, what, "got \"" + utf8(actual) + "\", expected \"" + utf8(expected) + "\"");
}

void checkBytes(const std::string &actual, const std::string &expected, const std::string &what)
{
    check(actual == expected, what, "got [" + hex(actual) + "], expected [" + hex(expected) + "]");
}

std::wstring hostPath()
{
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::wstring(buffer.data(), length);
}

std::wstring folderOf(const std::wstring &path)
{
    // Looks for backslashes only, as GetModuleFileNameW gives them. Without one, find_last_of
    // answers npos and the whole path comes back.
    return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring fileNameOf(const std::wstring &path)
{
    return path.substr(path.find_last_of(L'\\') + 1);
}

// The log sink's module name: the file name cut at its first ".".
std::wstring stemOf(const std::wstring &path)
{
    // "ZRReview.platform.dll" gives "ZRReview"; a cut at the last dot would leave
    // "ZRReview.platform".
    const std::wstring name = fileNameOf(path);
    return name.substr(0, name.find(L'.'));
}

std::wstring forwardSlashes(std::wstring path)
{
    for (wchar_t &c : path) {
        if (c == L'\\')
            c = L'/';
    }
    return path;
}

bool isDirectory(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set, the directory bit too, so without the first
    // test a missing path would pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Empties a folder from the deepest level up, since RemoveDirectoryW takes only empty ones. For a
// missing path the calls just fail quietly, which lets main use it on a first run.
void removeTree(const std::wstring &path)
{
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            // A folder lists itself and its parent too; following them would recurse without end
            // and leave the tree.
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = path + L'\\' + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                removeTree(child);
            } else {
                // DeleteFileW refuses read-only files, and testWidePathFiles leaves one behind.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &entry));
        // An open search holds on to the folder, so it is closed before the removal.
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

std::string readAll(const std::wstring &path)
{
    // Binary mode shows the bytes as stored, with the CR LF that text mode would turn into LF. A
    // file that cannot be opened gives a marker text, so that it is not mistaken for an empty one.
    const int fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0)
        return "<cannot open>";
    std::string content;
    char buffer[256];
    int count = 0;
    while ((count = _read(fd, buffer, sizeof(buffer))) > 0)
        content.append(buffer, static_cast<std::size_t>(count));
    _close(fd);
    return content;
}

bool writeThroughPlatform(const std::wstring &path, bool append, const std::string &text, unsigned int mode = 0644)
{
    // append is the reverse of openLogFile's truncate. The file is closed again at once, so each
    // call is a session of its own and the content can be read straight afterwards.
    const zr_review::platform::LogFile file = shim->openLogFile(path, !append, mode);
    if (file == zr_review::platform::kNoLogFile)
        return false;
    const bool written = shim->appendToLogFile(file, text);
    shim->closeLogFile(file);
    return written;
}

void testProductVersion(const std::wstring &folder)
{
    // The two version fields differ, so reading the file version by mistake would show as 3.0.0.1.
    // Where there is no resource or no file, the answer is empty text.
    checkEqual(shim->productVersion(hostPath()), L"2.5.0.17",
        "product version of an executable with PRODUCTVERSION 2,5,0,17 and FILEVERSION 3,0,0,1");
    checkEqual(shim->productVersion(folder + L"\\platform_noversion.exe"), L"",
        "product version of an executable without a version resource");
    checkEqual(
        shim->productVersion(shim->moduleFilePath()), L"", "product version of the DLL, which has no version resource");
    checkEqual(shim->productVersion(folder + L"\\missing.exe"), L"", "product version of a missing file");
}

void testModule(const std::wstring &folder)
{
    const std::wstring module = shim->moduleFilePath();
    const std::wstring host = hostPath();
    // The call runs inside the DLL, so a lookup of the current module has to give the DLL and not
    // the program that loaded it. Paths are compared without regard to case, as Windows treats
    // them.
    check(_wcsicmp(fileNameOf(module).c_str(), L"ZRReview.platform.dll") == 0, "module file path names the DLL",
        "got \"" + utf8(module) + "\"");
    check(_wcsicmp(folderOf(module).c_str(), folder.c_str()) == 0, "module file path is the full path beside the host",
        "got \"" + utf8(module) + "\"");
    checkEqual(stemOf(module), L"ZRReview", "module name cut at the first \".\" is the DLL's stem");
    check(stemOf(module) != stemOf(host), "module name is not the host's", "host \"" + utf8(host) + "\"");
    checkEqual(shim->executableFolder(), folder, "executable folder is the host's folder without a trailing separator");
    check(shim->pathSeparator() == L'\\', "path separator is a backslash");
    // This program always runs under wine, whose X server may not compose.
    check(!shim->showsTranslucentWindows(), "under wine translucent windows are not taken as shown");
}

void testDirectories(const std::wstring &root)
{
    check(shim->makeDirectory(root + L"\\single"), "makeDirectory creates one level");
    // An existing folder and a missing parent give the same false, so the answer alone does not
    // tell whether the folder is there.
    check(!shim->makeDirectory(root + L"\\single"), "makeDirectory answers false for an existing folder");
    check(!shim->makeDirectory(root + L"\\no\\parent"), "makeDirectory makes no parents");
    check(shim->pathExists(root + L"\\single"), "pathExists finds a folder");
    check(!shim->pathExists(root + L"\\nothing"), "pathExists misses a missing path");

    // given is the full path handed to the layer. levels are the folders expected from it,
    // relative to root and from the outermost in, so the first failure names the level where
    // creation stopped.
    struct TreeCase {
        const char *name;
        std::wstring given;
        std::vector<std::wstring> levels;
    };
    const std::wstring fwdRoot = forwardSlashes(root);
    // The first five cases use a top folder of their own, so no level can be there from an earlier
    // case. The last two build on "single", made above.
    const TreeCase cases[] = {
        { "forward slashes", fwdRoot + L"/fwd/a/b/c", { L"fwd", L"fwd\\a", L"fwd\\a\\b", L"fwd\\a\\b\\c" } },
        { "backslashes", root + L"\\back\\a\\b", { L"back", L"back\\a", L"back\\a\\b" } },
        { "doubled separators", root + L"\\\\dbl\\\\a//b\\\\c", { L"dbl", L"dbl\\a", L"dbl\\a\\b", L"dbl\\a\\b\\c" } },
        { "trailing separator", root + L"\\trail\\a\\b\\", { L"trail", L"trail\\a", L"trail\\a\\b" } },
        { "mixed, doubled and trailing", fwdRoot + L"//mix\\a/b//", { L"mix", L"mix\\a", L"mix\\a\\b" } },
        { "below an existing level", root + L"\\single\\x\\y", { L"single\\x", L"single\\x\\y" } },
        { "existing folder", root + L"\\single", { L"single" } },
    };
    for (const TreeCase &c : cases) {
        shim->makeDirectoryTree(c.given);
        for (const std::wstring &level : c.levels) {
            check(isDirectory(root + L'\\' + level), std::string("folder tree, ") + c.name + ": " + utf8(level),
                "given \"" + utf8(c.given) + "\"");
        }
    }
}

void testWidePathFiles(const std::wstring &root)
{
    // Neither Cyrillic nor CJK exists in the ANSI code page 1252, so only wide
    // calls can reach this folder.
    const std::wstring folderName = L"Журнал 日志";
    const std::wstring folder = root + L'\\' + folderName + L"\\Log";
    // A "?" in the narrow form proves that the name does not survive the code page; otherwise the
    // checks below could pass through narrow calls as well.
    check(shim->toNarrowPath(folderName).find('?') != std::string::npos,
        "folder name is outside the ANSI code page " + std::to_string(GetACP()));
    shim->makeDirectoryTree(folder);
    check(isDirectory(folder), "log folder with a name outside the code page is created", utf8(folder));

    const std::wstring fileName = L"Review_20240501 тест.log";
    const std::wstring file = folder + L'\\' + fileName;
    check(writeThroughPlatform(file, true, "first line\n"), "file opened by wide path and written", utf8(file));

    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((folder + L"\\*.log").c_str(), &entry);
    check(search != INVALID_HANDLE_VALUE, "FindFirstFileW finds the log file");
    if (search != INVALID_HANDLE_VALUE) {
        checkEqual(entry.cFileName, fileName, "found file keeps its wide name");
        // "first line" and its line break are 11 bytes in memory but 12 on disk, as LF is stored
        // as CR LF.
        check(entry.nFileSizeLow == 12, "text mode stores the line break as CR LF",
            "size " + std::to_string(entry.nFileSizeLow));
        FindClose(search);
    }
    check(GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES, "GetFileAttributesW finds the log file");
    checkBytes(readAll(file), "first line\r\n", "file content after the first write");

    writeThroughPlatform(file, true, "second\n");
    checkBytes(readAll(file), "first line\r\nsecond\r\n", "append continues the file");
    writeThroughPlatform(file, false, "x\n");
    checkBytes(readAll(file), "x\r\n", "without append the file starts empty");

    const std::wstring backup = file + L".1";
    check(shim->renameFile(file, backup), "rename to a missing target");
    check(!shim->pathExists(file) && shim->pathExists(backup), "rename moves the file");
    // The backup name is taken now. The rename still has to succeed, because a log with one backup
    // name moves onto it at each roll-over.
    writeThroughPlatform(file, true, "newer\n");
    check(shim->renameFile(file, backup), "rename replaces an existing target");
    checkBytes(readAll(backup), "newer\r\n", "replaced target holds the moved file");
    check(shim->removeFile(backup) && !shim->pathExists(backup), "remove deletes the file");
    check(!shim->removeFile(backup), "remove of a missing file answers false");

    const std::wstring readOnly = folder + L"\\read-only.log";
    const std::wstring writable = folder + L"\\writable.log";
    // Windows has just the read-only attribute to express such a mode with: 0444, without a write
    // bit, sets it, and 0644 does not.
    writeThroughPlatform(readOnly, true, "r\n", 0444);
    writeThroughPlatform(writable, true, "w\n", 0644);
    const DWORD readOnlyAttributes = GetFileAttributesW(readOnly.c_str());
    const DWORD writableAttributes = GetFileAttributesW(writable.c_str());
    check(readOnlyAttributes != INVALID_FILE_ATTRIBUTES && (readOnlyAttributes & FILE_ATTRIBUTE_READONLY),
        "mode 0444 creates a read-only file");
    check(writableAttributes != INVALID_FILE_ATTRIBUTES && !(writableAttributes & FILE_ATTRIBUTE_READONLY),
        "mode 0644 creates a writable file");
    check(shim->openLogFile(root + L"\\missing\\folder\\x.log", false, 0644) == zr_review::platform::kNoLogFile,
        "openLogFile in a missing folder answers kNoLogFile");
}

// Two processes (here: two handles) over one log: appends land at the end of
// the file, and the file can be rolled over by anyone while others hold it.
void testSharedLogFile(const std::wstring &root)
{
    using zr_review::platform::kNoLogFile;
    using zr_review::platform::LogFile;
    const std::wstring path = root + L"\\shared.log";
    const std::wstring backup = path + L".1";
    const LogFile first = shim->openLogFile(path, false, 0644);
    const LogFile second = shim->openLogFile(path, false, 0644);
    check(first != kNoLogFile && second != kNoLogFile, "one log opened twice");
    check(shim->lockLogFile(first), "the log's lock is taken");
    shim->unlockLogFile(first);
    shim->appendToLogFile(first, "one\n");
    shim->appendToLogFile(second, "two\n");
    shim->appendToLogFile(first, "three\n");
    checkBytes(readAll(path), "one\r\ntwo\r\nthree\r\n", "appends through two handles all land at the end");
    // 5 + 5 + 7 bytes, each line counted with its CR LF. The size is asked through the second
    // handle, which wrote only one of the three lines.
    check(shim->logFileSize(second) == 17, "size of the open file", std::to_string(shim->logFileSize(second)));
    check(shim->namesLogFile(first, path), "the path names the open file");

    // Another process rolls the file over while both handles hold it.
    check(MoveFileExW(path.c_str(), backup.c_str(), MOVEFILE_REPLACE_EXISTING) != 0,
        "an open log can be renamed by someone else", "error " + std::to_string(GetLastError()));
    // The name is first free and then taken by a new file. Looking only for an existing path would
    // catch the first case and miss the second, where a writer would go on adding to the backup.
    check(!shim->namesLogFile(first, path), "after that the path no longer names the open file");
    const LogFile successor = shim->openLogFile(path, false, 0644);
    shim->appendToLogFile(successor, "new\n");
    check(!shim->namesLogFile(first, path), "nor once a new file has the name");
    check(shim->namesLogFile(successor, path), "the new file has it");

    shim->closeLogFile(first);
    shim->closeLogFile(second);
    checkBytes(readAll(backup), "one\r\ntwo\r\nthree\r\n", "the renamed file keeps every record");

    // Someone who holds the file without FILE_SHARE_DELETE keeps it from
    // being moved; the caller learns why.
    const HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    check(holder != INVALID_HANDLE_VALUE, "a reader without FILE_SHARE_DELETE opens the log");
    // The holder shares reading and writing but not deletion, which a rename needs as well. So the
    // move is refused with the Win32 error, while the append after it still works; 0 stands for
    // success.
    const int error = shim->moveLogFile(successor, path, backup);
    check(error == ERROR_SHARING_VIOLATION, "moveLogFile answers the sharing violation", std::to_string(error));
    check(shim->appendToLogFile(successor, "still\n"), "appending goes on meanwhile");
    CloseHandle(holder);
    check(shim->moveLogFile(successor, path, backup) == 0, "once the reader is gone the move succeeds");
    checkBytes(readAll(backup), "new\r\nstill\r\n", "the moved file holds both records");
    shim->closeLogFile(successor);
}

// Links in a file's place: recognised, and never opened for writing. Making
// one needs a right not every account has (and a wine that has links); the
// recognition of plain files is checked regardless.
void testSymbolicLinks(const std::wstring &root)
{
    const std::wstring target = root + L"\\диск.txt";
    const std::wstring link = root + L"\\link.log";
    writeThroughPlatform(target, false, "mine\n");
    check(!shim->isSymbolicLink(target), "a plain file is not a link");
    check(!shim->isSymbolicLink(root + L"\\missing.log"), "a missing file is not a link");
    // syncFile takes a C run-time descriptor, as QFile::handle() gives one.
    const int fd = _wopen(target.c_str(), _O_WRONLY | _O_APPEND | _O_BINARY);
    check(fd >= 0 && shim->syncFile(fd), "an open file is synced to the disk");
    if (fd >= 0)
        _close(fd);
    const DWORD unprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    // Without a link the rest cannot be tested. The function then returns with a note and no
    // failed check, so the number of passed checks depends on the system.
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), unprivileged)) {
        std::printf("note: no symbolic link could be made here (error %lu)\n", GetLastError());
        return;
    }
    // Asked another way than the layer asks: wine answers success and makes
    // a plain empty file.
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(link.c_str(), &entry);
    // dwReserved0 holds the reparse tag only when the reparse attribute is set, so that is tested
    // first. The tag then tells a symbolic link from other reparse points such as mount points.
    const bool real = search != INVALID_HANDLE_VALUE && (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        && entry.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
    if (!real) {
        std::printf("note: this system made no real symbolic link\n");
        shim->removeFile(link);
        return;
    }
    check(shim->isSymbolicLink(link), "a symbolic link is recognised");
    check(shim->openLogFile(link, false, 0644) == zr_review::platform::kNoLogFile, "a symbolic link is not opened");
    // Tried separately because opening to cut would empty the target before a byte was written.
    check(shim->openLogFile(link, true, 0644) == zr_review::platform::kNoLogFile,
        "a symbolic link is not opened to be cut either");
    checkBytes(readAll(target), "mine\r\n", "the link's target is unchanged");
    check(shim->removeFile(link) && !shim->pathExists(link), "removing the link removes the link");
    checkBytes(readAll(target), "mine\r\n", "and leaves its target");
}

// Conversions go from wide text to the OEM page for the log, from ANSI to wide, and from wide to
// ANSI for paths. "é" is 82 in page 437 but e9 in 1252, so a mix-up of the two pages shows. In the
// last case the literal is broken after f3, because a hex escape would run on through the "d" that
// follows.
void testCodePages()
{
    // The ctest entry pins the locale (LC_ALL=C.UTF-8), for which wine picks
    // the OEM code page 437 and the ANSI code page 1252; the bytes below are
    // those pages' own.
    const UINT oem = GetOEMCP();
    const UINT ansi = GetACP();
    check(oem == 437, "OEM code page is 437", "got " + std::to_string(oem) + "; run with LC_ALL=C.UTF-8");
    check(ansi == 1252, "ANSI code page is 1252", "got " + std::to_string(ansi) + "; run with LC_ALL=C.UTF-8");

    checkBytes(shim->toLogEncoding(L"café 中"), "\x63\x61\x66\x82\x20\x3f",
        "OEM conversion of \"café 中\": \"é\" is 82, \"中\" the default character");
    checkBytes(shim->toLogEncoding(L"plain ASCII"), "plain ASCII", "OEM conversion keeps ASCII");
    checkBytes(shim->toLogEncoding(L""), "", "OEM conversion of empty text");

    checkEqual(shim->fromAnsi("caf\xe9"), L"café", "ANSI to wide");
    checkEqual(shim->fromAnsi(""), L"", "ANSI to wide of empty text");
    checkBytes(shim->toNarrowPath(L"C:\\café"), "C:\\caf\xe9", "wide path to ANSI");
    checkBytes(shim->toNarrowPath(L"Журнал"), "??????", "wide path to ANSI outside the code page");
    // Best fit would give "Lodz", which may name an existing file.
    checkBytes(shim->toNarrowPath(L"\u0141\u00f3d\u017a"),
        "?\xf3"
        "d?",
        "wide path to ANSI without best fit");
}

struct Formatted {
    bool ok;
    std::wstring text;
};

Formatted format(const wchar_t *pattern, ...)
{
    // The text starts with a marker, so a formatWide that reports success without setting its
    // output is caught by checkFormatted.
    Formatted result { false, L"<untouched>" };
    va_list args;
    va_start(args, pattern);
    result.ok = shim->formatWide(result.text, pattern, args);
    va_end(args);
    return result;
}

void checkFormatted(const Formatted &actual, const std::wstring &expected, const std::string &what)
{
    check(actual.ok, "formatWide succeeds: " + what);
    checkEqual(actual.text, expected, "formatWide: " + what);
}

void testFormatWide()
{
    const std::wstring longText(5000, L'x');
    checkFormatted(format(L"%d apples", 42), L"42 apples", "an int");
    checkFormatted(format(L"[%s:%d][%s] %s", L"ReviewManager.cpp", 118, L"InitData", L"done"),
        L"[ReviewManager.cpp:118][InitData] done", "the sink's location prefix (plain %s takes a wide string)");
    // %5.2f pads 3.14 to five places, hence the space before it; 255 in hex is ff.
    checkFormatted(format(L"%ls|%c|%x|%5.2f|%%", L"w", L'中', 255, 3.14159), L"w|中|ff| 3.14|%", "mixed conversions");
    checkFormatted(format(L"100%% sure"), L"100% sure", "a doubled percent sign");
    // Nothing to write must count as success with empty text, not as a failure.
    checkFormatted(format(L""), L"", "an empty format");
    // Long enough to outgrow a small fixed buffer; the text must come back whole, not cut.
    checkFormatted(format(L"%s", longText.c_str()), longText, "5000 characters");
}

void setFlag(void *context)
{
    *static_cast<int *>(context) = 7;
}

// A std::string is not a std::exception and is thrown in another module than the guard's, so a
// handler for std::exception alone would let it through.
void throwFromHost(void *)
{
    throw std::string("thrown by the host");
}

void testRunGuarded()
{
    int flag = 0;
    check(shim->runGuarded(&setFlag, &flag) && flag == 7, "runGuarded runs the function with its context");
    check(shim->runGuardedInside(Returns), "runGuarded answers true when the function returns");
    check(!shim->runGuardedInside(ThrowsStdException), "runGuarded catches a std::exception thrown in the DLL");
    check(!shim->runGuardedInside(ThrowsInt), "runGuarded catches an int thrown in the DLL");
    check(!shim->runGuarded(&throwFromHost, nullptr), "runGuarded catches an exception thrown by the host's function");
}

// One instance is shared by the worker threads. counter is a plain long that nothing but lockInit
// protects, so a lock that fails shows as a lost count.
struct LockRace {
    HANDLE start;
    long counter;
};

// WaitForMultipleObjects takes at most 64 handles, which bounds this number.
constexpr int lockThreads = 8;
constexpr int lockRounds = 2000;

DWORD WINAPI lockWorker(void *context)
{
    auto *race = static_cast<LockRace *>(context);
    WaitForSingleObject(race->start, INFINITE);
    for (int i = 0; i < lockRounds; ++i) {
        shim->lockInit();
        // A read, a yield and a write: without mutual exclusion updates are lost.
        const long seen = race->counter;
        // Gives another thread the chance to run between the read and the write. If two threads
        // both read 5, both write 6 and one count is lost.
        SwitchToThread();
        race->counter = seen + 1;
        shim->unlockInit();
    }
    return 0;
}

void testInitLock()
{
    // All threads are released together so that the first use of the lock,
    // which creates it, is contended too.
    LockRace race { CreateEventW(nullptr, TRUE, FALSE, nullptr), 0 };
    HANDLE threads[lockThreads];
    for (HANDLE &thread : threads)
        thread = CreateThread(nullptr, 0, &lockWorker, &race, 0, nullptr);
    // The event is manual-reset (the TRUE in CreateEventW), so one call frees all eight threads,
    // and one that arrives late passes straight through.
    SetEvent(race.start);
    // The workers use race, a local of this function, so it must not go out of scope before the
    // last of them has ended.
    WaitForMultipleObjects(lockThreads, threads, TRUE, INFINITE);
    for (HANDLE thread : threads)
        CloseHandle(thread);
    CloseHandle(race.start);
    // 8 threads of 2000 rounds give 16000; a lower count means that two held the lock at once.
    check(race.counter == long(lockThreads) * lockRounds, "initialisation lock excludes concurrent holders",
        "counter " + std::to_string(race.counter));
    shim->lockInit();
    shim->lockInit();
    shim->unlockInit();
    shim->unlockInit();
    // Reached only if the second lockInit returned. A lock that its holder cannot take again would
    // hang the program there instead of failing a check.
    check(true, "initialisation lock may be taken again by its holder");
}

} // namespace

int main()
{
    // Unbuffered, so that a crash still shows every check that ran before it.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // The tests call through shim without checking it, so it has to be set before the first of
    // them.
    shim = platformShim();
    const std::wstring folder = folderOf(hostPath());
    const std::wstring root = folder + L"\\scratch";
    // A failed run leaves its files for inspection; start clean.
    removeTree(root);
    CreateDirectoryW(root.c_str(), nullptr);

    std::printf("host: %s\nOEM code page %u, ANSI code page %u\n", utf8(hostPath()).c_str(), GetOEMCP(), GetACP());
    // These values are printed apart from the checks because check gives its detail only on
    // failure; here they can be read after a passing run as well.
    std::printf("measured: product version \"%s\", without resource \"%s\"; module \"%s\", name \"%s\"; "
                "OEM bytes of \"café 中\" [%s]\n",
        utf8(shim->productVersion(hostPath())).c_str(),
        utf8(shim->productVersion(folder + L"\\platform_noversion.exe")).c_str(), utf8(shim->moduleFilePath()).c_str(),
        utf8(stemOf(shim->moduleFilePath())).c_str(), hex(shim->toLogEncoding(L"café 中")).c_str());
    testProductVersion(folder);
    testModule(folder);
    testDirectories(root);
    testWidePathFiles(root);
    testSymbolicLinks(root);
    testSharedLogFile(root);
    testCodePages();
    testFormatWide();
    testRunGuarded();
    testInitLock();

    if (failed == 0)
        removeTree(root);
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}
