# Cross-building on Debian for another of its architectures, named by its GNU triplet in
# VEK_CROSS_TRIPLET (and CMAKE_SYSTEM_PROCESSOR) by the file that includes this one:
# Debian's cross compilers, that architecture's libraries installed beside the machine's own
# through multiarch, the machine's own Qt tools (moc, rcc, uic read and write only text), and
# qemu-user to run what is built: CTest runs the tests through it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VEK_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VEK_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VEK_CROSS_TRIPLET})
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${VEK_CROSS_QEMU_CPU}-static)

# The architecture's libraries and CMake packages are found in its multiarch folders
# (/usr/lib/${VEK_CROSS_TRIPLET}) by CMAKE_LIBRARY_ARCHITECTURE; programs are the machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(QT_HOST_PATH /usr)
# pkg-config answers for the target architecture's libraries, not the machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VEK_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
