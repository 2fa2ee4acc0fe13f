# Helpers that keep the per-folder CMakeLists.txt files short and alike.
#
#   ze_library(NAME SOURCES a.cpp b.cpp DEPS other_lib PkgConfig::X)
#     A static library whose public include root is the repository root, so headers are included by
#     their path in the tree: #include "platform/core/Value.h".
#
#   ze_test(NAME SOURCES xTest.cpp DEPS lib [TIMEOUT SECONDS])
#     A GoogleTest program registered with CTest: each test suite becomes one CTest case named after
#     it, whose cases run in one process and may take 120 s each unless TIMEOUT says otherwise. The
#     cases are labelled with NAME, so `ctest -L NAME` runs one program's suites, and CTest starts
#     those that cost most first (tests/TestCosts.txt). Its main (tests/support/TestMain.cpp) runs
#     every program inside a fresh temporary root. DEPS names, beside the libraries under test, the fixture
#     libraries of tests/support the program uses (test_files, test_loopback_http, ...), so that
#     building one program builds only what it links. The names are listed in
#     <build>/test-programs.txt, which scripts/test.sh -R reads to build and run only the suites asked for.
#
#   ze_seal_test(TEST_NAME)
#     For a CTest case that is not a GoogleTest program: runs it with its home, XDG folders and
#     container in a folder of its own in the build tree, so it writes nothing in the developer's,
#     and gives it the cost tests/TestCosts.txt lists for it.
#
#   ze_proto_library(NAME PROTOS a.proto b.proto DEPS other_proto_library)
#     Protocol-buffer schemas compiled by protoc at build time into a static library (see below).
#
#   ze_glob_sources(VAR)
#     The folder's *.cpp files; folders glob so that several people can add files to one library
#     without editing a shared list.
#
#   ze_test_code()
#     The folder and those beneath it hold test code (suites, benchmarks, fuzz targets): in the test
#     build (ZE_SANITIZE) it is compiled unoptimised. The libraries under test are built as users run
#     them (ZE_LIBRARY_OPTIMISATION, see the top-level file); test code is not what users run, and
#     GoogleTest's macros under the sanitizers' checks are most of a cold build once optimised: a
#     batch of suites compiles in less than half the time at -O0 than at -O1
#     (UndefinedBehaviorSanitizer's checks cost the optimiser most), every check still in.
#
#   ze_compiled_as_libraries(a.cpp ...)
#     Sources of a test-code folder compiled as the libraries are all the same, where the test's own
#     code is the work and takes several times as long unoptimised.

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
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} test_main GTest::gmock GTest::gtest)
  # One CTest case per test suite, found when the program is linked (see ZeTestSuites.cmake).
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${name}> -D TEST_LABEL=${name}
            -D TEST_TIMEOUT=${ARG_TIMEOUT} -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}
            -D CTEST_FILE=${ctest_file} -P ${PROJECT_SOURCE_DIR}/cmake/ZeTestSuites.cmake
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  # A change of the script lists the suites again.
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/ZeTestSuites.cmake)
  # Read by CTest as it starts: each suite's measured cost (tests/TestCosts.txt), so that on a few
  # processors the longest start first and none is left to run alone at the end. Read then, not
  # when the program is linked, so that new figures need no relinking. A suite's time limit is the
  # sum of its cases' bounds, or three times its cost where that is more: the costs are measured on
  # two processors of a busy machine, and a suite among many others on a busier one takes longer
  # still. A limit is there to end a suite that hangs (its runs have bounds of their own), not to
  # fail one that is slow; it is never above an hour.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [==[${ctest_file}]==])\n"
    "  include([==[${ctest_file}]==])\n"
    "  file(STRINGS [==[${PROJECT_SOURCE_DIR}/tests/TestCosts.txt]==] ze_costs REGEX [==[^${name}\\.[^ ]+ +[0-9]+$]==])\n"
    "  foreach(ze_cost IN LISTS ze_costs)\n"
    "    string(REGEX MATCH [==[^([^ ]+) +([0-9]+)$]==] ze_cost \"\${ze_cost}\")\n"
    "    list(FIND ze_suites \"\${CMAKE_MATCH_1}\" ze_found)\n"
    "    if(ze_found GREATER -1)\n"
    "      list(GET ze_bounds \${ze_found} ze_limit)\n"
    "      math(EXPR ze_measured \"\${CMAKE_MATCH_2} * 3\")\n"
    "      if(ze_measured GREATER ze_limit)\n"
    "        set(ze_limit \${ze_measured})\n"
    "      endif()\n"
    "      if(ze_limit GREATER 3600)\n"
    "        set(ze_limit 3600)\n"
    "      endif()\n"
    "      set_tests_properties(\"\${CMAKE_MATCH_1}\" PROPERTIES COST \${CMAKE_MATCH_2} TIMEOUT \${ze_limit})\n"
    "    endif()\n"
    "  endforeach()\n"
    "else()\n"
    "  add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  set_property(GLOBAL APPEND PROPERTY ZE_TEST_PROGRAMS ${name})
endfunction()

# ze_proto_library(NAME PROTOS a.proto b.proto [DEPS other_proto_library])
#   Protocol-buffer schemas (proto2) compiled by protoc at build time into
#   ${PROJECT_BINARY_DIR}/generated/<folder of the schema in the tree>/, and a static library NAME of
#   the generated code linking libprotobuf. Schemas are named from the repository root, in imports
#   too, so the generated headers are included by their path in the tree:
#     services/measurement/proto/config.proto:  import "services/measurement/proto/audience.proto";
#     services/measurement/config/ZVRARemoteConfig.h:  #include "services/measurement/proto/config.pb.h"
#   A schema importing one of another library names that library in DEPS. The generated sources are
#   not ours to fix, so they compile without warnings enabled.
function(ze_proto_library name)
  cmake_parse_arguments(ARG "" "" "PROTOS;DEPS" ${ARGN})
  set(generated_root ${PROJECT_BINARY_DIR}/generated)
  set(sources)
  set(protos)
  foreach(proto IN LISTS ARG_PROTOS)
    get_filename_component(proto ${proto} ABSOLUTE)
    list(APPEND protos ${proto})
  endforeach()
  foreach(proto IN LISTS protos)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${proto})
    string(REGEX REPLACE "\\.proto$" "" stem ${relative})
    set(outputs ${generated_root}/${stem}.pb.h ${generated_root}/${stem}.pb.cc)
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${generated_root}
      COMMAND protobuf::protoc --proto_path=${PROJECT_SOURCE_DIR} --proto_path=${Protobuf_INCLUDE_DIR}
              --cpp_out=${generated_root} ${relative}
      # Every schema of the library: imports among them regenerate what depends on them.
      DEPENDS ${protos} protobuf::protoc
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      COMMENT "protoc ${relative}"
      VERBATIM)
    list(APPEND sources ${generated_root}/${stem}.pb.cc)
  endforeach()
  add_library(${name} STATIC ${sources})
  set_source_files_properties(${sources} PROPERTIES COMPILE_OPTIONS -w)
  target_include_directories(${name} PUBLIC ${generated_root})
  target_link_libraries(${name} PUBLIC protobuf::libprotobuf ${ARG_DEPS})
endfunction()

function(ze_seal_test test)
  set(root ${CMAKE_CURRENT_BINARY_DIR}/sealed/${test})
  foreach(dir home data config cache state container)
    file(MAKE_DIRECTORY ${root}/${dir})
  endforeach()
  set_tests_properties(${test} PROPERTIES ENVIRONMENT
    "HOME=${root}/home;XDG_DATA_HOME=${root}/data;XDG_CONFIG_HOME=${root}/config;XDG_CACHE_HOME=${root}/cache;XDG_STATE_HOME=${root}/state;ZE_CONTAINER=${root}/container")
  # Read as the build is configured (a GoogleTest program's suites read it as CTest starts).
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/TestCosts.txt)
  string(REPLACE "." "\\." pattern "${test}")
  file(STRINGS ${PROJECT_SOURCE_DIR}/tests/TestCosts.txt cost REGEX "^${pattern} +[0-9]+$")
  if(cost MATCHES " ([0-9]+)$")
    set_tests_properties(${test} PROPERTIES COST ${CMAKE_MATCH_1})
  endif()
endfunction()

function(ze_test_code)
  if(ZE_SANITIZE)
    add_compile_options(-O0)
  endif()
endfunction()

function(ze_compiled_as_libraries)
  if(ZE_SANITIZE)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS ${ZE_LIBRARY_OPTIMISATION})
  endif()
endfunction()

macro(ze_glob_sources var)
  file(GLOB ${var} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
endmacro()

# Names libraries the service peers of ze-sandbox link (tools/sandbox/peers/), from the service's own
# CMakeLists.txt; services are added before tools/sandbox, which reads the list.
#
#   ze_sandbox_peer_deps(services_core_proto)
function(ze_sandbox_peer_deps)
  set_property(GLOBAL APPEND PROPERTY ZE_SANDBOX_PEER_DEPS ${ARGN})
endfunction()
