#include "WideRollingFileAppender.h"

#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/Priority.hh>

#include <cstdint>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zr_review {

WideRollingFileAppender::WideRollingFileAppender(const std::string &name, const std::wstring &path,
    std::size_t maxFileSize, unsigned int maxBackupIndex, bool append, unsigned int mode)
    : log4cpp::RollingFileAppender(name, std::string(), maxFileSize, maxBackupIndex, append, static_cast<mode_t>(mode))
    , m_path(path)
    , m_mode(mode)
{
    // The base opens its (narrow) name itself with the C run-time, following
    // a symbolic link there and creating a missing target (and on Windows
    // that name may not even be representable); it is given no name, so that
    // only the wide path below is opened, which refuses links. From here on
    // the file is held through the platform layer by its wide path only.
    if (_fd >= 0) {
#ifdef _WIN32
        ::_close(_fd);
#else
        ::close(_fd);
#endif
        _fd = -1;
    }
    m_file = platform::openLogFile(m_path, !append, m_mode);
}

WideRollingFileAppender::~WideRollingFileAppender()
{
    close();
}

bool WideRollingFileAppender::reopen()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    reopenLocked();
    return m_file != platform::kNoLogFile;
}

void WideRollingFileAppender::close()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    platform::closeLogFile(m_file);
    m_file = platform::kNoLogFile;
}

void WideRollingFileAppender::reopenLocked()
{
    platform::closeLogFile(m_file);
    m_file = platform::openLogFile(m_path, false, m_mode);
}

std::wstring WideRollingFileAppender::backupPath(unsigned int index) const
{
    std::wstring number = std::to_wstring(index);
    const std::size_t width = std::to_wstring(_maxBackupIndex).size();
    if (number.size() < width)
        number.insert(0, width - number.size(), L'0');
    return m_path + L"." + number;
}

void WideRollingFileAppender::_append(const log4cpp::LoggingEvent &event)
{
    const std::string record = _getLayout().format(event);
    std::lock_guard<std::mutex> guard(m_mutex);
    // A file that could not be opened drops its records, as log4cpp's does.
    if (m_file == platform::kNoLogFile)
        return;
    // The lock makes this append and the size check after it one step
    // towards other processes over the same file: two of them never both
    // decide to roll over the same piece.
    platform::lockLogFile(m_file);
    platform::appendToLogFile(m_file, record);
    const std::int64_t size = platform::logFileSize(m_file);
    if (size >= 0 && static_cast<std::uint64_t>(size) >= _maxFileSize)
        rollOverLocked(&event);
    else
        platform::unlockLogFile(m_file);
}

void WideRollingFileAppender::rollOver()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_file == platform::kNoLogFile) {
        reopenLocked();
        return;
    }
    platform::lockLogFile(m_file);
    rollOverLocked(nullptr);
}

void WideRollingFileAppender::rollOverLocked(const log4cpp::LoggingEvent *trigger)
{
    // Another process has rolled this piece over already: the file under the
    // name now is the one to go on with. Closing releases the lock.
    if (!platform::namesLogFile(m_file, m_path)) {
        reopenLocked();
        return;
    }
    int error = 0;
    if (_maxBackupIndex > 0) {
        // With more than one backup the older ones move up a number first;
        // the newest backup is replaced by the move itself.
        if (_maxBackupIndex > 1) {
            platform::removeFile(backupPath(_maxBackupIndex));
            for (unsigned int i = _maxBackupIndex; i > 1; --i)
                platform::renameFile(backupPath(i - 1), backupPath(i));
        }
        error = platform::moveLogFile(m_file, m_path, backupPath(1));
    }
    if (error != 0) {
        // Writing goes on in the same file, and every later record tries
        // again; once is enough to say so.
        if (!m_rollOverFailing) {
            const std::wstring text = L"Log roll-over failed: " + m_path + L" could not be moved to " + backupPath(1)
                + L" (error " + std::to_wstring(error) + L"); writing goes on in it";
            const log4cpp::LoggingEvent failure(trigger ? trigger->categoryName : std::string(),
                platform::toLogEncoding(text), trigger ? trigger->ndc : std::string(), log4cpp::Priority::WARN);
            platform::appendToLogFile(m_file, _getLayout().format(failure));
        }
        m_rollOverFailing = true;
        platform::unlockLogFile(m_file);
        return;
    }
    m_rollOverFailing = false;
    platform::closeLogFile(m_file);
    // The new piece starts empty; without backups the same name is cut.
    m_file = platform::openLogFile(m_path, _maxBackupIndex == 0, m_mode);
}

} // namespace zr_review
