# Helpers that keep the per-folder CMakeLists.txt files short and alike.
#
#   ze_library(NAME SOURCES a.cpp b.cpp DEPS other_lib PkgConfig::X)
#     A static library whose public include root is the repository root, so headers are included by
#     their path in the tree: #include "platform/core/Value.h".
#
#   ze_test(NAME SOURCES xTest.cpp DEPS lib)
#     A GoogleTest program registered with CTest (each TEST becomes its own CTest case).
#
#   ze_glob_sources(VAR)
#     The folder's *.cpp files; folders glob so that several people can add files to one library
#     without editing a shared list.

function(ze_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    # Headers only (or nothing written yet): dependents still get the include root and the deps.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

function(ze_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ZE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

macro(ze_glob_sources var)
  file(GLOB ${var} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
endmacro()
