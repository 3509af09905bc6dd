# Opens the post that the Generate-to-WordPress test stored with the block
# editor check (tests/publishing/editor_check/check.js); skipped when that
# test did not write one (no display or no test WordPress).
foreach(var NODE NPM SOURCE_DIR NPM_DIR POST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_post_editor_check.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${POST}")
  message("SKIPPED: no post was written by the Generate-to-WordPress test")
  return()
endif()
include("${SOURCE_DIR}/../../testkit/npm_install.cmake")
torvane_npm_install("${NPM_DIR}" check.js)
execute_process(COMMAND "${NODE}" check.js "${POST}"
                WORKING_DIRECTORY "${NPM_DIR}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the block editor does not open the published article's blocks as written")
endif()
