# Cross-building tallyman.exe for 32-bit Windows (7 and later) with
# MinGW-w64 (Debian's g++-mingw-w64-i686-posix), for the boards that run
# their DOS programs in 32-bit Windows's own DOS machine. No -msse2: the
# compiler's default for i686 is the x87 and no vector registers, so
# fast_bytes.h takes its plain twins and the program runs on any CPU that
# runs 32-bit Windows 7, SSE2 or not.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TALLY_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
