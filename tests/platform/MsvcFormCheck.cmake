# cmake -DCLANG=... -DMINGW_CXX=... -DPROJECT_DIR=... -DFORCED=... -P MsvcFormCheck.cmake
# Checks the structured-exception form of PlatformWin.cpp with clang in its
# Microsoft mode, borrowing mingw's headers and libstdc++.
execute_process(COMMAND ${MINGW_CXX} -E -x c++ -v -o - -
    INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE searchList RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${MINGW_CXX} cannot report its include folders:\n${searchList}")
endif()
string(REPLACE "\n" ";" lines "${searchList}")
set(includes "")
foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line MATCHES "/include/c\\+\\+" AND IS_DIRECTORY "${line}")
        list(APPEND includes -isystem "${line}")
    endif()
endforeach()
if(NOT includes)
    message(FATAL_ERROR "no libstdc++ include folder found in:\n${searchList}")
endif()
execute_process(COMMAND ${CLANG} --target=x86_64-w64-windows-gnu -std=c++17 -fsyntax-only
        -fms-extensions -D_MSC_VER=1930 -Wall -Wextra -Werror
        ${includes} -I${PROJECT_DIR}/project -include ${FORCED}
        ${PROJECT_DIR}/project/platform/PlatformWin.cpp
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the MSVC form of PlatformWin.cpp does not compile")
endif()
