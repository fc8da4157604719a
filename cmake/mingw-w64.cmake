# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads) compilers. Programs are
# linked statically, so the tests run under Wine without the compiler's DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(quillet_mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${quillet_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${quillet_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${quillet_mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${quillet_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine, through a script that keeps Wine's services off ctest's pipes.
find_program(QUILLET_WINE NAMES wine)
if(QUILLET_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
endif()
