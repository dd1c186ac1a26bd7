# The page suites, run from CTest so the whole run's closing line counts them:
#   web_unit  - the rules of the shared page modules in jsdom (Vitest);
#   web_pages - the built pages in Debian's Chromium under the release policy (Vitest + playwright-core);
#               it builds web/dist first when the pages are newer than it;
#   web_contract - the pages' command module against the native command table and real native replies,
#               which tests/contract/command_table.cpp prints;
#   web_lint  - eslint over the pages and their tests (eslint.config.js).
if(NOT TARNWICK_NPM)
  find_program(TARNWICK_NPM npm)
endif()
if(TARNWICK_NPM AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/package-lock.json)
  add_test(NAME web_unit COMMAND ${TARNWICK_NPM} --prefix ${CMAKE_CURRENT_SOURCE_DIR} run test:unit)
  add_test(NAME web_pages COMMAND ${TARNWICK_NPM} --prefix ${CMAKE_CURRENT_SOURCE_DIR} run test:e2e)
  set_tests_properties(web_unit PROPERTIES LABELS web TIMEOUT 300 PROCESSORS 2)
  # One headless Chromium at a time (the suite runs its files in turn) takes about two cores; CTest counts
  # them against -j, so the suite runs beside the other tiers without starving them.
  set_tests_properties(web_pages PROPERTIES LABELS web TIMEOUT 600 PROCESSORS 2)
  # tests/CMakeLists.txt defines the program; this file, like it, is read only when the tests are built.
  add_test(NAME web_contract COMMAND ${CMAKE_COMMAND} -E env TARNWICK_COMMAND_TABLE=$<TARGET_FILE:tarnwick_command_table>
    ${TARNWICK_NPM} --prefix ${CMAKE_CURRENT_SOURCE_DIR} run test:contract)
  set_tests_properties(web_contract PROPERTIES LABELS web TIMEOUT 120)
  add_test(NAME web_lint COMMAND ${TARNWICK_NPM} --prefix ${CMAKE_CURRENT_SOURCE_DIR} run lint)
  set_tests_properties(web_lint PROPERTIES LABELS web TIMEOUT 300)
else()
  message(STATUS "npm or web/package-lock.json missing: the page suites are not registered")
endif()
