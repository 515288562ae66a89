# cmake -DLIBRARY=<library> -DEXPECTED=<list> (-DNM=<nm> | -DOBJDUMP=<objdump>
#       -DCXXFILT=<c++filt> -DWORK_DIR=<folder>) -P ExportedSymbols.cmake
#
# Holds the library's exports to the list in EXPECTED, the facade's, no more
# and no fewer: nm reads an ELF library's dynamic symbols; a PE DLL's export
# table is read with objdump and demangled, and its imports are held to Qt,
# log4cpp, the C++ run-time and Windows itself.
cmake_policy(VERSION 3.16)
if(OBJDUMP)
    set(format pe)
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
    set(format elf)
    execute_process(COMMAND ${NM} -DC --defined-only ${LIBRARY} OUTPUT_VARIABLE output RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "nm failed on ${LIBRARY}")
    endif()
    # "<address> <type> <name>"; weak functions (W) are the compiler's copies
    # of inline Qt and standard library code, and the linker adds its section
    # marks.
    string(REPLACE ";" "\\;" output "${output}")
    string(REPLACE "\n" ";" lines "${output}")
    set(symbols "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
            set(type "${CMAKE_MATCH_1}")
            set(name "${CMAKE_MATCH_2}")
            # AddressSanitizer adds an indicator beside every exported
            # variable (__odr_asan.<name>) to detect a definition twice;
            # UndefinedBehaviorSanitizer's vptr check makes weak copies (V) of
            # the type information of the Qt classes it checks, which merge
            # with Qt's own.
            if(type MATCHES "^[Ww]$" OR name MATCHES "^(_init|_fini|_edata|_end|__bss_start)$"
                OR name MATCHES "^__odr_asan[._]"
                OR (type STREQUAL "V" AND name MATCHES "^typeinfo (name )?for Q[A-Za-z0-9_]*$"))
                continue()
            endif()
            string(APPEND symbols "${name}\n")
        endif()
    endforeach()
endif()

# The list: one demangled name a line, '#' comments; "elf: " or "pe: " in
# front of a name that only that format exports.
file(STRINGS ${EXPECTED} entries REGEX "^[^#]")
set(expected)
foreach(entry IN LISTS entries)
    if(entry MATCHES "^(elf|pe): (.+)$")
        if(CMAKE_MATCH_1 STREQUAL format)
            list(APPEND expected "${CMAKE_MATCH_2}")
        endif()
    else()
        list(APPEND expected "${entry}")
    endif()
endforeach()
list(REMOVE_DUPLICATES expected)

string(REPLACE ";" "\\;" symbols "${symbols}")
string(REPLACE "\n" ";" exported "${symbols}")
list(REMOVE_ITEM exported "")
list(REMOVE_DUPLICATES exported)

set(missing ${expected})
list(REMOVE_ITEM missing ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
    list(JOIN missing "\n  " missing)
    list(JOIN extra "\n  " extra)
    message(FATAL_ERROR "exports differ from ${EXPECTED}\nnot exported:\n  ${missing}\n"
        "exported although not listed:\n  ${extra}")
endif()
list(LENGTH exported count)
message(STATUS "${count} exported symbols, as listed")
