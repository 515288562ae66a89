# Cross-compiles for 64-bit Windows with mingw-w64's POSIX-threads compilers,
# against the Qt, OpenSSL and log4cpp that scripts/windows-toolchain built.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/windows-mingw-w64.cmake \
#         -DZRREVIEW_WINDOWS_TOOLCHAIN=<the folder that script printed> ...
#
# The folder can also come from the environment variable of the same name.
# Tests run under wine through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZRREVIEW_WINDOWS_TOOLCHAIN "$ENV{ZRREVIEW_WINDOWS_TOOLCHAIN}" CACHE PATH
    "Folder made by scripts/windows-toolchain")
if(NOT ZRREVIEW_WINDOWS_TOOLCHAIN OR NOT EXISTS "${ZRREVIEW_WINDOWS_TOOLCHAIN}/toolchain.env")
    message(FATAL_ERROR "ZRREVIEW_WINDOWS_TOOLCHAIN must name a folder made by scripts/windows-toolchain")
endif()
# try_compile runs CMake anew with this file; it needs the folder as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZRREVIEW_WINDOWS_TOOLCHAIN)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_OBJDUMP ${triple}-objdump CACHE FILEPATH "")

# Appended to, so that a caller's -DCMAKE_FIND_ROOT_PATH (a prefix that holds
# an installed ZRReview, say) is searched as well.
list(APPEND CMAKE_FIND_ROOT_PATH
    ${ZRREVIEW_WINDOWS_TOOLCHAIN}/qt
    ${ZRREVIEW_WINDOWS_TOOLCHAIN}/deps
    /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# log4cpp is found through pkg-config; only the cross-built one may answer.
set(ENV{PKG_CONFIG_LIBDIR} ${ZRREVIEW_WINDOWS_TOOLCHAIN}/deps/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

get_filename_component(zrreview_source ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${zrreview_source}/scripts/wine-run ${ZRREVIEW_WINDOWS_TOOLCHAIN})
