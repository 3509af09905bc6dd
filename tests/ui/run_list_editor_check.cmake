# Opens the list articles that the list batch tests published (their stored
# block markup, one file per post in POSTS_DIR) with the block editor's own
# code, as the block editor check does for the fixture posts, then removes them.
foreach(var NODE NPM SOURCE_DIR NPM_DIR POSTS_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_list_editor_check.cmake: ${var} is not set")
  endif()
endforeach()

file(GLOB posts "${POSTS_DIR}/*.html")
if(NOT posts)
  # The batch tests skip without the test WordPress, and then publish nothing.
  message(STATUS "no published list article in ${POSTS_DIR}: nothing to check")
  return()
endif()
include("${SOURCE_DIR}/../../testkit/npm_install.cmake")
torvane_npm_install("${NPM_DIR}" check.js)
execute_process(COMMAND "${NODE}" check.js ${posts}
                WORKING_DIRECTORY "${NPM_DIR}"
                RESULT_VARIABLE rc)
file(REMOVE_RECURSE "${POSTS_DIR}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the block editor would not open a published list article as written")
endif()
