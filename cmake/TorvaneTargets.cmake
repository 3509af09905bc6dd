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
endfunction()

# Every tests/<folder>/test_*.cpp becomes its own executable, so one broken
# test file never stops the others from building.
function(torvane_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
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
    # A list value would be split into separate arguments here, so the
    # labels are joined with an escaped separator.
    set(_labels ${folder} ${ARG_LABELS})
    string(REPLACE ";" "\\;" _labels "${_labels}")
    gtest_discover_tests(${_target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${_labels}")
  endforeach()
endfunction()
