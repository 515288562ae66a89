file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

include(${CMAKE_CURRENT_LIST_DIR}/../support/RunChecked.cmake)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# The facade's header and its export macro, nothing else.
file(GLOB_RECURSE headers RELATIVE ${prefix}/include/ZRReview ${prefix}/include/ZRReview/*)
list(SORT headers)
if(NOT headers STREQUAL "ReviewManager.h;ZRReviewExport.h")
    message(FATAL_ERROR "installed headers: ${headers}")
endif()

set(toolchain_arguments)
if(TOOLCHAIN_FILE)
    # A cross toolchain searches only its own roots; the scratch prefix is one
    # more of them.
    set(toolchain_arguments -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}
        -DZRREVIEW_WINDOWS_TOOLCHAIN=${WINDOWS_TOOLCHAIN} -DCMAKE_FIND_ROOT_PATH=${prefix})
endif()
run(${CMAKE_COMMAND} -S ${HOST_SOURCE_DIR} -B ${WORK_DIR}/host -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} ${toolchain_arguments})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/host)
if(WINE_RUN)
    # The host finds ZRReview.dll where the package installed it.
    string(REPLACE "/" "\\" windows_bin "Z:${prefix}/bin")
    set(ENV{WINEPATH} "${windows_bin}")
    run(${WINE_RUN} ${WINDOWS_TOOLCHAIN} ${WORK_DIR}/host/tiny_host.exe -platform offscreen)
else()
    run(${WORK_DIR}/host/tiny_host)
endif()
message(STATUS "the installed package builds and runs a host")
