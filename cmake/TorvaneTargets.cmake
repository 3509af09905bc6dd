# One static library per source folder; sources are picked up from the folder,
# so adding a module never means editing a build file. DEPS names exactly the
# project libraries (torvane_<folder>) and packages the folder's sources
# include; tools/check_layers.py checks the project libraries.
function(torvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "torvane_library(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    message(FATAL_ERROR "src/${name} has no sources: a folder gets its library with its first module")
  endif()
  add_library(torvane_${name} STATIC ${_srcs})
  target_include_directories(torvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(torvane_${name} PUBLIC ${ARG_DEPS})
  # Most sources include the JSON library and the same standard headers; a
  # precompiled header per library parses them once instead of per source.
  target_precompile_headers(torvane_${name} PRIVATE
    <algorithm> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional> <stdexcept>
    <string> <string_view> <utility> <vector>
    ${PROJECT_SOURCE_DIR}/src/support/errors.h ${PROJECT_SOURCE_DIR}/src/support/json_io.h)
endfunction()

# Every tests/<folder>/test_*.cpp becomes its own executable, so one broken
# test file never stops the others from building. Each discovered test carries
# the folder's name and LABELS as labels (plus any torvane_test_labels adds).
function(torvane_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "torvane_tests(${folder}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    set(_target ${folder}_${_n})
    add_executable(${_target} ${_t})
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

# torvane_test_labels(<test target> <label>...): more labels for the tests of
# one target made by torvane_tests (a target that does not exist is skipped).
function(torvane_test_labels target)
  if(TARGET ${target})
    set_property(TARGET ${target} APPEND PROPERTY TORVANE_TEST_LABELS ${ARGN})
  endif()
endfunction()
