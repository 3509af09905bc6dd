# Shared by the test scripts that run pinned npm packages (the block editor
# check, the Worker check): copies the given files from SOURCE_DIR into
# npm_dir and runs `npm ci` there when node_modules is missing or the lock file
# changed since the last install. Expects NPM and SOURCE_DIR to be set.
function(torvane_npm_install npm_dir)
  file(MAKE_DIRECTORY "${npm_dir}")
  foreach(f package.json package-lock.json ${ARGN})
    file(COPY_FILE "${SOURCE_DIR}/${f}" "${npm_dir}/${f}" ONLY_IF_DIFFERENT)
  endforeach()

  set(stamp "${npm_dir}/node_modules/.torvane-lock-stamp")
  file(SHA256 "${SOURCE_DIR}/package-lock.json" want)
  if(EXISTS "${stamp}")
    file(READ "${stamp}" have)
    if(want STREQUAL have)
      return()
    endif()
  endif()
  message(STATUS "npm ci in ${npm_dir}")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY "${npm_dir}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${rc})")
  endif()
  file(WRITE "${stamp}" "${want}")
endfunction()
