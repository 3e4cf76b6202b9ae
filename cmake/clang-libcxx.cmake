# Builds with Clang 14 against libc++ (Debian's libc++-14-dev and libc++abi-14-dev), the
# compiler and C++ runtime of the device, for this machine. Every C++ library a test links
# must be built the same way: GoogleTest comes from the configuration's own prefix.
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
# In the flags rather than in compile options, so that they reach every compile and link
# line, the ones of projects configured with this file (GoogleTest, the consumer) included.
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
