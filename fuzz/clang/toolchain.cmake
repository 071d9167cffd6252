# The linux32 developer build's settings (i386, Debian's i386 packages, the
# emulator), with clang in place of gcc: libFuzzer comes with clang.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/toolchain-linux32.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
