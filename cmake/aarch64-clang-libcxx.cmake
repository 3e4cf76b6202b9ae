# Cross-builds for 64-bit Arm Linux with Clang 14 against libc++, the device's compiler and
# C++ runtime. The C library, the GCC support library and the linker are those of Debian's
# g++-aarch64-linux-gnu (the aarch64 GCC configuration's, whose sysroot and search rules
# this file takes over); libc++ is Debian's arm64 build, unpacked by scripts/arm64-libcxx.sh.
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)

set(ORVEK_AARCH64_LIBCXX "" CACHE PATH "Root of Debian's arm64 libc++ packages, unpacked")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVEK_AARCH64_LIBCXX)
set(orvek_libcxx ${ORVEK_AARCH64_LIBCXX}/usr/lib/llvm-14)
# In the flags, so that they reach every compile and link line, those of projects configured
# with this file (GoogleTest, the consumer) and a consumer's plain compiler line included.
set(CMAKE_C_FLAGS_INIT "--target=aarch64-linux-gnu")
# The headers are the unpacked package's too, in place of the host's; -stdlib=libc++ then
# matters only for linking (and is an unused argument, an error, when compiling).
set(CMAKE_CXX_FLAGS_INIT
    "--target=aarch64-linux-gnu -stdlib++-isystem ${orvek_libcxx}/include/c++/v1")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-stdlib=libc++ -L${orvek_libcxx}/lib")
endforeach()
# The programs find libc++ through the emulator's environment, not a run path of the build
# machine's, so that installed binaries keep only their own.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${ORVEK_AARCH64_SYSROOT}
    -E LD_LIBRARY_PATH=${orvek_libcxx}/lib)
