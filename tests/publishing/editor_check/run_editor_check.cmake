# Runs the block editor check: installs the pinned npm packages into the build
# folder when they are missing or the lock file changed, writes the fixture
# posts and opens them with check.js, then makes sure that known-bad posts fail.
foreach(var NODE NPM SOURCE_DIR DATA_DIR WORK_DIR FIXTURES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_editor_check.cmake: ${var} is not set")
  endif()
endforeach()

set(npm_dir "${WORK_DIR}/npm")
file(MAKE_DIRECTORY "${npm_dir}")
foreach(f package.json package-lock.json check.js)
  file(COPY_FILE "${SOURCE_DIR}/${f}" "${npm_dir}/${f}" ONLY_IF_DIFFERENT)
endforeach()

set(stamp "${npm_dir}/node_modules/.torvane-lock-stamp")
set(need_install TRUE)
if(EXISTS "${stamp}")
  file(SHA256 "${SOURCE_DIR}/package-lock.json" want)
  file(READ "${stamp}" have)
  if(want STREQUAL have)
    set(need_install FALSE)
  endif()
endif()
if(need_install)
  message(STATUS "npm ci in ${npm_dir}")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY "${npm_dir}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${rc})")
  endif()
  file(SHA256 "${SOURCE_DIR}/package-lock.json" want)
  file(WRITE "${stamp}" "${want}")
endif()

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
