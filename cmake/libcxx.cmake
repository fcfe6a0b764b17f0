# Compile and link with LLVM's C++ library (libc++) from a folder of unpacked Debian packages
# (scripts/debian_root.sh), or from the machine's own libc++-14-dev when VMX_LIBCXX_ROOT is
# empty. Included by the toolchain files that use clang: clang-libcxx.cmake (the host) and
# aarch64-linux-gnu.cmake (with VMX_LIBCXX_ROOT set), which put VMX_LIBCXX_LINK_FLAGS on their
# link lines. CMake reads a toolchain file more than once: nothing here appends to a variable.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VMX_LIBCXX_ROOT)
set(VMX_LIBCXX_ROOT "" CACHE PATH "Folder of unpacked libc++ Debian packages (empty: the machine's)")

set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
set(VMX_LIBCXX_LINK_FLAGS "-stdlib=libc++")
if(VMX_LIBCXX_ROOT)
  set(VMX_LIBCXX_LIB ${VMX_LIBCXX_ROOT}/usr/lib/llvm-14/lib)
  if(NOT EXISTS "${VMX_LIBCXX_ROOT}/usr/lib/llvm-14/include/c++/v1/vector")
    message(FATAL_ERROR " VMX_LIBCXX_ROOT=${VMX_LIBCXX_ROOT} holds no libc++ 14 headers: make it with scripts/debian_root.sh")
  endif()
  # Clang looks for the libc++ headers beside its own installation: name the folder's, which
  # come after the project's own include directories and before the C library's. The programs
  # find the folder's libc++.so.1 when they run.
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${VMX_LIBCXX_ROOT}/usr/lib/llvm-14/include/c++/v1)
  string(APPEND VMX_LIBCXX_LINK_FLAGS " -L${VMX_LIBCXX_LIB} -Wl,-rpath,${VMX_LIBCXX_LIB}")
endif()
