# Clang with LLVM's C++ library (libc++, as in the Android NDK) instead of GCC's libstdc++, on the
# host. The libc++ headers and libraries come from a folder of unpacked Debian packages
# (scripts/debian_root.sh; scripts/test_libcxx.sh makes it), or from the machine's own
# libc++-14-dev when VMX_LIBCXX_ROOT is empty.
#   cmake -S . -B build-libcxx -DCMAKE_TOOLCHAIN_FILE=cmake/clang-libcxx.cmake \
#     -DVMX_LIBCXX_ROOT=<folder> -DGTest_DIR=<GoogleTest built against libc++>
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VMX_LIBCXX_ROOT)
set(VMX_LIBCXX_ROOT "" CACHE PATH "Folder of unpacked libc++ Debian packages (empty: the machine's)")

set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
set(link "-stdlib=libc++")
if(VMX_LIBCXX_ROOT)
  set(VMX_LIBCXX_LIB ${VMX_LIBCXX_ROOT}/usr/lib/llvm-14/lib)
  if(NOT EXISTS "${VMX_LIBCXX_ROOT}/usr/lib/llvm-14/include/c++/v1/vector")
    message(FATAL_ERROR "VMX_LIBCXX_ROOT=${VMX_LIBCXX_ROOT} holds no libc++ 14 headers: make it with scripts/debian_root.sh")
  endif()
  # Clang looks for libc++ beside its own installation; point it at the folder instead (where
  # -stdlib would go unused), and let the programs find the folder's libc++.so.1 when they run.
  set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${VMX_LIBCXX_ROOT}/usr/lib/llvm-14/include/c++/v1")
  string(APPEND link " -L${VMX_LIBCXX_LIB} -Wl,-rpath,${VMX_LIBCXX_LIB}")
endif()
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "${link}")
endforeach()
