# 32-bit ARM with hardware floating point (Debian's armhf; 32-bit Raspberry Pi OS on a Pi 2 or
# later): see DebianCross.cmake.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(VEK_CROSS_TRIPLET arm-linux-gnueabihf)
set(VEK_CROSS_QEMU_CPU arm)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
