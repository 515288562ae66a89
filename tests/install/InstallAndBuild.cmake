file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

include(${CMAKE_CURRENT_LIST_DIR}/../support/RunChecked.cmake)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(header ReviewManager.h ZRReview.h ZRReviewExport.h CommonData/QuestionInfo.h)
    if(NOT EXISTS ${prefix}/include/ZRReview/${header})
        message(FATAL_ERROR "not installed: include/ZRReview/${header}")
    endif()
endforeach()

run(${CMAKE_COMMAND} -S ${HOST_SOURCE_DIR} -B ${WORK_DIR}/host -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/host)
run(${WORK_DIR}/host/tiny_host)
message(STATUS "the installed package builds and runs a host")
