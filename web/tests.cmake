# The page suites, run from CTest so the whole run's closing line counts them:
#   web_unit  - the rules of the shared page modules in jsdom (Vitest);
#   web_pages.<file> - the built pages in Debian's Chromium under the release policy (Vitest + playwright-core),
#               one test per file of tests/e2e; web/dist is brought up to date first (web_pages_dist, or the
#               suite's own set-up when the build does not run npm);
#   web_contract - the pages' command module against the native command table and real native replies,
#               which tests/contract/command_table.cpp prints;
#   web_lint  - eslint over the pages and their tests (eslint.config.js).
if(NOT TARNWICK_NPM)
  find_program(TARNWICK_NPM npm)
endif()
if(TARNWICK_NPM AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/package-lock.json)
  add_test(NAME web_unit COMMAND ${TARNWICK_NPM} --prefix ${CMAKE_CURRENT_SOURCE_DIR} run test:unit)
  set_tests_properties(web_unit PROPERTIES LABELS web TIMEOUT 300 COST 20)
  # COST orders a fresh build folder's first run (CTest learns the real times afterwards): the longest first,
  # after the desktop tests (tests/CMakeLists.txt).
  # The browser suite runs as one test per file (web_pages.<file>), so its files run side by side with the
  # other tiers instead of one after another. Each file starts a headless Chromium of its own; one file at a
  # time (the lock), each counted as one of CTest's -j. Counted as two, a file could only start once nothing
  # else ran, which on two cores left every file to the end of the run, one after another, with the cores
  # half idle. Their cost starts them after the new user's walk-throughs and before the tests that read the
  # web views' frames (tests/desktop_sessions.cmake), so each runs beside one desktop session.
  file(GLOB page_suites CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/*.test.ts)
  foreach(suite ${page_suites})
    get_filename_component(file ${suite} NAME)
    string(REGEX REPLACE "\\.test\\.ts$" "" name ${file})
    add_test(NAME web_pages.${name}
      COMMAND ${TARNWICK_NPM} --prefix ${CMAKE_CURRENT_SOURCE_DIR} run test:e2e -- tests/e2e/${file})
    set_tests_properties(web_pages.${name} PROPERTIES LABELS web TIMEOUT 600 RESOURCE_LOCK web_browser COST 95)
    if(pages_built_by_npm)
      # Every file would bring a stale web/dist up to date on its own, all at once in the same folder: the
      # build does it first, once.
      set_tests_properties(web_pages.${name} PROPERTIES FIXTURES_REQUIRED web_dist)
    endif()
  endforeach()
  if(pages_built_by_npm)
    add_test(NAME web_pages_dist COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target tarnwick_builtin_pages)
    set_tests_properties(web_pages_dist PROPERTIES LABELS web TIMEOUT 300 FIXTURES_SETUP web_dist COST 100)
  endif()
  # tests/CMakeLists.txt defines the program; this file, like it, is read only when the tests are built.
  add_test(NAME web_contract COMMAND ${CMAKE_COMMAND} -E env TARNWICK_COMMAND_TABLE=$<TARGET_FILE:tarnwick_command_table>
    ${TARNWICK_NPM} --prefix ${CMAKE_CURRENT_SOURCE_DIR} run test:contract)
  set_tests_properties(web_contract PROPERTIES LABELS web TIMEOUT 120 COST 10)
  add_test(NAME web_lint COMMAND ${TARNWICK_NPM} --prefix ${CMAKE_CURRENT_SOURCE_DIR} run lint)
  set_tests_properties(web_lint PROPERTIES LABELS web TIMEOUT 300 COST 30)
else()
  message(STATUS "npm or web/package-lock.json missing: the page suites are not registered")
endif()
