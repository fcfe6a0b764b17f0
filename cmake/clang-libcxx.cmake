# Clang with LLVM's C++ library (libc++, as in the Android NDK) instead of GCC's libstdc++, on the
# host; cmake/libcxx.cmake says where libc++ comes from (scripts/test_libcxx.sh makes the folder).
#   cmake -S . -B build-libcxx -DCMAKE_TOOLCHAIN_FILE=cmake/clang-libcxx.cmake \
#     -DVMX_LIBCXX_ROOT=<folder> -DGTest_DIR=<GoogleTest built against libc++>
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
include(${CMAKE_CURRENT_LIST_DIR}/libcxx.cmake)
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "${VMX_LIBCXX_LINK_FLAGS}")
endforeach()
