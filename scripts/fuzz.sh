#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UndefinedBehaviorSanitizer (clang) and runs
# each for a bounded time, starting from its seed corpus in fuzz/corpus/<target> (fuzz_model also
# from the models in third_party/models).
# Usage: scripts/fuzz.sh [seconds-per-target] [build-dir] [target...]
# CI calls it with the default 15 seconds; run it by hand with more for a longer search. New inputs
# the fuzzer keeps go to <build-dir>/corpus/<target>, never into the seed corpus; a crash leaves
# its input in <build-dir>/artifacts and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
build=${2:-build-fuzz}
shift $(( $# > 2 ? 2 : $# ))
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(fuzz_frame fuzz_connection_filter fuzz_float_to_tfn fuzz_derotate fuzz_text_inputs fuzz_model)
fi

cmake -S . -B "$build" -G Ninja -DVMX_WERROR=ON -DVMX_SANITIZE=ON -DVMX_BUILD_FUZZ=ON \
  -DVMX_BUILD_TESTS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts"
status=0
summary=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  log="$build/$target.log"
  seeds=("fuzz/corpus/$target")
  max_len=8192
  if [ "$target" = fuzz_model ]; then
    # The shipped models are its main seeds; they live outside git, so they are copied in here.
    mkdir -p "$build/seeds/$target"
    cp third_party/models/*.tflite "$build/seeds/$target/" 2>/dev/null || echo "no models in third_party/models"
    seeds+=("$build/seeds/$target")
    max_len=$((512 * 1024))
  fi
  echo "== $target: ${seconds}s =="
  if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
      -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
    tail -n 60 "$log"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cover=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 || true)
  summary+=("$target: ${runs:-?} executions, ${cover:-cov: ?}, $(find "$corpus" -type f | wc -l) inputs kept, $result")
done
echo "== fuzz summary =="
printf '%s\n' "${summary[@]}"
exit $status
