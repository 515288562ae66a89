# Builds the Debian packages with scripts/package, checks what each holds and
# what lintian says, installs them with dpkg under a root of their own (so
# that the test needs no privileges and leaves the machine as it was), and
# builds and runs a host against the installed -dev package.
include(${CMAKE_CURRENT_LIST_DIR}/../support/RunChecked.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

execute_process(COMMAND ${SOURCE_DIR}/scripts/package ${WORK_DIR}/build
    OUTPUT_VARIABLE debs OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "scripts/package failed")
endif()
string(REPLACE "\n" ";" debs "${debs}")

execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH OUTPUT_VARIABLE multiarch
    OUTPUT_STRIP_TRAILING_WHITESPACE)
set(lib usr/lib/${multiarch})
set(expected_libzrreview1 ${lib}/libZRReview.so.1 ${lib}/libZRReview.so.1.0.0
    usr/share/doc/libzrreview1/copyright usr/share/doc/libzrreview1/changelog.Debian.gz)
set(expected_libzrreview-dev usr/include/ZRReview/ReviewManager.h usr/include/ZRReview/ZRReviewExport.h
    ${lib}/libZRReview.so ${lib}/cmake/ZRReview/ZRReviewConfig.cmake ${lib}/pkgconfig/zrreview.pc
    ${lib}/qt5/mkspecs/features/zrreview.prf usr/share/doc/libzrreview-dev/copyright)
set(expected_zrfeedback-service usr/bin/zrfeedback-service
    usr/share/zrfeedback-service/questionnaires/1234/English.json usr/share/doc/zrfeedback-service/copyright
    usr/lib/systemd/system/zrfeedback-service.service etc/zrfeedback-service/zrfeedback-service.conf)
set(seen)
foreach(deb IN LISTS debs)
    execute_process(COMMAND dpkg-deb -f ${deb} Package OUTPUT_VARIABLE package OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND seen ${package})
    execute_process(COMMAND dpkg-deb --contents ${deb} OUTPUT_VARIABLE contents RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT DEFINED expected_${package})
        message(FATAL_ERROR "unexpected or unreadable package ${deb}")
    endif()
    foreach(file IN LISTS expected_${package})
        string(FIND "${contents}" " ./${file}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "${package} lacks ${file}:\n${contents}")
        endif()
    endforeach()
    # Only the -dev package may hold the unversioned link, headers and
    # build files, or the two would not install side by side with others.
    if(NOT package STREQUAL "libzrreview-dev" AND contents MATCHES "(include/|\\.so\n|cmake/|pkgconfig)")
        message(FATAL_ERROR "${package} holds development files:\n${contents}")
    endif()
endforeach()
list(SORT seen)
if(NOT seen STREQUAL "libzrreview-dev;libzrreview1;zrfeedback-service")
    message(FATAL_ERROR "packages made: ${seen}")
endif()

find_program(LINTIAN lintian)
if(LINTIAN)
    execute_process(COMMAND ${LINTIAN} --tag-display-limit 0 ${debs} OUTPUT_VARIABLE findings ERROR_QUIET)
    message(STATUS "lintian:\n${findings}")
    if(findings MATCHES "(^|\n)E: ")
        message(FATAL_ERROR "lintian reports errors")
    endif()
else()
    message(STATUS "lintian is not installed; its check is skipped")
endif()

# dpkg's own database under the root; the packages' dependencies are the
# machine's, which the root does not list.
set(root ${WORK_DIR}/root)
file(MAKE_DIRECTORY ${root}/var/lib/dpkg/info ${root}/var/lib/dpkg/updates ${root}/var/lib/dpkg/triggers)
file(TOUCH ${root}/var/lib/dpkg/status)
run(dpkg --root=${root} --force-depends --force-script-chrootless --force-not-root --log=${WORK_DIR}/dpkg.log
    -i ${debs})
execute_process(COMMAND dpkg --root=${root} -s libzrreview1 libzrreview-dev zrfeedback-service
    OUTPUT_VARIABLE status)
string(REGEX MATCHALL "Status: install ok installed" installed "${status}")
list(LENGTH installed installed_count)
if(NOT installed_count EQUAL 3)
    message(FATAL_ERROR "dpkg did not install all three:\n${status}")
endif()

# A host of a product built against the installed package, run with the
# installed library.
run(${CMAKE_COMMAND} -S ${HOST_SOURCE_DIR} -B ${WORK_DIR}/host -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${root}/usr
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/host)
set(ENV{LD_LIBRARY_PATH} ${root}/${lib})
execute_process(COMMAND ldd ${WORK_DIR}/host/tiny_host OUTPUT_VARIABLE linked)
if(NOT linked MATCHES "${root}/${lib}/libZRReview.so.1")
    message(FATAL_ERROR "the host does not load the installed library:\n${linked}")
endif()
run(${WORK_DIR}/host/tiny_host)
run(${root}/usr/bin/zrfeedback-service --version)

# The sample configuration is a conffile, so that an upgrade keeps an
# administrator's edits, and the unit reads as systemd reads it: with the
# targets its default dependencies name, no warning and no error.
foreach(deb IN LISTS debs)
    if(deb MATCHES "/zrfeedback-service_")
        execute_process(COMMAND dpkg-deb --info ${deb} conffiles OUTPUT_VARIABLE conffiles)
    endif()
endforeach()
if(NOT conffiles STREQUAL "/etc/zrfeedback-service/zrfeedback-service.conf\n")
    message(FATAL_ERROR "zrfeedback-service's conffiles: ${conffiles}")
endif()
find_program(SYSTEMD_ANALYZE systemd-analyze)
if(SYSTEMD_ANALYZE)
    file(GLOB targets /lib/systemd/system/*.target)
    file(COPY ${targets} DESTINATION ${root}/usr/lib/systemd/system)
    execute_process(COMMAND ${SYSTEMD_ANALYZE} verify --man=no --root=${root} zrfeedback-service.service
        OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT said STREQUAL "")
        message(FATAL_ERROR "systemd-analyze verify on the installed unit:\n${said}")
    endif()
else()
    message(STATUS "systemd-analyze is not installed (Debian package systemd); the unit is not verified")
endif()
message(STATUS "the Debian packages install and a host builds against them")
