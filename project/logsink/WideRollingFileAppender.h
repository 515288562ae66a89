#pragma once

#include "platform/Platform.h"

#include <log4cpp/RollingFileAppender.hh>

#include <mutex>
#include <string>

namespace zr_review {

// log4cpp's rolling file appender opens, renames and removes its file by a
// narrow name, which cannot spell every path on Windows, and it appends with
// the C run-time, whose append on Windows is a seek and then a write: two
// processes over one log overwrite each other. This one keeps the wide path
// and holds the file through the platform layer, which appends each record in
// one write at the end and lets another process roll the file over while it
// is open. The rollover rules (size check after each append, numbered
// backups) stay log4cpp's; a rollover that fails is written to the log.
class WideRollingFileAppender : public log4cpp::RollingFileAppender {
public:
    WideRollingFileAppender(const std::string &name, const std::wstring &path, std::size_t maxFileSize,
        unsigned int maxBackupIndex, bool append, unsigned int mode);
    ~WideRollingFileAppender() override;

    WideRollingFileAppender(const WideRollingFileAppender &) = delete;
    WideRollingFileAppender &operator=(const WideRollingFileAppender &) = delete;

    bool reopen() override;
    void close() override;
    void rollOver() override;

protected:
    void _append(const log4cpp::LoggingEvent &event) override;

private:
    std::wstring backupPath(unsigned int index) const;
    // Callers hold m_mutex and, for the roll-over, the file's lock.
    void reopenLocked();
    void rollOverLocked(const log4cpp::LoggingEvent *trigger);

    const std::wstring m_path;
    const unsigned int m_mode;
    platform::LogFile m_file = platform::kNoLogFile;
    // Set while roll-overs fail, so that the failure is logged once, not at
    // every record that retries it.
    bool m_rollOverFailing = false;
    std::mutex m_mutex;
};

} // namespace zr_review
