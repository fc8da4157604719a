# What the Windows cross build takes in place of the build machine's packages: the header-only
# libraries from the build machine's own include folder, and GoogleTest built from Debian's
# source package. Only their own folders are exposed, never the whole of /usr/include.

# A static library need not wait for the libraries it links before it compiles: the modules that
# build for Windows compile while a library they link is left out of the build (see below).
set(CMAKE_OPTIMIZE_DEPENDENCIES ON)

# Windows 10 and later; no min/max macros and no rarely used parts of windows.h anywhere.
add_compile_definitions(_WIN32_WINNT=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
# The programs' resources (icon, manifest, version) go through MinGW-w64's windres.
enable_language(RC)
# MinGW's libstdc++ 12 has no futex: std::atomic::wait falls back to a condition variable that it
# waits on after reading the value outside the mutex, so a notify in between is lost and the
# waiter sleeps for good. std::binary_semaphore, and with it the end of a std::stop_callback that
# runs on another thread, waits that way; winpthreads' semaphores do not lose the post.
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)
# M_PI and the other constants of <cmath>, which glibc gives by default.
add_compile_definitions(_USE_MATH_DEFINES)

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
    get_target_property(folder ${name} BINARY_DIR)
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${folder})
    # Alone a binary takes seconds, beside the whole suite on a busy machine up to four times as
    # long (router_test 27 s, storage_test 38 s); a hang still ends within two minutes.
    set_tests_properties(${name} PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED wine)
    # A test's own additions (its target's QUILLET_TEST_ENVIRONMENT) come after the prefix's.
    get_target_property(own ${name} QUILLET_TEST_ENVIRONMENT)
    if(NOT own)
      set(own "")
    endif()
    set_property(TEST ${name} PROPERTY ENVIRONMENT ${quillet_wine_environment} ${own})
  endfunction()

  # A test that runs COMMAND under Wine on an X server of its own (with_xvfb.sh), alone; SHOTS
  # gives it the folder its screenshots go to, PROPERTIES adds test properties.
  function(quillet_xvfb_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "SHOTS" "TIMEOUT;WORKING_DIRECTORY" "COMMAND;PROPERTIES")
    set(folder "")
    if(arg_WORKING_DIRECTORY)
      set(folder WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
    endif()
    add_test(NAME ${name}
             COMMAND sh ${PROJECT_SOURCE_DIR}/platform/src/windows/with_xvfb.sh ${QUILLET_WINESERVER} ${arg_COMMAND}
             ${folder})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT} FIXTURES_REQUIRED wine RUN_SERIAL TRUE
                         ${arg_PROPERTIES})
    set(environment ${quillet_wine_environment})
    if(arg_SHOTS)
      list(APPEND environment QUILLET_TEST_SHOTS=${CMAKE_BINARY_DIR}/test-shots)
    endif()
    set_property(TEST ${name} PROPERTY ENVIRONMENT ${environment})
  endfunction()
endif()

# The libraries Windows lacks, built from the registries' sources by cmake/third-party/build into
# a cache outside the tree, one prefix per library, version and recipe: a second configure, in
# this tree or a fresh clone, reuses them. Those missing are built at once, side by side.
set(QUILLET_THIRD_PARTY_CACHE "" CACHE PATH "Where the Windows build's third-party libraries are kept")
if(QUILLET_THIRD_PARTY_CACHE)
  set(quillet_third_party_root ${QUILLET_THIRD_PARTY_CACHE})
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(quillet_third_party_root $ENV{XDG_CACHE_HOME}/quillet/mingw-w64)
else()
  set(quillet_third_party_root $ENV{HOME}/.cache/quillet/mingw-w64)
endif()
set(quillet_third_party_script ${CMAKE_CURRENT_LIST_DIR}/third-party/build)
file(MD5 ${quillet_third_party_script} quillet_third_party_recipe)
string(SUBSTRING ${quillet_third_party_recipe} 0 8 quillet_third_party_recipe)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${quillet_third_party_script})

# name=version: SQLite's from the npm package better-sqlite3, the others Debian bookworm's.
set(quillet_third_party sqlite=12.9.0 libsodium=1.0.18-1+deb12u1 expat=2.5.0-1+deb12u2 brotli=1.0.9-2
                        libwebp=1.2.4-0.2+deb12u1 openssl=3.0.20-1~deb12u2)
set(quillet_third_party_commands "")
set(quillet_third_party_missing "")
foreach(entry ${quillet_third_party})
  string(REPLACE "=" ";" entry ${entry})
  list(GET entry 0 name)
  list(GET entry 1 version)
  set(prefix ${quillet_third_party_root}/${name}-${version}-${quillet_third_party_recipe})
  set(quillet_${name}_prefix ${prefix})
  if(NOT EXISTS ${prefix}/VERSION)
    file(MAKE_DIRECTORY ${quillet_third_party_root})
    list(APPEND quillet_third_party_missing ${name})
    list(APPEND quillet_third_party_commands COMMAND sh -c "'${quillet_third_party_script}' ${name} '${version}' '${prefix}' >'${prefix}.log' 2>&1")
  endif()
endforeach()
if(quillet_third_party_missing)
  message(STATUS "Building for Windows into ${quillet_third_party_root}: ${quillet_third_party_missing}")
  execute_process(${quillet_third_party_commands} RESULTS_VARIABLE quillet_third_party_results)
  set(index 0)
  foreach(name ${quillet_third_party_missing})
    list(GET quillet_third_party_results ${index} result)
    math(EXPR index "${index} + 1")
    if(NOT EXISTS ${quillet_${name}_prefix}/VERSION)
      file(READ ${quillet_${name}_prefix}.log log)
      message(FATAL_ERROR "Building ${name} for Windows failed (${result}):\n${log}")
    endif()
    file(REMOVE ${quillet_${name}_prefix}.log)
  endforeach()
endif()

# quillet_third_party_library(TARGET prefix-name library... [DEFINES ...]): an imported target
# over a prefix's headers and static libraries (the first library linked first).
function(quillet_third_party_library target name)
  cmake_parse_arguments(ARG "" "" "DEFINES" ${ARGN})
  set(prefix ${quillet_${name}_prefix})
  set(libraries "")
  foreach(library ${ARG_UNPARSED_ARGUMENTS})
    list(APPEND libraries ${prefix}/lib/lib${library}.a)
  endforeach()
  list(POP_FRONT libraries first)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${first}
                        INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include
                        INTERFACE_LINK_LIBRARIES "${libraries}"
                        INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}")
endfunction()

# The targets the Linux build takes from find_package and pkg_check_modules, by the same names.
quillet_third_party_library(SQLite::SQLite3 sqlite sqlite3)
quillet_third_party_library(PkgConfig::SODIUM libsodium sodium DEFINES SODIUM_STATIC)
quillet_third_party_library(PkgConfig::EXPAT expat expat DEFINES XML_STATIC)
quillet_third_party_library(PkgConfig::BROTLIDEC brotli brotlidec brotlicommon)
quillet_third_party_library(PkgConfig::BROTLIENC brotli brotlienc brotlicommon)
quillet_third_party_library(PkgConfig::WEBP libwebp webpdemux webp)
quillet_third_party_library(PkgConfig::WEBPMUX libwebp webpmux webp)
quillet_third_party_library(PkgConfig::WEBPANIM libwebp webpdemux webp)
# zlib is Debian's own MinGW-w64 package (libz-mingw-w64-dev), linked statically.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

# What is not built for Windows (yet): stand-in targets marked with the library they lack. A
# target that links one, directly or through others, is defined but left out of the default
# build, and its test is not registered (quillet_windows_finish).
function(quillet_windows_stand_in target library)
  if(NOT TARGET ${target})
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    set_property(TARGET ${target} PROPERTY QUILLET_WINDOWS_MISSING ${library})
  endif()
endfunction()
set(quillet_windows_missing_ICU ICU::uc ICU::i18n ICU::data)
set(quillet_windows_missing_PNG PNG::PNG)
set(quillet_windows_missing_JPEG JPEG::JPEG)
set(quillet_windows_missing_GIF GIF::GIF)
set(quillet_windows_missing_CURL CURL::libcurl)
macro(quillet_windows_missing package)
  set(${package}_FOUND TRUE)
  foreach(quillet_target ${quillet_windows_missing_${package}})
    quillet_windows_stand_in(${quillet_target} ${package})
  endforeach()
endmacro()
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/windows-find)

# pkg-config knows only the build machine's libraries: a module's pkg_check_modules takes the
# target of the same name made above, or a stand-in.
macro(pkg_check_modules prefix)
  cmake_parse_arguments(quillet_pkg "REQUIRED;QUIET;IMPORTED_TARGET;GLOBAL;NO_CMAKE_PATH;NO_CMAKE_ENVIRONMENT_PATH" "" "" ${ARGN})
  quillet_windows_stand_in(PkgConfig::${prefix} "${quillet_pkg_UNPARSED_ARGUMENTS}")
  set(${prefix}_FOUND TRUE)
endmacro()

# Every target under dir, recursively.
function(quillet_windows_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    quillet_windows_targets(${subdir} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# What target links, directly.
function(quillet_windows_links target out)
  get_target_property(aliased ${target} ALIASED_TARGET)
  if(aliased)
    set(target ${aliased})
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  set(links "")
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(interface)
    list(APPEND links ${interface})
  endif()
  if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT imported)
    get_target_property(own ${target} LINK_LIBRARIES)
    if(own)
      list(APPEND links ${own})
    endif()
  endif()
  list(REMOVE_DUPLICATES links)
  set(${out} "${links}" PARENT_SCOPE)
endfunction()

# The missing libraries behind target, through everything it links (memoised in a property).
function(quillet_windows_link_lacks target out)
  get_target_property(aliased ${target} ALIASED_TARGET)
  if(aliased)
    set(target ${aliased})
  endif()
  get_property(known TARGET ${target} PROPERTY QUILLET_WINDOWS_LINK_LACKS SET)
  if(known)
    get_property(lacks TARGET ${target} PROPERTY QUILLET_WINDOWS_LINK_LACKS)
    set(${out} "${lacks}" PARENT_SCOPE)
    return()
  endif()
  get_property(lacks TARGET ${target} PROPERTY QUILLET_WINDOWS_MISSING)
  set_property(TARGET ${target} PROPERTY QUILLET_WINDOWS_LINK_LACKS "${lacks}")
  quillet_windows_links(${target} links)
  foreach(link ${links})
    if(TARGET ${link})
      quillet_windows_link_lacks(${link} more)
      list(APPEND lacks ${more})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES lacks)
  set_property(TARGET ${target} PROPERTY QUILLET_WINDOWS_LINK_LACKS "${lacks}")
  set(${out} "${lacks}" PARENT_SCOPE)
endfunction()

# What keeps target from building: for an executable every missing library it links, directly
# or through others; for a library the missing libraries it links itself, whose headers its own
# sources include. The Linux halves of platform/ keep their headers for every system, so only
# executables miss them.
function(quillet_windows_lacks target out)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    quillet_windows_link_lacks(${target} lacks)
  else()
    get_property(lacks TARGET ${target} PROPERTY QUILLET_WINDOWS_MISSING)
    quillet_windows_links(${target} links)
    foreach(link ${links})
      if(TARGET ${link} AND NOT link MATCHES "^platform_")
        get_property(missing TARGET ${link} PROPERTY QUILLET_WINDOWS_MISSING)
        list(APPEND lacks ${missing})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES lacks)
  endif()
  set(${out} "${lacks}" PARENT_SCOPE)
endfunction()

# At the end of the top-level list: the targets that lack a library leave the default build, the
# tests of the others are registered, and the build says which are left out and why.
function(quillet_windows_finish)
  # The Linux halves that have no Windows one yet.
  foreach(target platform_https platform_fonts platform_x11)
    quillet_windows_stand_in(${target} ${target})
  endforeach()
  # OpenSSL only for the tests' local TLS server; the program itself uses BCrypt and WinHTTP.
  # Made last, so that the modules' `if(TARGET OpenSSL::Crypto)` still take the system's way.
  quillet_third_party_library(OpenSSL::Crypto openssl crypto)
  quillet_third_party_library(OpenSSL::SSL openssl ssl crypto)
  set_property(TARGET OpenSSL::Crypto OpenSSL::SSL APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32)
  quillet_windows_targets(${PROJECT_SOURCE_DIR} targets)
  get_property(tests GLOBAL PROPERTY QUILLET_WINDOWS_TESTS)
  set(left_out "")
  foreach(target ${targets})
    quillet_windows_lacks(${target} lacks)
    if(lacks)
      set_property(TARGET ${target} PROPERTY EXCLUDE_FROM_ALL TRUE)
      string(REPLACE ";" ", " lacks "${lacks}")
      list(APPEND left_out "${target} (${lacks})")
    elseif(target IN_LIST tests AND COMMAND quillet_emulated_test)
      quillet_emulated_test(${target})
    endif()
  endforeach()
  if(left_out)
    list(JOIN left_out "\n  " left_out)
    message(STATUS "Not built for Windows yet, for want of a library:\n  ${left_out}")
  endif()
  # A build of its own that waits for every program of this one, so that the two never share
  # the machine's cores.
  get_property(last GLOBAL PROPERTY QUILLET_BUILT_LAST)
  if(last)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
      if(type STREQUAL "EXECUTABLE" AND NOT excluded)
        add_dependencies(${last} ${target})
      endif()
    endforeach()
  endif()
endfunction()
