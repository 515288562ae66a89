#include "LogSink.h"

#include "WideRollingFileAppender.h"
#include "platform/Platform.h"

#include <log4cpp/Appender.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>

#include <atomic>
#include <cstdarg>
#include <stdexcept>
#include <string>

namespace zr_review {

namespace {

constexpr std::size_t kMaxFileSize = 10485760;
constexpr unsigned int kMaxBackupIndex = 1;
constexpr unsigned int kFileMode = 0644;
// The trailing blank is intended: it opens the next record's line.
const char kConversionPattern[] = "%d %m%n ";
const wchar_t kFatalText[] = L"***Fatal Error Check,Please Fix it!***";

std::wstring afterLastSeparator(const std::wstring &path)
{
    const auto at = path.find_last_of(L"\\/");
    return at == std::wstring::npos ? path : path.substr(at + 1);
}

const std::string &moduleName()
{
    static const std::string name = [] {
        std::wstring file = afterLastSeparator(platform::moduleFilePath());
        const auto dot = file.find(L'.');
        if (dot != std::wstring::npos)
            file.erase(dot);
        return platform::toNarrowPath(file);
    }();
    return name;
}

// The file and folder of the first initialisation. Whatever removes our
// appender (a host's shutdown of log4cpp, or its configuration of our
// category), the next write attaches a new one on the same file, so the day's
// log goes on. Guarded by the initialisation lock.
struct FirstInitialisation {
    bool done = false;
    std::wstring fileName;
    std::wstring folder;
};

FirstInitialisation &firstInitialisation()
{
    static FirstInitialisation first;
    return first;
}

// The library's lines go to a category of its own, which passes nothing up
// to the root: a host that logs through log4cpp keeps its root priority and
// appenders, and neither its log nor ours holds the other's lines. Looked up
// by name on every write, since a host may delete all categories.
log4cpp::Category &libraryCategory()
{
    return log4cpp::Category::getInstance(kLogCategory);
}

// The appender the last initialisation attached. It may have been deleted
// since, so it is only ever compared, never used. Written under the lock,
// read by every write.
std::atomic<log4cpp::Appender *> &ourAppender()
{
    static std::atomic<log4cpp::Appender *> appender { nullptr };
    return appender;
}

bool holdsOurAppender(const log4cpp::Category &category)
{
    log4cpp::Appender *appender = ourAppender().load();
    return appender && category.ownsAppender(appender);
}

// Whether our category still writes every level into our appender and
// nowhere else: a lookup as cheap as a write's own locking, done on every
// write. Category::getAppender(name) cannot tell: log4cpp answers it from its
// process-wide registry of names as soon as the category has any appender.
bool attached()
{
    const log4cpp::Category &category = libraryCategory();
    return holdsOurAppender(category) && !category.getAdditivity()
        && category.getPriority() == log4cpp::Priority::DEBUG;
}

// Callers hold the initialisation lock.
void initialiseLocked(const wchar_t *fileName, const wchar_t *folder)
{
    if (attached())
        return;
    log4cpp::Category &category = libraryCategory();
    // A host that set our category's priority or additivity: both are ours
    // to set again, and the appender stays on its file.
    if (holdsOurAppender(category)) {
        category.setAdditivity(false);
        category.setPriority(log4cpp::Priority::DEBUG);
        return;
    }
    FirstInitialisation &first = firstInitialisation();
    if (!first.done) {
        first.done = true;
        first.fileName = fileName ? fileName : L"";
        first.folder = folder ? folder : L"";
    }
    fileName = first.fileName.c_str();
    folder = first.folder.c_str();
    const wchar_t separator = platform::pathSeparator();
    std::wstring folderPath
        = folder && *folder ? std::wstring(folder) : platform::executableFolder() + separator + L"Log";
    platform::makeDirectoryTree(folderPath);
    const std::wstring name
        = fileName && *fileName ? std::wstring(fileName) : platform::fromAnsi(moduleName()) + L".log";
    const std::wstring fullPath = folderPath + separator + name;

    auto *appender
        = new WideRollingFileAppender(moduleName(), fullPath, kMaxFileSize, kMaxBackupIndex, true, kFileMode);
    auto *layout = new log4cpp::PatternLayout;
    layout->setConversionPattern(kConversionPattern);
    appender->setLayout(layout);
    // Anything else a host put on our category is its business; ours is the
    // one owned appender.
    category.addAppender(appender);
    category.setAdditivity(false);
    category.setPriority(log4cpp::Priority::DEBUG);
    ourAppender().store(appender);
}

struct LockGuard {
    LockGuard() { platform::lockInit(); }
    ~LockGuard() { platform::unlockInit(); }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;
};

// The text already in the file's encoding.
void writeNarrow(int level, const std::string &narrow)
{
    if (!attached()) {
        LockGuard lock;
        initialiseLocked(nullptr, nullptr);
    }
    if (narrow.empty())
        return;
    log4cpp::Category &category = libraryCategory();
    switch (level) {
    case 0:
        category.debug(narrow);
        break;
    case 1:
        category.info(narrow);
        break;
    case 2:
        category.warn(narrow);
        break;
    case 3:
        category.error(narrow);
        break;
    default:
        break;
    }
}

void writeText(int level, const std::wstring &text)
{
    writeNarrow(level, platform::toLogEncoding(text));
}

struct WriteJob {
    int level;
    const wchar_t *format;
    va_list *args;
};

// The front end hands over messages whose only conversions are "%%"; for
// those the printf result is known without running the formatter.
bool formatWithoutArguments(std::wstring &out, const wchar_t *format)
{
    out.clear();
    for (const wchar_t *c = format; *c; ++c) {
        if (*c == L'%') {
            if (c[1] != L'%')
                return false;
            ++c;
        }
        out.push_back(*c);
    }
    return true;
}

void formatAndWrite(void *context)
{
    auto *job = static_cast<WriteJob *>(context);
    std::wstring message;
    if (!formatWithoutArguments(message, job->format) && !platform::formatWide(message, job->format, *job->args))
        throw std::runtime_error("message cannot be formatted");
    writeText(job->level, message);
}

struct TextJob {
    int level;
    const char16_t *text;
    std::size_t length;
};

void convertAndWrite(void *context)
{
    auto *job = static_cast<TextJob *>(context);
    writeNarrow(job->level, platform::utf16ToLogEncoding(job->text, job->length));
}

struct FatalJob {
    int level;
    const wchar_t *function;
    const wchar_t *file;
    int line;
};

void writeFatal(void *context)
{
    auto *job = static_cast<FatalJob *>(context);
    std::wstring text = L"[" + afterLastSeparator(job->file ? job->file : L"") + L":" + std::to_wstring(job->line)
        + L"][" + (job->function ? job->function : L"") + L"] " + kFatalText;
    writeText(job->level, text);
}

} // namespace

void InitLog(const wchar_t *fileName, const wchar_t *folder)
{
    LockGuard lock;
    initialiseLocked(fileName, folder);
}

void WriteLogW(const wchar_t *function, const wchar_t *file, int line, int level, const wchar_t *format, ...)
{
    if (!format || !*format)
        return;
    va_list args;
    va_start(args, format);
    WriteJob job { level, format, &args };
    const bool written = platform::runGuarded(&formatAndWrite, &job);
    va_end(args);
    if (!written) {
        FatalJob fatal { level, function, file, line };
        platform::runGuarded(&writeFatal, &fatal);
    }
}

void WriteLogText(
    const wchar_t *function, const wchar_t *file, int line, int level, const char16_t *text, std::size_t length)
{
    if (!text || length == 0)
        return;
    TextJob job { level, text, length };
    if (!platform::runGuarded(&convertAndWrite, &job)) {
        FatalJob fatal { level, function, file, line };
        platform::runGuarded(&writeFatal, &fatal);
    }
}

} // namespace zr_review
