# What the Windows cross build takes in place of the build machine's packages: the header-only
# libraries from the build machine's own include folder, and GoogleTest built from Debian's
# source package. Only their own folders are exposed, never the whole of /usr/include.

# Windows 10 and later; no min/max macros and no rarely used parts of windows.h anywhere.
add_compile_definitions(_WIN32_WINNT=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)

set(quillet_host_include ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${quillet_host_include})

# quillet_host_headers(TARGET folder...): an imported header-only target over /usr/include/<folder>.
function(quillet_host_headers target)
  foreach(folder ${ARGN})
    if(NOT EXISTS /usr/include/${folder})
      message(FATAL_ERROR "/usr/include/${folder} is missing (scripts/bootstrap installs it)")
    endif()
    if(NOT EXISTS ${quillet_host_include}/${folder})
      file(CREATE_LINK /usr/include/${folder} ${quillet_host_include}/${folder} SYMBOLIC)
    endif()
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${quillet_host_include})
endfunction()

quillet_host_headers(tl::expected tl)
quillet_host_headers(Boost::headers boost)
quillet_host_headers(nlohmann_json::nlohmann_json nlohmann)
# Asio's sockets.
set_property(TARGET Boost::headers PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 mswsock)

set(quillet_googletest_source /usr/src/googletest)
if(NOT EXISTS ${quillet_googletest_source}/CMakeLists.txt)
  message(FATAL_ERROR "${quillet_googletest_source} is missing (scripts/bootstrap installs googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${quillet_googletest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# The tests run under Wine, in a prefix of their own under the build folder. A fixture makes or
# updates the prefix before the first test and waits for its Wine server to end, so that the
# tests find a prefix that is whole and none of them makes it; after the last test it stops
# whatever is left.
find_program(QUILLET_WINESERVER NAMES wineserver)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR OR NOT QUILLET_WINESERVER)
  message(WARNING "wine is missing (scripts/bootstrap installs it): the tests are built, not registered")
else()
  set(quillet_wine_environment WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all
                               "WINEDLLOVERRIDES=mscoree,mshtml=")
  add_test(NAME wine_start
           COMMAND sh -c "'${CMAKE_CROSSCOMPILING_EMULATOR}' wineboot --init && '${QUILLET_WINESERVER}' -w")
  # A server that has already ended is no failure.
  add_test(NAME wine_stop COMMAND sh -c "'${QUILLET_WINESERVER}' -k || true")
  set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
  set_property(TEST wine_start wine_stop PROPERTY ENVIRONMENT ${quillet_wine_environment})

  # One test per binary, run under the emulator (add_test puts it in front of a target's file).
  function(quillet_emulated_test name)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED wine)
    set_property(TEST ${name} PROPERTY ENVIRONMENT ${quillet_wine_environment})
  endfunction()
endif()
