# Cross-building the Linux arm64 program with Debian's aarch64 cross
# compiler; its tests run under qemu's user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The tests' libraries are the cross compiler's, the loader's own: where the
# machine also has Debian's arm64 C library (libc6:arm64, which the packages'
# build needs), the loader of /usr/aarch64-linux-gnu otherwise finds that one
# through the machine's library cache, a release apart from itself, and a
# child made by fork() then loops in the C library before its first system
# call (seen with glibc 2.36-8 beside 2.36-9 under qemu 7.2).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/lib)
