# cmake -DWINE=... -DWINESERVER=... -P WinePrefix.cmake, with WINEPREFIX set
# Wine's first start builds the prefix, which takes a while; later runs reuse
# it. The registry reaches the disk only when the wine server ends, so its
# file marks a finished prefix.
set(PREFIX "$ENV{WINEPREFIX}")
if(NOT PREFIX)
    message(FATAL_ERROR "WINEPREFIX is not set")
endif()
if(EXISTS ${PREFIX}/system.reg)
    message(STATUS "wine prefix ${PREFIX} is ready")
    return()
endif()
message(STATUS "creating the wine prefix ${PREFIX}")
execute_process(COMMAND ${WINE} wineboot -i RESULT_VARIABLE result)
execute_process(COMMAND ${WINESERVER} -w)
if(NOT result EQUAL 0 OR NOT EXISTS ${PREFIX}/system.reg)
    file(REMOVE_RECURSE ${PREFIX})
    message(FATAL_ERROR "wineboot -i failed (${result})")
endif()
