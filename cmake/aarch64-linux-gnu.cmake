# Cross build for 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu); tests and
# other built programs run under qemu-user (qemu-aarch64) with the cross sysroot for its loader.
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# scripts/test_aarch64.sh builds GoogleTest for the target first and hands its GTest_DIR in.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VMX_AARCH64_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VMX_AARCH64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VMX_AARCH64_TRIPLE}-g++)

set(VMX_AARCH64_SYSROOT /usr/${VMX_AARCH64_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${VMX_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest, gtest_discover_tests and add_custom_command run target programs through this.
find_program(VMX_QEMU_AARCH64 qemu-aarch64)
if(VMX_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VMX_QEMU_AARCH64} -L ${VMX_AARCH64_SYSROOT})
endif()
