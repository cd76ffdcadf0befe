# What both Windows toolchains share (mingw-w64.cmake for 64-bit Windows,
# mingw-w64-i686.cmake for 32-bit), each of which sets
# CMAKE_SYSTEM_PROCESSOR and TALLY_MINGW_PREFIX first. The posix flavour
# of the compilers is the one whose C++ runtime has std::thread, which
# GoogleTest wants.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${TALLY_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALLY_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TALLY_MINGW_PREFIX}-windres)

# Libraries and headers come from the MinGW tree only; programs run at
# build time (gzip, objcopy) are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${TALLY_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under Wine where the build runs them (the sample
# board's mkusers, the tests), without Wine's own diagnostics in their
# output. The Wine prefix is the caller's (WINEPREFIX, else ~/.wine): a
# 64-bit prefix runs both builds, the 32-bit one through Wine's 32-bit
# loader (Debian's wine32:i386), as 64-bit Windows runs 32-bit programs.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
  find_program(TALLY_WINE NAMES wine HINTS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
else()
  find_program(TALLY_WINE NAMES wine64 wine HINTS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
endif()
if(TALLY_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEDEBUG=-all ${TALLY_WINE})
endif()

# -O2, as the native build: at -O3 GCC 12 warns falsely inside libstdc++
# (-Wrestrict in std::string's operator+, -Wnull-dereference in
# std::vector::insert).
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of Release builds")
