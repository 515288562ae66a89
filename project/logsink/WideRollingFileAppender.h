#pragma once

#include <log4cpp/RollingFileAppender.hh>

#include <string>

namespace zr_review {

// log4cpp's rolling file appender opens, renames and removes its file by a
// narrow name, which cannot spell every path on Windows. This one keeps the
// wide path and does those three through the platform layer; rollover rules
// (size check after each append, numbered backups) stay log4cpp's.
class WideRollingFileAppender : public log4cpp::RollingFileAppender {
public:
    WideRollingFileAppender(const std::string &name, const std::wstring &path, std::size_t maxFileSize,
        unsigned int maxBackupIndex, bool append, unsigned int mode);

    bool reopen() override;
    void rollOver() override;

private:
    std::wstring backupPath(unsigned int index) const;

    const std::wstring m_path;
    const bool m_append;
    const unsigned int m_mode;
};

} // namespace zr_review
