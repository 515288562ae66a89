# cmake -DCXX=... -DWINDRES=... -DPROJECT_DIR=... -DOUT=... -P MingwBuild.cmake
# Builds the platform layer, unchanged, into a DLL with mingw-w64, and the two
# executables that use it. Statically linked runtime, so that wine needs
# nothing beyond its own system DLLs. No Qt on the include path: the Windows
# sources must build without it.
set(src ${PROJECT_DIR}/project/platform)
set(tests ${PROJECT_DIR}/tests/platform)
set(flags -std=c++17 -O1 -Wall -Wextra -Werror -static -I${PROJECT_DIR}/project -I${tests})

function(run)
    string(REPLACE ";" " " shown "${ARGN}")
    message(STATUS "${shown}")
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${OUT} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "failed (${result}): ${shown}")
    endif()
endfunction()

file(MAKE_DIRECTORY ${OUT})
file(REMOVE ${OUT}/ZRReview.platform.dll ${OUT}/tst_PlatformWin.exe ${OUT}/platform_noversion.exe)
run(${WINDRES} ${tests}/version.rc -O coff -o version.o)
# Two dots in the name, so that the module name's cut at the first one shows.
run(${CXX} ${flags} -shared -o ZRReview.platform.dll
    ${src}/PlatformWin.cpp ${src}/DirectoryTree.cpp ${tests}/PlatformShim.cpp
    -Wl,--out-implib,libZRReview.platform.dll.a -lversion)
run(${CXX} ${flags} -o tst_PlatformWin.exe ${tests}/tst_PlatformWin.cpp version.o libZRReview.platform.dll.a)
run(${CXX} ${flags} -o platform_noversion.exe ${tests}/noversion.cpp)
