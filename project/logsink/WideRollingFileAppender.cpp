#include "WideRollingFileAppender.h"

#include "platform/Platform.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zr_review {

namespace {

void closeDescriptor(int fd)
{
    if (fd < 0)
        return;
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
}

} // namespace

WideRollingFileAppender::WideRollingFileAppender(const std::string &name, const std::wstring &path,
    std::size_t maxFileSize, unsigned int maxBackupIndex, bool append, unsigned int mode)
    : log4cpp::RollingFileAppender(name, std::string(), maxFileSize, maxBackupIndex, append, static_cast<mode_t>(mode))
    , m_path(path)
    , m_append(append)
    , m_mode(mode)
{
    // The base opens its (narrow) name itself, following a symbolic link
    // there and creating a missing target; it is given no name, so that only
    // the wide path below is opened, which refuses links. Every later open
    // (reopen, rollOver) is this class's own.
    closeDescriptor(_fd);
    _fd = platform::openFile(m_path, m_append, m_mode);
}

bool WideRollingFileAppender::reopen()
{
    const int fd = platform::openFile(m_path, true, m_mode);
    if (fd < 0)
        return false;
    closeDescriptor(_fd);
    _fd = fd;
    return true;
}

std::wstring WideRollingFileAppender::backupPath(unsigned int index) const
{
    std::wstring number = std::to_wstring(index);
    const std::size_t width = std::to_wstring(_maxBackupIndex).size();
    if (number.size() < width)
        number.insert(0, width - number.size(), L'0');
    return m_path + L"." + number;
}

void WideRollingFileAppender::rollOver()
{
    closeDescriptor(_fd);
    if (_maxBackupIndex > 0) {
        platform::removeFile(backupPath(_maxBackupIndex));
        for (unsigned int i = _maxBackupIndex; i > 1; --i)
            platform::renameFile(backupPath(i - 1), backupPath(i));
        platform::renameFile(m_path, backupPath(1));
    }
    // The rolled file is new: it starts empty whatever the append setting.
    _fd = platform::openFile(m_path, true, m_mode);
}

} // namespace zr_review
