# Cross-building tallyman for 64-bit ARM Linux (arm64: a Raspberry Pi 3
# or later with a 64-bit system) with Debian's g++-aarch64-linux-gnu;
# tests run under qemu-aarch64. fast_bytes.h takes its NEON vectors and
# the plain twins of its SSE2 masks.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TALLY_ARM_TRIPLET aarch64-linux-gnu)
set(TALLY_QEMU_NAME qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-arm-common.cmake)
