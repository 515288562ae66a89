# Builds the library alone as a static library, installs it and builds and
# runs the tiny host against it with CMake, pkg-config and qmake.
include(${CMAKE_CURRENT_LIST_DIR}/../support/RunChecked.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=OFF -DZRREVIEW_BUILD_TESTS=OFF -DZRREVIEW_BUILD_SERVICE=OFF
    -DZRREVIEW_BUILD_BENCHMARKS=OFF -DZRREVIEW_BUILD_TOOLS=OFF)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${CMAKE_COMMAND} -DBUILD_DIR=${WORK_DIR}/build -DHOST_SOURCE_DIR=${HOST_SOURCE_DIR} -DWORK_DIR=${WORK_DIR}/hosts
    -DGENERATOR=${GENERATOR} -DCXX=${CXX} -DQMAKE=${QMAKE} -DSTATIC=ON
    -P ${CMAKE_CURRENT_LIST_DIR}/InstallAndBuild.cmake)
