# Cross-building tallyman for 32-bit ARM Linux (armhf: Raspberry Pi OS's
# 32-bit system) with Debian's g++-arm-linux-gnueabihf; tests run under
# qemu-arm. A 32-bit size_t and an unsigned char; no vector registers by
# the compiler's default (ARMv7, VFPv3-D16), so fast_bytes.h takes its
# plain twins throughout.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TALLY_ARM_TRIPLET arm-linux-gnueabihf)
set(TALLY_QEMU_NAME qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-arm-common.cmake)
