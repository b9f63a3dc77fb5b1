# Fails when a source of the code folders, tests, benchmarks or fuzz targets is not laid out as .clang-format
# says. Run with cmake -DROOT=<source folder> -DCLANG_FORMAT=<program> -P CheckFormat.cmake.
cmake_minimum_required(VERSION 3.25)
set(folders base package online common_k27 settings sim platform job app tools tests bench fuzz)
set(sources "")
foreach(folder IN LISTS folders)
    file(GLOB_RECURSE found "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
    list(APPEND sources ${found})
endforeach()
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${sources}
                WORKING_DIRECTORY "${ROOT}" RESULT_VARIABLE result ERROR_VARIABLE report)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Sources not laid out as .clang-format says:\n${report}")
endif()
