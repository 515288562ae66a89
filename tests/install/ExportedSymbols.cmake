execute_process(COMMAND ${NM} -DC --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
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
