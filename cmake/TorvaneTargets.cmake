# torvane_unity_groups(<target> <source dir> <prefix> <group>...): each group,
# a string of source names (file names without <prefix> and ".cpp"),
# compiles as one unit of <target>: the shared headers are parsed and the
# common templates instantiated once per group instead of once per source.
# The sources of one group must not define the same name at file scope (in
# an anonymous namespace, say). A source in no group compiles on its own, so
# a new source needs no entry; a name with no source is skipped with a warning.
function(torvane_unity_groups target dir prefix)
  set(_no 0)
  get_target_property(_srcs ${target} SOURCES)
  foreach(_group ${ARGN})
    separate_arguments(_names UNIX_COMMAND "${_group}")
    foreach(_name ${_names})
      set(_src ${dir}/${prefix}${_name}.cpp)
      if(NOT _src IN_LIST _srcs)
        message(WARNING "${target}: unity group names ${_name}, which is no source of it")
        continue()
      endif()
      set_source_files_properties(${_src} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${target}_${_no})
    endforeach()
    math(EXPR _no "${_no} + 1")
  endforeach()
  if(ARGN AND TORVANE_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # A type in an anonymous namespace used by a type outside it (a TEST_F
    # fixture, say) is fine in a source of its own; GCC warns about it only
    # once the source is included into a unity source.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

option(TORVANE_UNITY "Compile the UNITY_GROUPS of libraries and tests as one unit each" ON)

# Most sources include the JSON library and the same standard headers: one
# precompiled header parses them for every library and benchmark. It is built
# with the support library, which every other target links, so it was made
# with the switches (threads, include paths) each of them compiles with.
set(TORVANE_LIBRARY_PCH_HEADERS
  <algorithm> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional> <stdexcept>
  <string> <string_view> <utility> <vector>
  ${PROJECT_SOURCE_DIR}/src/support/errors.h ${PROJECT_SOURCE_DIR}/src/support/json_io.h)
function(torvane_use_library_pch target)
  if(target STREQUAL "torvane_support")
    target_precompile_headers(${target} PRIVATE ${TORVANE_LIBRARY_PCH_HEADERS})
  else()
    target_precompile_headers(${target} REUSE_FROM torvane_support)
  endif()
endfunction()

# One static library per source folder; sources are picked up from the folder,
# so adding a module never means editing a build file. DEPS names exactly the
# project libraries (torvane_<folder>) and packages the folder's sources
# include; tools/check_layers.py checks the project libraries. DEFINITIONS
# are compile definitions of the library and of every target that links it.
# A few sources that share a long header of their own (a network library,
# say) name it under SHARED_HEADERS and themselves under SHARED_HEADER_SOURCES:
# they compile with a precompiled header of their own holding just those
# headers (in place of the library's), as objects of the library.
function(torvane_library name)
  cmake_parse_arguments(ARG "" ""
    "DEPS;DEFINITIONS;UNITY_GROUPS;SHARED_HEADERS;SHARED_HEADER_SOURCES" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "torvane_library(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    message(FATAL_ERROR "src/${name} has no sources: a folder gets its library with its first module")
  endif()
  set(_own)
  foreach(_name ${ARG_SHARED_HEADER_SOURCES})
    set(_src ${CMAKE_CURRENT_SOURCE_DIR}/${_name}.cpp)
    if(NOT _src IN_LIST _srcs)
      message(FATAL_ERROR "torvane_library(${name}): SHARED_HEADER_SOURCES names ${_name}, which is no source of it")
    endif()
    list(REMOVE_ITEM _srcs ${_src})
    list(APPEND _own ${_src})
  endforeach()
  add_library(torvane_${name} STATIC ${_srcs})
  target_include_directories(torvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(torvane_${name} PUBLIC ${ARG_DEPS})
  target_compile_definitions(torvane_${name} PUBLIC ${ARG_DEFINITIONS})
  torvane_use_library_pch(torvane_${name})
  torvane_unity_groups(torvane_${name} ${CMAKE_CURRENT_SOURCE_DIR} "" ${ARG_UNITY_GROUPS})
  if(_own)
    add_library(torvane_${name}_shared_header OBJECT ${_own})
    target_include_directories(torvane_${name}_shared_header PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(torvane_${name}_shared_header PRIVATE ${ARG_DEPS})
    target_compile_definitions(torvane_${name}_shared_header PRIVATE ${ARG_DEFINITIONS})
    target_precompile_headers(torvane_${name}_shared_header PRIVATE ${ARG_SHARED_HEADERS})
    target_sources(torvane_${name} PRIVATE $<TARGET_OBJECTS:torvane_${name}_shared_header>)
  endif()
endfunction()

# The tests/<folder>/test_*.cpp of a folder build into one executable,
# <folder>_tests. Sources named together in one UNITY_GROUPS entry (a string
# of names: the file names without "test_" and ".cpp") compile as one unit:
# one parse of the shared headers and one instantiation of the common
# templates per group instead of per source. The sources of one group must not
# define the same name in their anonymous namespaces; a source in no group
# (a new one, say) compiles on its own. A test that needs a build setting of
# its own (a fixture, a definition, a dependency) is named under ALONE and
# becomes its own executable, <folder>_test_<name>, as before. Each discovered
# test carries the folder's name and LABELS as labels (plus any
# torvane_test_labels adds to its executable).
function(torvane_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS;ALONE;UNITY_GROUPS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "torvane_tests(${folder}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  set(_shared)
  set(_alone_targets)
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    string(REGEX REPLACE "^test_" "" _short ${_n})
    if(_short IN_LIST ARG_ALONE)
      set(_target ${folder}_${_n})
      add_executable(${_target} ${_t})
      list(APPEND _alone_targets ${_target})
    else()
      list(APPEND _shared ${_t})
      set_property(GLOBAL APPEND PROPERTY TORVANE_SHARED_TESTS ${folder}_${_n})
    endif()
  endforeach()
  foreach(_name ${ARG_ALONE})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/test_${_name}.cpp)
      message(FATAL_ERROR "torvane_tests(${folder}): ALONE names ${_name}, which has no test_${_name}.cpp")
    endif()
  endforeach()
  set(_targets ${_alone_targets})
  if(_shared)
    add_executable(${folder}_tests ${_shared})
    torvane_unity_groups(${folder}_tests ${CMAKE_CURRENT_SOURCE_DIR} test_ ${ARG_UNITY_GROUPS})
    list(APPEND _targets ${folder}_tests)
  endif()
  foreach(_target ${_targets})
    target_link_libraries(${_target} PRIVATE torvane_${folder} torvane_testkit ${ARG_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${_target} PRIVATE
      TORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      TORVANE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
    target_precompile_headers(${_target} REUSE_FROM torvane_test_pch)
    set_property(TARGET ${_target} PROPERTY TORVANE_TEST_LABELS ${folder} ${ARG_LABELS})
    gtest_discover_tests(${_target} DISCOVERY_TIMEOUT 60 TEST_LIST ${_target}_TESTS)
    # A label list passed through gtest_discover_tests' PROPERTIES loses its
    # separator, so the labels are set by a file that ctest includes after the
    # discovered list. It is written at generation time, when every
    # torvane_test_labels call has been made.
    set(_inc ${CMAKE_CURRENT_BINARY_DIR}/${_target}_labels.cmake)
    file(GENERATE OUTPUT ${_inc} CONTENT
"foreach(_t IN LISTS ${_target}_TESTS)
  set_tests_properties(\"\${_t}\" PROPERTIES LABELS \"$<TARGET_PROPERTY:${_target},TORVANE_TEST_LABELS>\")
endforeach()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_inc})
  endforeach()
endfunction()

# Stops a build file from giving a test in <folder>_tests a setting of its
# own: that test must be listed under ALONE in its folder's torvane_tests.
function(torvane_check_alone target caller)
  get_property(_shared GLOBAL PROPERTY TORVANE_SHARED_TESTS)
  if(target IN_LIST _shared)
    message(FATAL_ERROR "${caller}(${target}): that test builds into its folder's shared "
                        "executable; name it under ALONE in its torvane_tests call")
  endif()
endfunction()

# torvane_test_labels(<test target> <label>...): more labels for the tests of
# one executable made by torvane_tests (a target that does not exist is
# skipped).
function(torvane_test_labels target)
  torvane_check_alone(${target} torvane_test_labels)
  if(TARGET ${target})
    set_property(TARGET ${target} APPEND PROPERTY TORVANE_TEST_LABELS ${ARGN})
  endif()
endfunction()
