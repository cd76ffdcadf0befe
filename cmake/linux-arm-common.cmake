# What both ARM Linux toolchains share (linux-arm64.cmake for aarch64,
# linux-armhf.cmake for 32-bit ARM with hardware floating point), each of
# which sets CMAKE_SYSTEM_PROCESSOR and TALLY_ARM_TRIPLET first: Debian's
# cross compilers (g++-aarch64-linux-gnu, g++-arm-linux-gnueabihf) and
# the target's libraries under /usr/TRIPLET.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TALLY_ARM_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TALLY_ARM_TRIPLET}-g++)

# Libraries and headers come from the target's tree only; programs run at
# build time (gzip, objcopy) are the build machine's. No GoogleTest is
# installed for the target: tests/CMakeLists.txt builds it from its
# sources.
set(CMAKE_FIND_ROOT_PATH /usr/${TALLY_ARM_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under qemu-user where the build runs them (the
# sample board's mkusers, the tests), the target's dynamic loader and
# libraries taken from /usr/TRIPLET.
find_program(TALLY_QEMU NAMES ${TALLY_QEMU_NAME} NO_CMAKE_FIND_ROOT_PATH)
if(TALLY_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TALLY_QEMU} -L /usr/${TALLY_ARM_TRIPLET})
endif()

# Every cast that raises a pointer's alignment is shown, whether or not
# this processor traps on it: a record's bytes are read by bytes or by
# memcpy.
set(TALLY_EXTRA_WARNINGS -Wcast-align=strict)
