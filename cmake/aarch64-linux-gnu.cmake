# Cross build for 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu); tests and
# other built programs run under qemu-user (qemu-aarch64).
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#     [-DVMX_AARCH64_SYSROOT=<folder of unpacked arm64 Debian packages>]
#     [-DVMX_LIBCXX_ROOT=<folder of unpacked arm64 libc++ packages>: clang and libc++ instead]
# Without VMX_AARCH64_SYSROOT only the compiler's own libraries are there: configure with
# -DVMX_HOST_ADAPTER=OFF. scripts/test_aarch64.sh makes the folder (scripts/debian_root.sh) with
# the arm64 builds of XNNPACK, libpng, libjpeg, GoogleTest and the C and C++ runtimes for qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VMX_AARCH64_TRIPLE aarch64-linux-gnu)
set(vmx_link "")
set(VMX_LIBCXX_ROOT "" CACHE PATH "Folder of unpacked arm64 libc++ packages: clang and libc++")
if(VMX_LIBCXX_ROOT)
  # Clang for the same target, with the cross GCC's C runtime, linker and libgcc (--gcc-toolchain).
  foreach(lang C CXX)
    set(CMAKE_${lang}_COMPILER_TARGET ${VMX_AARCH64_TRIPLE})
    set(CMAKE_${lang}_COMPILER_EXTERNAL_TOOLCHAIN /usr)
  endforeach()
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  include(${CMAKE_CURRENT_LIST_DIR}/libcxx.cmake)
  set(vmx_link "${VMX_LIBCXX_LINK_FLAGS}")
else()
  set(CMAKE_C_COMPILER ${VMX_AARCH64_TRIPLE}-gcc)
  set(CMAKE_CXX_COMPILER ${VMX_AARCH64_TRIPLE}-g++)
endif()

# The try_compile projects CMake makes see the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VMX_AARCH64_SYSROOT)
set(VMX_AARCH64_SYSROOT "" CACHE PATH "Folder of unpacked arm64 Debian packages (scripts/debian_root.sh)")
set(VMX_CROSS_ROOT /usr/${VMX_AARCH64_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${VMX_CROSS_ROOT})
set(VMX_QEMU_PREFIX ${VMX_CROSS_ROOT})
if(VMX_AARCH64_SYSROOT)
  if(NOT EXISTS "${VMX_AARCH64_SYSROOT}/usr/lib/${VMX_AARCH64_TRIPLE}")
    message(FATAL_ERROR "VMX_AARCH64_SYSROOT=${VMX_AARCH64_SYSROOT} holds no usr/lib/${VMX_AARCH64_TRIPLE}: make it with scripts/debian_root.sh")
  endif()
  # Compile against its headers only: CMAKE_SYSROOT would also hand the linker --sysroot, which
  # then looks for the build tree's own libraries inside the folder when it follows a shared
  # library's dependencies. The linker gets the folder's two library directories instead.
  set(CMAKE_SYSROOT_COMPILE ${VMX_AARCH64_SYSROOT})
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VMX_AARCH64_SYSROOT})
  set(VMX_QEMU_PREFIX ${VMX_AARCH64_SYSROOT})
  foreach(dir usr/lib/${VMX_AARCH64_TRIPLE} lib/${VMX_AARCH64_TRIPLE})
    string(APPEND vmx_link " -L${VMX_AARCH64_SYSROOT}/${dir}")
    string(APPEND vmx_link " -Wl,-rpath-link,${VMX_AARCH64_SYSROOT}/${dir}")
  endforeach()
endif()
# Set, not appended to: CMake reads a toolchain file more than once.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "${vmx_link}")
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config looks only at the target's folder: the host's .pc files (FFmpeg's, say) would hand the
# cross compiler x86-64 include and library paths.
set(vmx_pc_dirs "")
if(VMX_AARCH64_SYSROOT)
  set(vmx_pc_dirs "${VMX_AARCH64_SYSROOT}/usr/lib/${VMX_AARCH64_TRIPLE}/pkgconfig:${VMX_AARCH64_SYSROOT}/usr/share/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VMX_AARCH64_SYSROOT}")
endif()
set(ENV{PKG_CONFIG_LIBDIR} "${vmx_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest, gtest_discover_tests and add_custom_command run target programs through this; -L names
# the folder whose loader and libraries the programs load.
find_program(VMX_QEMU_AARCH64 qemu-aarch64)
if(VMX_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VMX_QEMU_AARCH64} -L ${VMX_QEMU_PREFIX})
endif()
