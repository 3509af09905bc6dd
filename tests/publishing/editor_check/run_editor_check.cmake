# Runs the block editor check: installs the pinned npm packages into the build
# folder when they are missing or the lock file changed, writes the fixture
# posts and opens them with check.js, then makes sure that known-bad posts fail.
foreach(var NODE NPM SOURCE_DIR DATA_DIR WORK_DIR FIXTURES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_editor_check.cmake: ${var} is not set")
  endif()
endforeach()

set(npm_dir "${WORK_DIR}/npm")
include("${CMAKE_CURRENT_LIST_DIR}/../../testkit/npm_install.cmake")
torvane_npm_install("${npm_dir}" check.js)

set(fixture_dir "${WORK_DIR}/fixtures")
file(REMOVE_RECURSE "${fixture_dir}")
execute_process(COMMAND "${FIXTURES}" "${DATA_DIR}" "${fixture_dir}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "writing the fixture posts failed (${rc})")
endif()

execute_process(COMMAND "${NODE}" check.js "${fixture_dir}"
                WORKING_DIRECTORY "${npm_dir}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the block editor check found blocks that do not open as written")
endif()

# The check itself must see every kind of fault: each of these posts must fail.
execute_process(COMMAND "${NODE}" check.js --must-fail "${DATA_DIR}/must_fail"
                WORKING_DIRECTORY "${npm_dir}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the block editor check let a known-bad post through")
endif()
