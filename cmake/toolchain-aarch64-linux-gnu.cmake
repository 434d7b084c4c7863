# Cross build for 64-bit ARM Linux with Debian's multiarch packages.
# Packages: scripts/install-arm64-deps.sh. Use:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Debian keeps arm64 libraries in /usr/lib/aarch64-linux-gnu (libicuuc,
# libgtest, android/liblog). CMake would derive this from the compiler too;
# setting it keeps /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/... paths right
# even before the compiler has been probed.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# No CMAKE_SYSROOT: Debian's cross gcc already searches /usr/aarch64-linux-gnu
# and the multiarch dirs, and a sysroot would hide /usr/include and
# /usr/lib/aarch64-linux-gnu. Libraries, headers and packages are looked up
# under the cross root first, then in the host tree, where the multiarch
# suffix keeps the search to arm64 directories. Programs are host tools.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The host pkg-config would hand out amd64 library dirs.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

# Test binaries run under user-mode qemu, so no binfmt_misc registration is
# needed. The guest root is the host's: libc6:arm64 (pulled in by the arm64
# library packages) supplies /lib/ld-linux-aarch64.so.1 and the libc it must
# be paired with. -L /usr/aarch64-linux-gnu would take the loader from the
# cross libc instead while libc.so.6 still came from the multiarch dir, a
# mismatched glibc pair.
# liblog lives in /usr/lib/aarch64-linux-gnu/android, which the loader does
# not search; linking it by full path makes CMake put that directory in the
# build-tree RUNPATH of every binary and shared library that needs it, so the
# emulator needs no LD_LIBRARY_PATH.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
