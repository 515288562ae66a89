# cmake -DSOURCE_DIR=<checkout> -DWORK_DIR=<folder> -P FuzzFolders.cmake
#
# The fuzzing build names its target folders: the list must hold every folder
# of fuzz/ that has targets, and a configure with a listed folder missing must
# fail with a message naming it.
cmake_policy(VERSION 3.16)
file(READ ${SOURCE_DIR}/fuzz/CMakeLists.txt listing)
if(NOT listing MATCHES "set\\(ZRREVIEW_FUZZ_FOLDERS ([^)]*)\\)")
    message(FATAL_ERROR "fuzz/CMakeLists.txt sets no ZRREVIEW_FUZZ_FOLDERS")
endif()
string(REGEX REPLACE "[ \t\n]+" ";" listed "${CMAKE_MATCH_1}")
list(SORT listed)

file(GLOB folder_files RELATIVE ${SOURCE_DIR}/fuzz ${SOURCE_DIR}/fuzz/*/CMakeLists.txt)
set(present)
foreach(file IN LISTS folder_files)
    get_filename_component(folder ${file} DIRECTORY)
    list(APPEND present ${folder})
endforeach()
list(SORT present)
if(NOT listed STREQUAL present)
    message(FATAL_ERROR "fuzz/CMakeLists.txt lists \"${listed}\", but fuzz/ has the target folders \"${present}\"")
endif()

# A checkout with the first listed folder left out.
list(GET listed 0 left_out)
set(scratch ${WORK_DIR}/fuzz-folders)
file(REMOVE_RECURSE ${scratch})
file(MAKE_DIRECTORY ${scratch}/source/fuzz)
file(COPY ${SOURCE_DIR}/fuzz/CMakeLists.txt DESTINATION ${scratch}/source/fuzz)
foreach(folder IN LISTS listed)
    if(NOT folder STREQUAL left_out)
        file(WRITE ${scratch}/source/fuzz/${folder}/CMakeLists.txt "")
    endif()
endforeach()
file(WRITE ${scratch}/source/CMakeLists.txt
    "cmake_minimum_required(VERSION 3.16)\nproject(FuzzFolders NONE)\nadd_subdirectory(fuzz)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${scratch}/source -B ${scratch}/build
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(result EQUAL 0)
    message(FATAL_ERROR "configured without fuzz/${left_out}:\n${output}")
endif()
string(REGEX REPLACE "[ \t\n]+" " " errors "${errors}")
if(NOT errors MATCHES "fuzz target folder fuzz/${left_out} \\(its CMakeLists.txt\\) is missing")
    message(FATAL_ERROR "the failure does not name fuzz/${left_out}:\n${errors}")
endif()
message(STATUS "fuzz folders listed: ${listed}; a missing one fails the configure")
