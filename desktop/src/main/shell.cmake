# The application shell (included from desktop/CMakeLists.txt after src/main): start-up, setup,
# the window opener, window events and the shell commands, with the least forms of the
# neighbouring services they call, and the `quillet` program.
set(shell_dir ${CMAKE_CURRENT_LIST_DIR})

# What the command table's shell bodies call: no start-up, no router.
add_library(desktop_shell STATIC
  ${shell_dir}/services/clipboard_history.cpp
  ${shell_dir}/services/island.cpp
  ${shell_dir}/services/search_preview.cpp
  ${shell_dir}/services/system_entry.cpp
  ${shell_dir}/shell_commands.cpp
  ${shell_dir}/shell_mode.cpp
  ${shell_dir}/window_events.cpp
  ${shell_dir}/window_opener.cpp)
target_link_libraries(desktop_shell PUBLIC desktop_core desktop_updates platform_fonts)
quillet_warnings(desktop_shell)
target_link_libraries(desktop_commands PUBLIC desktop_shell)

# Start-up and setup over everything else.
add_library(desktop_program STATIC
  ${shell_dir}/setup.cpp
  ${shell_dir}/single_instance.cpp
  ${shell_dir}/startup.cpp
  ${shell_dir}/termination.cpp
  ${shell_dir}/web_views.cpp)
target_link_libraries(desktop_program PUBLIC desktop_commands desktop_shell agent_host context framework_web)
quillet_warnings(desktop_program)

add_executable(quillet ${shell_dir}/main.cpp)
target_link_libraries(quillet PRIVATE desktop_program)
quillet_warnings(quillet)

quillet_test(shell_test
  SOURCES
    ${shell_dir}/shell_commands_test.cpp
    ${shell_dir}/setup_test.cpp
    ${shell_dir}/shell_test_support.cpp
    ${shell_dir}/single_instance_test.cpp
    ${shell_dir}/startup_test.cpp
    ${shell_dir}/window_events_test.cpp
    ${shell_dir}/window_opener_test.cpp
    ${PROJECT_SOURCE_DIR}/desktop/src/storage/page_test_support.cpp
    ${PROJECT_SOURCE_DIR}/desktop/src/storage/test_fixtures.cpp
  DEPS desktop_program)

# The program itself, started as a user would.
quillet_test(quillet_e2e_test
  SOURCES
    ${shell_dir}/quillet_e2e_test.cpp
    ${PROJECT_SOURCE_DIR}/desktop/src/storage/test_fixtures.cpp
  DEPS desktop_core test_support)
if(TARGET quillet_e2e_test)
  target_compile_definitions(quillet_e2e_test PRIVATE QUILLET_BINARY="$<TARGET_FILE:quillet>")
  add_dependencies(quillet_e2e_test quillet)
endif()

# The agent commands through the router, and live requests over the pipe with a page that
# answers through it.
if(TARGET agent_host_testing)
  quillet_test(agent_commands_test
    SOURCES
      ${shell_dir}/agent_commands_test.cpp
      ${shell_dir}/router_harness.cpp
      ${PROJECT_SOURCE_DIR}/desktop/src/storage/page_test_support.cpp
      ${PROJECT_SOURCE_DIR}/desktop/src/storage/test_fixtures.cpp
    DEPS desktop_program agent_host_testing)
endif()

# Window openers while an update installation is being prepared, through the router and setup.
quillet_test(update_pending_test
  SOURCES
    ${shell_dir}/update_pending_test.cpp
    ${shell_dir}/router_harness.cpp
    ${shell_dir}/shell_test_support.cpp
    ${PROJECT_SOURCE_DIR}/desktop/src/storage/page_test_support.cpp
    ${PROJECT_SOURCE_DIR}/desktop/src/storage/test_fixtures.cpp
  DEPS desktop_program)

# The program in headless Chromium, driven through its own pages (web/e2e/shell.e2e.mjs);
# skipped (77) without node, playwright-core or a browser.
if(NOT QUILLET_FUZZ)
  add_test(NAME quillet_shell_e2e
           COMMAND sh -c "command -v node >/dev/null 2>&1 || { echo 'skipped: node not found'; exit 77; }; exec node e2e/shell.e2e.mjs \"$0\""
                   $<TARGET_FILE:quillet>
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/web)
  set_tests_properties(quillet_shell_e2e PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
