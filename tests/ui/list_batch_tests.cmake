# The whole list batch from the window against the test WordPress (fixture
# "wordpress").
target_include_directories(ui_test_list_batch_window PRIVATE ${PROJECT_SOURCE_DIR}/tests/publishing)
torvane_requires_wordpress(ui_test_list_batch_window)

# Every list article this test and the engine's (tests/runs) publish is
# written to one folder (TORVANE_LIST_POSTS_DIR); the block editor check then
# opens them all (needs node and npm, as the block editor check of the fixture
# posts does).
foreach(_target ui_test_list_batch_window)
  target_compile_definitions(${_target} PRIVATE TORVANE_LIST_POSTS_DIR="${TORVANE_LIST_POSTS_DIR}")
  set(_inc ${CMAKE_CURRENT_BINARY_DIR}/${_target}_posts.cmake)
  file(WRITE ${_inc}
"foreach(_t IN LISTS ${_target}_TESTS)
  set_tests_properties(\"\${_t}\" PROPERTIES FIXTURES_SETUP list_batch_posts)
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_inc})
endforeach()
if(TORVANE_NODE AND TORVANE_NPM)
  add_test(NAME ui_list_batch_editor_check
           COMMAND ${CMAKE_COMMAND}
                   -DNODE=${TORVANE_NODE}
                   -DNPM=${TORVANE_NPM}
                   -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/tests/publishing/editor_check
                   -DNPM_DIR=${CMAKE_BINARY_DIR}/tests/publishing/editor_check/npm
                   -DPOSTS_DIR=${TORVANE_LIST_POSTS_DIR}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/run_list_editor_check.cmake)
  set_tests_properties(ui_list_batch_editor_check PROPERTIES
                       FIXTURES_REQUIRED list_batch_posts
                       LABELS "ui;gui;integration"
                       TIMEOUT 900
                       RESOURCE_LOCK publishing_editor_check_npm)
endif()
