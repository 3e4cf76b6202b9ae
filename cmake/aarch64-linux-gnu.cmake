# Cross-builds for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu; programs built for
# the target (tests, their peers, tools) run under qemu-aarch64 with the target's sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(ORVEK_AARCH64_SYSROOT /usr/aarch64-linux-gnu CACHE PATH "Target libraries for the emulator")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${ORVEK_AARCH64_SYSROOT})

# Target packages (GoogleTest built for aarch64) are looked up under this prefix only.
set(ORVEK_AARCH64_PREFIX "" CACHE PATH "Install prefix of libraries built for aarch64")
set(CMAKE_FIND_ROOT_PATH ${ORVEK_AARCH64_SYSROOT} ${ORVEK_AARCH64_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
