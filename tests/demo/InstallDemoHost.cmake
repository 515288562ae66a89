# Installs the library (and the service) from the build tree into a scratch
# prefix, then configures, builds and installs the demo host against that
# installed package, exactly as scripts/demo does.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

include(${CMAKE_CURRENT_LIST_DIR}/../support/RunChecked.cmake)

if(WARNINGS_AS_ERRORS)
    set(werror ON)
else()
    set(werror OFF)
endif()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run(${CMAKE_COMMAND} -S ${HOST_SOURCE_DIR} -B ${WORK_DIR}/host -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_INSTALL_PREFIX=${prefix} -DDEMO_HOST_WARNINGS_AS_ERRORS=${werror})
# Other tests run beside this one; two compile jobs are enough for the host.
run(${CMAKE_COMMAND} --build ${WORK_DIR}/host --parallel 2)
run(${CMAKE_COMMAND} --install ${WORK_DIR}/host)

foreach(file zrreview-demo-host demo-host.qss productInfo.xml Review/language/English.ini Review/language/Arabic.ini
        skin/PictureNormal/ReviewImage/mandatory.png skin/demo/star-on.svg)
    if(NOT EXISTS ${prefix}/bin/${file})
        message(FATAL_ERROR "not installed beside the demo host: ${file}")
    endif()
endforeach()
message(STATUS "the demo host is installed in ${prefix}/bin")

# The minimal host, built against the same installed package.
run(${CMAKE_COMMAND} -S ${HOST_SOURCE_DIR}/../minimal-host -B ${WORK_DIR}/minimal -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/minimal --parallel 2)
