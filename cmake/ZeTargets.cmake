# Helpers that keep the per-folder CMakeLists.txt files short and alike.
#
#   ze_library(NAME SOURCES a.cpp b.cpp DEPS other_lib PkgConfig::X)
#     A static library whose public include root is the repository root, so headers are included by
#     their path in the tree: #include "platform/core/Value.h".
#
#   ze_test(NAME SOURCES xTest.cpp DEPS lib)
#     A GoogleTest program registered with CTest (each TEST becomes its own CTest case).

function(ze_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

function(ze_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ZE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
