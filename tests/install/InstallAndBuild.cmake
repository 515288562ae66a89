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

# The same host through pkg-config and through qmake's feature file, as
# hosts with other build systems use the package.
if(NOT TOOLCHAIN_FILE)
    file(GLOB pc_files ${prefix}/*/pkgconfig/zrreview.pc ${prefix}/*/*/pkgconfig/zrreview.pc)
    list(LENGTH pc_files pc_count)
    if(NOT pc_count EQUAL 1)
        message(FATAL_ERROR "expected one installed zrreview.pc, found: ${pc_files}")
    endif()
    get_filename_component(pc_dir ${pc_files} DIRECTORY)
    set(ENV{PKG_CONFIG_PATH} ${pc_dir})
    set(pc_static)
    if(STATIC)
        set(pc_static --static)
    endif()
    execute_process(COMMAND pkg-config ${pc_static} --cflags --libs zrreview
        OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE pc_result)
    if(NOT pc_result EQUAL 0)
        message(FATAL_ERROR "pkg-config does not know zrreview")
    endif()
    separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
    file(MAKE_DIRECTORY ${WORK_DIR}/pkg-config-host)
    # Qt's own flags ask for position-independent code.
    run(${CXX} -std=c++17 -fPIC -o ${WORK_DIR}/pkg-config-host/tiny_host ${HOST_SOURCE_DIR}/main.cpp ${pc_flags})
    set(ENV{LD_LIBRARY_PATH} ${pc_dir}/..)
    run(${WORK_DIR}/pkg-config-host/tiny_host)

    if(NOT QMAKE)
        message(FATAL_ERROR "no qmake to build the qmake host with")
    endif()
    file(GLOB prf_files ${prefix}/*/qt5/mkspecs/features/zrreview.prf ${prefix}/*/*/qt5/mkspecs/features/zrreview.prf)
    if(NOT prf_files)
        message(FATAL_ERROR "no installed zrreview.prf")
    endif()
    get_filename_component(qmake_path ${prf_files} DIRECTORY)
    get_filename_component(qmake_path ${qmake_path}/../.. ABSOLUTE)
    set(ENV{QMAKEPATH} ${qmake_path})
    file(MAKE_DIRECTORY ${WORK_DIR}/qmake-host)
    execute_process(COMMAND ${QMAKE} ${HOST_SOURCE_DIR}/../qmake-host/tiny_host.pro
        WORKING_DIRECTORY ${WORK_DIR}/qmake-host RESULT_VARIABLE qmake_result)
    if(NOT qmake_result EQUAL 0)
        message(FATAL_ERROR "qmake failed on the qmake host")
    endif()
    run(make -C ${WORK_DIR}/qmake-host)
    run(${WORK_DIR}/qmake-host/tiny_host)
endif()
if(STATIC)
    # Each host carries the library in itself.
    foreach(host host/tiny_host pkg-config-host/tiny_host qmake-host/tiny_host)
        execute_process(COMMAND readelf -d ${WORK_DIR}/${host} OUTPUT_VARIABLE dynamic)
        if(dynamic MATCHES "libZRReview")
            message(FATAL_ERROR "${host} loads the shared library:\n${dynamic}")
        endif()
    endforeach()
endif()
message(STATUS "the installed package builds and runs a host")
