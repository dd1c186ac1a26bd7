# Runs the page build in WEB_DIR: `npm ci` when node_modules is missing or older than the lock file, then
# `npm run build`, which writes WEB_DIR/dist. VERSION reaches the build as TARNWICK_VERSION.
#   cmake -DNPM=… -DWEB_DIR=… -DVERSION=… -P build_web.cmake
set(installed ${WEB_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${installed} OR ${WEB_DIR}/package-lock.json IS_NEWER_THAN ${installed})
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
  endif()
endif()
set(ENV{TARNWICK_VERSION} ${VERSION})
execute_process(COMMAND ${NPM} run build WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the page build (npm run build) failed in ${WEB_DIR}")
endif()
