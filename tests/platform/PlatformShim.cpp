/*
 * Fills the table of function pointers through which a test program calls the platform layer
 * inside the DLL. runGuardedInside adds a body that throws on demand, so that an exception can
 * start and be caught within one module. The define must come before PlatformShim.h, which chooses
 * dllexport by it.
 */
#define ZR_PLATFORM_SHIM_BUILDING
#include "PlatformShim.h"

#include <stdexcept>

namespace {

void guardedBody(void *context)
{
    switch (*static_cast<const int *>(context)) {
    case ThrowsStdException:
        throw std::runtime_error("thrown inside the DLL");
    case ThrowsInt:
        throw 42;
    default:
        break;
    }
}

bool runGuardedInside(int behaviour)
{
    return zr_review::platform::runGuarded(&guardedBody, &behaviour);
}

} // namespace

const PlatformShim *platformShim()
{
    namespace p = zr_review::platform;
    // Filled by position, so the entries must follow PlatformShim's field order; neighbours of
    // equal signature would swap without a compiler error.
    static const PlatformShim shim = {
        &p::productVersion,
        &p::startWindowMove,
        &p::showsTranslucentWindows,
        &p::moduleFilePath,
        &p::executableFolder,
        &p::pathSeparator,
        &p::pathExists,
        &p::makeDirectory,
        &p::makeDirectoryTree,
        &p::formatWide,
        &p::toLogEncoding,
        &p::fromAnsi,
        &p::toNarrowPath,
        &p::openLogFile,
        &p::closeLogFile,
        &p::lockLogFile,
        &p::unlockLogFile,
        &p::appendToLogFile,
        &p::logFileSize,
        &p::namesLogFile,
        &p::moveLogFile,
        &p::renameFile,
        &p::removeFile,
        &p::isSymbolicLink,
        &p::syncFile,
        &p::lockInit,
        &p::unlockInit,
        &p::runGuarded,
        &runGuardedInside,
    };
    return &shim;
}
