# Shared helpers for the project's targets.

# Warnings as errors on our own code only.
function(quillet_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 reports Asio's awaitable frames, which pair their own operator new and delete.
    target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
    # g++ 12 at -O3 reports std::string concatenation as overlapping copies.
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(WIN32)
    # Every file of ours is compiled after windows.h, so that no name of ours can meet one of its
    # macros (ERROR, DELETE, IN, OUT ...) only once some later include brings it in.
    target_compile_options(${target} PRIVATE -include windows.h)
  endif()
endfunction()

# Unity build: a target's sources are compiled a few at a time as one file, so the headers they
# share (Asio, Beast, GoogleTest, the standard library) are parsed and instantiated once per batch
# rather than once per file. A file that must stay apart sets SKIP_UNITY_BUILD_INCLUSION; a target
# whose files are each heavy sets a smaller UNITY_BUILD_BATCH_SIZE after this, so that its batches
# still spread over the cores.
function(quillet_unity target)
  if(QUILLET_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${QUILLET_UNITY_BATCH_SIZE})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # g++ takes every source a batch includes for a header, and so reports what a source keeps
      # to itself (its anonymous namespace, the lambdas of its coroutines) as a header's leak.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# quillet_library(NAME [SOURCES...] [DEPS ...]): a static library with include/ as its public
# headers (an interface library when it has no sources). DEPS are the libraries its sources and
# headers include; scripts/check-modules holds them equal.
function(quillet_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    if(ARG_DEPS)
      target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  quillet_warnings(${name})
  quillet_unity(${name})
endfunction()

# Test code (test binaries and the libraries only tests link) is built at -O1 in the optimized
# builds: the code under test keeps its own optimization, and test files, heavy with GoogleTest's
# macros, compile in about a third less time than at -O2 or -O3.
function(quillet_test_code target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
  if(WIN32)
    # GoogleTest is built here, not found in the system's include folder.
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock)
  endif()
endfunction()

# One precompiled header for every test executable: GoogleTest, Asio, tl::expected and the
# standard library are most of what a test file parses. An executable of its own builds it, so that
# its code generation (-fPIE) and flags are the tests'. g++ only: the Windows build starts every file
# with windows.h, and the fuzz build has no tests.
function(quillet_test_headers target)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR WIN32 OR QUILLET_FUZZ)
    return()
  endif()
  if(NOT TARGET quillet_test_headers)
    add_executable(quillet_test_headers ${PROJECT_SOURCE_DIR}/tests/support/test_headers.cpp)
    target_link_libraries(quillet_test_headers PRIVATE base tl::expected GTest::gtest GTest::gmock GTest::gtest_main)
    quillet_warnings(quillet_test_headers)
    quillet_test_code(quillet_test_headers)
    target_precompile_headers(quillet_test_headers PRIVATE
      <gtest/gtest.h> <gmock/gmock.h> <tl/expected.hpp> <base/asio.hpp>
      <algorithm> <atomic> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
      <optional> <string> <string_view> <thread> <unordered_map> <variant> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM quillet_test_headers)
  # g++ takes the header only where the macros it was built with are defined alike; Boost's only
  # one matters to MSVC alone.
  target_compile_definitions(${target} PRIVATE BOOST_ALL_NO_LIB)
  # With the standard library read from the precompiled header, g++ 12 no longer treats the
  # std::string copies it inlines as system code and gives its known false reports of them.
  target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
                         -Wno-stringop-overread)
endfunction()

# quillet_test(NAME SOURCES... DEPS ...): one GoogleTest executable registered with ctest.
function(quillet_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(QUILLET_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} test_support platform_test_main GTest::gtest GTest::gmock)
  quillet_warnings(${name})
  quillet_test_code(${name})
  quillet_test_headers(${name})
  quillet_unity(${name})
  if(CMAKE_CROSSCOMPILING)
    # One emulator start per binary rather than per case (Wine takes about a second to start),
    # registered once the build knows the binary is built (quillet_windows_finish).
    set_property(GLOBAL APPEND PROPERTY QUILLET_WINDOWS_TESTS ${name})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()
endfunction()

# quillet_page_e2e(NAME SCRIPT file TIMEOUT seconds ARGS... [ENVIRONMENT var=value...]): a Node
# end-to-end script of web/e2e run from web/ with ARGS; skipped (77) without node. Linux only:
# the scripts start the programs as Linux processes.
function(quillet_page_e2e name)
  cmake_parse_arguments(ARG "" "SCRIPT;TIMEOUT" "ARGS;ENVIRONMENT" ${ARGN})
  if(QUILLET_FUZZ OR WIN32)
    return()
  endif()
  add_test(NAME ${name}
           COMMAND sh -c "command -v node >/dev/null 2>&1 || { echo 'skipped: node not found'; exit 77; }; exec node \"$0\" \"$@\""
                   e2e/${ARG_SCRIPT} ${ARG_ARGS}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/web)
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${ARG_TIMEOUT})
  if(ARG_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()

# quillet_fuzz_target(NAME [SEEDS dir] [ARGS libFuzzer flags...]): marks an executable as a
# libFuzzer target. scripts/fuzz builds the target `fuzz_all` and runs every listed target for a
# bounded time.
function(quillet_fuzz_target name)
  cmake_parse_arguments(ARG "" "SEEDS" "ARGS" ${ARGN})
  list(JOIN ARG_ARGS " " flags)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  quillet_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY QUILLET_FUZZ_TARGETS "${name}")
  set_property(GLOBAL APPEND PROPERTY QUILLET_FUZZ_LINES "${name}|$<TARGET_FILE:${name}>|${ARG_SEEDS}|${flags}")
endfunction()

# Writes build/<preset>/fuzz-targets.txt ("name|binary|seeds|flags" per line) and the `fuzz_all` target.
function(quillet_finish_fuzz_targets)
  get_property(targets GLOBAL PROPERTY QUILLET_FUZZ_TARGETS)
  get_property(lines GLOBAL PROPERTY QUILLET_FUZZ_LINES)
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets.txt CONTENT "${content}\n")
  add_custom_target(fuzz_all)
  if(targets)
    add_dependencies(fuzz_all ${targets})
  endif()
endfunction()

# quillet_icu_tables(PROGRAM name SOURCE file OUTPUT file COMMENT text): the host program
# `name`, built from `file` against the build machine's ICU (by the host compiler when cross
# compiling, ICU being absent for the target), writes OUTPUT at build time.
function(quillet_icu_tables)
  cmake_parse_arguments(arg "" "PROGRAM;SOURCE;OUTPUT;COMMENT" "" ${ARGN})
  if(CMAKE_CROSSCOMPILING)
    find_program(QUILLET_HOST_CXX NAMES c++ g++ REQUIRED)
    find_program(QUILLET_HOST_PKG_CONFIG NAMES pkg-config REQUIRED)
    execute_process(COMMAND env -u PKG_CONFIG_LIBDIR -u PKG_CONFIG_PATH -u PKG_CONFIG_SYSROOT_DIR
                            ${QUILLET_HOST_PKG_CONFIG} --cflags --libs icu-uc
                    OUTPUT_VARIABLE host_icu_flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(host_icu_flags UNIX_COMMAND "${host_icu_flags}")
    set(generator ${CMAKE_CURRENT_BINARY_DIR}/${arg_PROGRAM})
    add_custom_command(OUTPUT ${generator}
      COMMAND ${QUILLET_HOST_CXX} -std=c++20 -O1 ${arg_SOURCE} -o ${generator} ${host_icu_flags}
      DEPENDS ${arg_SOURCE}
      COMMENT "Building the host program ${arg_PROGRAM}")
  else()
    find_package(ICU REQUIRED COMPONENTS uc)
    add_executable(${arg_PROGRAM} ${arg_SOURCE})
    target_link_libraries(${arg_PROGRAM} PRIVATE ICU::uc)
    set(generator ${arg_PROGRAM})
  endif()
  add_custom_command(OUTPUT ${arg_OUTPUT}
    COMMAND ${generator} ${arg_OUTPUT}
    DEPENDS ${generator}
    COMMENT "${arg_COMMENT}")
endfunction()
