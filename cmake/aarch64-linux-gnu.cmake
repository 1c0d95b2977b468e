# Cross-compiles for 64-bit ARM Linux with Debian's cross compiler and the arm64 libraries of a
# multiarch install (dpkg --add-architecture arm64). Tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(triple aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)

# Debian keeps the arm64 libraries beside the host's under /usr: search only the target's folders
# for libraries and headers, and the host's for programs.
set(CMAKE_LIBRARY_ARCHITECTURE ${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${triple}/pkgconfig:/usr/share/pkgconfig)

# Qt's code generators (moc) are host programs: Qt finds them through the host's installation.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# The programs run on the arm64 C library of the multiarch install, loader included: the cross
# toolchain's own copy under /usr/aarch64-linux-gnu is a different build, and a loader of one build
# with the C library of another hangs in thread creation.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
