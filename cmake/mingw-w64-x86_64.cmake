# Cross-builds the Windows programs with MinGW-w64 (posix threads) on a Linux machine.
# Used by scripts/build --windows; any MinGW-w64 whose compilers carry this prefix will do.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BOOSTER_MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "Prefix of the MinGW-w64 tools")
set(CMAKE_C_COMPILER ${BOOSTER_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BOOSTER_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BOOSTER_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BOOSTER_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Nothing to ship beside the programs but the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Test programs run under Wine where it is installed (ctest prefixes them with it).
find_program(BOOSTER_WINE wine)
if(BOOSTER_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BOOSTER_WINE})
endif()
