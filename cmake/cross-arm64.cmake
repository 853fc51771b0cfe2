# 64-bit ARM (Debian's arm64; 64-bit Raspberry Pi OS): see DebianCross.cmake.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VEK_CROSS_TRIPLET aarch64-linux-gnu)
set(VEK_CROSS_QEMU_CPU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
