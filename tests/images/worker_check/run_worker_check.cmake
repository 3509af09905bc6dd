# Runs the Worker check: installs the pinned npm packages into the build
# folder when they are missing or the lock file changed, then runs check.mjs
# on the Worker script.
foreach(var NODE NPM SOURCE_DIR WORKER WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_worker_check.cmake: ${var} is not set")
  endif()
endforeach()

set(npm_dir "${WORK_DIR}/npm")
include("${CMAKE_CURRENT_LIST_DIR}/../../testkit/npm_install.cmake")
torvane_npm_install("${npm_dir}" check.mjs)

execute_process(COMMAND "${NODE}" check.mjs "${WORKER}"
                WORKING_DIRECTORY "${npm_dir}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the Worker check failed")
endif()
