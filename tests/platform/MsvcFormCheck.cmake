# cmake -DCLANG=... -DMINGW_CXX=... -DPROJECT_DIR=... -DFORCED=... -P MsvcFormCheck.cmake
# Checks the MSVC form of the platform layer (PlatformWin.cpp's structured
# exceptions above all) with clang in its Microsoft mode, borrowing mingw's
# headers and libstdc++.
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
# The sources that need neither Qt nor log4cpp: with _MSC_VER defined, Qt's
# headers want MSVC's own standard library (stdext) and log4cpp's MSVC
# configuration clashes with mingw's types, so the rest cannot be read here.
foreach(source platform/PlatformWin.cpp platform/DirectoryTree.cpp)
    execute_process(COMMAND ${CLANG} --target=x86_64-w64-windows-gnu -std=c++17 -fsyntax-only
            -fms-extensions -D_MSC_VER=1930 -Wall -Wextra -Werror
            ${includes} -I${PROJECT_DIR}/project -include ${FORCED}
            ${PROJECT_DIR}/project/${source}
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "the MSVC form of ${source} does not compile")
    endif()
endforeach()
