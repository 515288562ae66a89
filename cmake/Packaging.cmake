# Debian packages of the library and the reference service, made by CPack
# from a build configured for /usr (scripts/package does that):
#   libzrreview1        the shared library (what a host's users need)
#   libzrreview-dev     header, CMake package, pkg-config and qmake files
#   zrfeedback-service  the reference feedback service
if(NOT BUILD_SHARED_LIBS)
    return()
endif()

set(ZRREVIEW_DEB_MAINTAINER "ZRReview developers <zrreview@feedback.invalid>" CACHE STRING
    "Maintainer field of the Debian packages")

# Every package carries its copyright file and a compressed changelog, as
# Debian's policy asks of each binary package.
set(doc_stage ${PROJECT_BINARY_DIR}/package-docs)
file(MAKE_DIRECTORY ${doc_stage})
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian-copyright.in ${doc_stage}/copyright @ONLY)
foreach(package libzrreview${PROJECT_VERSION_MAJOR} libzrreview-dev zrfeedback-service)
    set(DEB_PACKAGE ${package})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian-changelog.in ${doc_stage}/${package}/changelog.Debian @ONLY)
    # -n: no name or time in the header, so the same sources give the same file.
    execute_process(COMMAND gzip -9nf ${doc_stage}/${package}/changelog.Debian RESULT_VARIABLE gzip_result)
    if(NOT gzip_result EQUAL 0)
        message(FATAL_ERROR "gzip failed on the Debian changelog of ${package}")
    endif()
endforeach()
install(FILES ${doc_stage}/copyright ${doc_stage}/libzrreview${PROJECT_VERSION_MAJOR}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libzrreview${PROJECT_VERSION_MAJOR} COMPONENT runtime)
install(FILES ${doc_stage}/copyright ${doc_stage}/libzrreview-dev/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libzrreview-dev COMPONENT dev)
if(ZRREVIEW_BUILD_SERVICE)
    install(FILES ${doc_stage}/copyright ${doc_stage}/zrfeedback-service/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zrfeedback-service COMPONENT service)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zrreview)
set(CPACK_PACKAGE_VENDOR "ZRReview developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZRREVIEW_DEB_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
if(ZRREVIEW_BUILD_SERVICE)
    list(APPEND CPACK_COMPONENTS_ALL service)
endif()

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZRREVIEW_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzrreview${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file, so that hosts' packages get a versioned dependency, and the
# ldconfig trigger that Debian's policy wants of a library package.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The trigger makes CPack's own ldconfig calls in postinst and postrm
# redundant; scripts of our own that do nothing keep them out.
file(WRITE ${doc_stage}/triggers "activate-noawait ldconfig\n")
foreach(script postinst postrm)
    file(WRITE ${doc_stage}/${script} "#!/bin/sh\nset -e\n# ldconfig runs through the trigger.\nexit 0\n")
    file(CHMOD ${doc_stage}/${script} FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${doc_stage}/triggers ${doc_stage}/postinst ${doc_stage}/postrm)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "product rating and questionnaire dialog for Qt 5 Widgets hosts
ZRReview asks a host application's users from time to time to rate the
product with five score buttons and to answer a short questionnaire
downloaded from the maker's feedback service, and sends the answers back.
.
This package contains the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzrreview-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "qtbase5-dev (>= 5.15)")
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION "product rating and questionnaire dialog for Qt 5 Widgets hosts (development)
ZRReview asks a host application's users from time to time to rate the
product with five score buttons and to answer a short questionnaire
downloaded from the maker's feedback service, and sends the answers back.
.
This package contains the header, the CMake package, the pkg-config file
and the qmake feature file to build hosts against the library.")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME zrfeedback-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION net)
# The sample configuration is the administrator's once installed: an upgrade
# keeps their edits.
file(WRITE ${doc_stage}/conffiles "/etc/zrfeedback-service/zrfeedback-service.conf\n")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA ${doc_stage}/conffiles)
set(CPACK_COMPONENT_SERVICE_DESCRIPTION "reference feedback service for ZRReview hosts
An HTTP(S) server that hands out questionnaires to ZRReview hosts, stores
their submissions in SQLite or PostgreSQL and shows the results to the
product team.
.
The package installs a systemd unit (not enabled) and a sample configuration
in /etc/zrfeedback-service/.")

include(CPack)
