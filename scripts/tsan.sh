#!/usr/bin/env bash
# ThreadSanitizer: builds the multi-threaded tests with clang -fsanitize=thread in a build directory
# of their own and runs them; any data race fails the script.
#   concurrency_test  several handles on several threads; first entry-point calls racing on the
#                     switch table, in fresh processes, with bypass off and on
#   soak_test         handles created and destroyed while frames run (VMX_SOAK_FRAMES frames)
#   pipeline_test     the pipeline tests, which include two threads on two handles
#   host_adapter_test the host adapter, with two managers running at once and calls that wait
#                     for another thread's run while other managers go on
# Usage: scripts/tsan.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tsan}
targets=(concurrency_test soak_test pipeline_test host_adapter_test)

# The test executables link the library's internals directly. libVelmorandix.so is linked as well:
# a build handed sanitizer flags from outside, as this one, must link the product too.
cmake -S . -B "$build" -G Ninja -DVMX_WERROR=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$build" --target "${targets[@]}" Velmorandix

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 exitcode=66"
export VMX_SOAK_FRAMES=${VMX_SOAK_FRAMES:-1200}
status=0
for test in "${targets[@]}"; do
  binary=$(find "$build/tests" -type f -name "$test" -perm -u+x | head -n 1)
  echo "== $test under ThreadSanitizer =="
  if ! "$binary" --gtest_brief=1; then
    status=1
  fi
done
exit $status
