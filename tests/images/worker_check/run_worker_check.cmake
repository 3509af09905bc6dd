# Runs the Worker check: installs the pinned npm packages into the build
# folder when they are missing or the lock file changed, then runs check.mjs
# on the Worker script.
foreach(var NODE NPM SOURCE_DIR WORKER WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_worker_check.cmake: ${var} is not set")
  endif()
endforeach()

set(npm_dir "${WORK_DIR}/npm")
file(MAKE_DIRECTORY "${npm_dir}")
foreach(f package.json package-lock.json check.mjs)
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

execute_process(COMMAND "${NODE}" check.mjs "${WORKER}"
                WORKING_DIRECTORY "${npm_dir}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the Worker check failed")
endif()
