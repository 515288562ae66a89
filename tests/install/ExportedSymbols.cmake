# cmake -DLIBRARY=<library> (-DNM=<nm> | -DOBJDUMP=<objdump> -DCXXFILT=<c++filt>
#       -DWORK_DIR=<folder>) -P ExportedSymbols.cmake
#
# Holds the library's exports to the facade and the controller: nm reads an
# ELF library's dynamic symbols; a PE DLL's export table is read with objdump
# and demangled, and its imports are held to Qt, log4cpp, the C++ run-time
# and Windows itself.
if(OBJDUMP)
    execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "objdump failed on ${LIBRARY}")
    endif()

    # "[Ordinal/Name Pointer] Table" lists one "[   n] name" line per export
    # and ends at the next empty line.
    string(FIND "${headers}" "[Ordinal/Name Pointer] Table" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${LIBRARY} has no export table")
    endif()
    string(SUBSTRING "${headers}" ${at} -1 table)
    string(FIND "${table}" "\n\n" end)
    string(SUBSTRING "${table}" 0 ${end} table)
    string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${table}")
    set(mangled "")
    foreach(row IN LISTS rows)
        string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${row}")
        string(APPEND mangled "${name}\n")
    endforeach()
    file(WRITE ${WORK_DIR}/exports.mangled "${mangled}")
    execute_process(COMMAND ${CXXFILT} INPUT_FILE ${WORK_DIR}/exports.mangled
        OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "c++filt failed")
    endif()
    list(LENGTH rows count)
    message(STATUS "${count} exports")

    string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
    foreach(import IN LISTS imports)
        string(REGEX REPLACE "^DLL Name: " "" dll "${import}")
        string(TOLOWER "${dll}" dll)
        if(NOT dll MATCHES "^(qt5(core|gui|widgets|network|xml)\\.dll|liblog4cpp-5\\.dll|libstdc\\+\\+-6\\.dll|libgcc_s_seh-1\\.dll|libwinpthread-1\\.dll|kernel32\\.dll|user32\\.dll|version\\.dll|msvcrt\\.dll|advapi32\\.dll|shell32\\.dll|ole32\\.dll|ws2_32\\.dll|api-ms-win-[a-z0-9-]+\\.dll)$")
            message(FATAL_ERROR "imports a DLL a host may not have: ${dll}")
        endif()
        message(STATUS "imports ${dll}")
    endforeach()
else()
    execute_process(COMMAND ${NM} -DC --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "nm failed on ${LIBRARY}")
    endif()
endif()

foreach(wanted
        "CReviewManager::GetInstance()"
        "CReviewManager::staticMetaObject"
        "CReviewManager::qt_metacall"
        "ZRReview::staticMetaObject"
        "ZRReview::ShowUI"
        "ZRReview::GetProductPID()"
        "vtable for ZRReview")
    string(FIND "${symbols}" "${wanted}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "not exported: ${wanted}")
    endif()
endforeach()
foreach(hidden CLogger CCommunication CWindowSizeManager CReviewDialog WriteLogW GetCurrentLanguage)
    string(FIND "${symbols}" "${hidden}" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "exported although internal: ${hidden}")
    endif()
endforeach()
