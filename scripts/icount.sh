#!/usr/bin/env bash
# Executed instructions of one steady frame of the library, per stage: the benchmark of the
# target processor. Deterministic, so it needs no quiet machine: the stages come out the same to
# the instruction on every run; "other" varies by a few hundred, with the times the log prints.
# - x86-64: valgrind --tool=callgrind over velmorandix-icount (bench/icount_frame.cc), the
#   instrumentation switched on and off by the driver's two markers around one SegProcess call;
#   exclusive Ir per function.
# - AArch64: qemu-aarch64 -d in_asm,exec,nochain over the statically linked AArch64 driver; the
#   log is streamed (never stored) through a counter that takes each translation block's
#   instruction count from in_asm and adds it for every execution of the block between the two
#   markers; a block is charged to the function its first instruction lies in (nm).
# Both count a loop of exactly 8 K + 2 instructions the same way first, and stop unless it comes
# out exact. The frame: one instance over the bench's adapter (whose run costs nothing), the
# bench's seeded scene, warm frames of the same size until one leaves the handle's bytes as it
# found them (the library may build state for a frame size over its first frames), then two
# measured frames, which must agree (the table shows the second); a padded frame is rewritten
# before each call, since the library compacts it in place.
# Prints one markdown table: the stages (rows) of each frame, angle and nnVersion, for each
# configuration (columns), in millions of instructions.
# Usage: scripts/icount.sh [options]
#   --arch x86_64|aarch64|all          (default all)
#   --level avx2|sse2|neon|plain|all   vector level (avx2, sse2, plain on x86-64; neon, plain on
#                                      AArch64; default all); libyuv (AArch64, never in all): the
#                                      bench's libyuv pipeline doing the frame's work, Debian's
#                                      arm64 libyuv under qemu, which --cycles adds by itself
#   --frame NAME|all                   1920x1080 or 1920x1080_s2048_sl1088 (any WxH[_sS_slL])
#   --angle 0|90|180|270|all           (default: 0 and 90)
#   --nn 1|2|all                       nnVersion (default both)
#   --warm N                           at least N warm frames (default 2), and more until one
#   --settle M                         leaves the handle unchanged, at most M in all (default
#                                      200; M <= N: exactly N). The steady frame is counted
#                                      twice in a row and the script stops unless both agree
#   --first-of-size [NAME]             the warm frames are NAME (default 1280x720) and the
#                                      measured frame is the first of the new size; the steady
#                                      frame is counted too, and the ratio of the two printed
#   --symbols                          also list every symbol's count and the stage it went to
#   --exact                            whole instruction counts instead of millions
#   --cycles MODEL[,MODEL]             also estimate the AArch64 frame's cycles on these cores
#                                      (llvm-mca-19's models, e.g. cortex-a510,cortex-a710,
#                                      neoverse-v2): each executed block timed by llvm-mca, times
#                                      its executions, per stage, with the IPC; the calibration
#                                      loop must come out as llvm-mca times its own text, times
#                                      its iterations. Block times are kept in PREFIX-mca/, so a
#                                      rerun times only new blocks. docs/cycle-estimate.md says
#                                      what the estimate leaves out
#   --cpu NAME                         qemu's -cpu (default: qemu's own, max: NEON and SVE; the
#                                      library's kernels use NEON only, the C library's memcpy
#                                      and memmove take their SVE forms)
#   --jobs N                           runs at a time (default 6)
#   --build-dir PREFIX                 build directories PREFIX (x86-64), PREFIX-aarch64
#                                      (default build-icount)
#   e.g. scripts/icount.sh --arch aarch64 --level neon --frame 1920x1080 --angle 90 --nn 1
# Attribution is by symbol: code the compiler inlines counts to the function it was inlined into
# (the resize's row functions live in their own translation unit, so they stay symbols of their
# own). Installs what it needs with scripts/setup.sh: valgrind, qemu-user, g++-aarch64-linux-gnu.
set -euo pipefail
cd "$(dirname "$0")/.."

# ---------------------------------------------------------------------------------------------
# The stages, and the symbols each is made of. One entry per stage: its name, then a Python
# regular expression searched in each demangled symbol name from which "vmx::",
# "(anonymous namespace)::" and a template's return type are removed (so '^Resize' matches
# vmx::ResizeRows::LumaRow, '^Derotat' void vmx::(anonymous namespace)::DerotatePlain<...>). The
# first entry that matches takes the symbol, so the order matters: ResizeNV12ToRGB, the fused
# pass itself, is taken by the conversion before '^(Resize|Blend)' can take it for the resize;
# whatever the compiler inlines into it counts as conversion too, so the resize's row functions
# stay out of line (in their own translation units, resize_rows*.cc and resize_plan*.cc, they are).
# "(caller)" marks helpers of the C and C++ runtimes (memcpy, memmove, malloc, operator new, ...):
# their instructions count to the stage of the function that called them. A symbol no entry
# takes is counted as "other" (SegProcess itself, the log lines, the adapter's calls); the whole
# frame is the sum of all rows. Add a kernel's name here when it is not covered. The libyuv
# pipeline's stages are its four calls; libyuv's own code has no symbols in the log (a shared
# library) and counts to the call it runs in.
STAGES=(
  "compaction (padded frames)"
  '^CompactNV12\b'
  "conversion and the rest of the pass"
  '^ResizeNV12ToRGB(_\w+)?\(|^(Convert|ChooseConvert|MaxByte|RowPairMax|ToChannel)|^vmxbench::LibyuvPeer::Convert\b'
  "resize (inside the fused pass)"
  '^vmxbench::LibyuvPeer::Resize\b|^(Resize|Blend|Plan|ChoosePlan|PreparePlan|PrefetchPlanned|NarrowWeight|BuildFarey|TapCertified)|^\w*Plan\b|ResizePlan|Certif|Farey|LoneFactor|^(ShuffleGroups|ChooseBlendPairs|ValidResizeArgs|LumaTapAt|ChromaTapAt|Sum[24]|BuildColumns|BuildRows|LaneBlock|ReferenceByte|Narrow(Weights?|Four|Two)|QuadNeon|Octet|Loose|LoadWindows)\b'
  "rotate, arrange, quantise"
  '^vmxbench::(LibyuvPeer::Tail|MaxByte|ApplyTable|QuantTable)\b|^(Rotate(ArrangeQuantise|RGB|Strip)|TurnBands?\b|Turn(Blocks|ArrangeQuantise)|Transpose16x2|Lookup|StretchForTable|QuantTableForBytes|ValidArrangeArgs|Turned|Arrange|FloatToTfN|Quantise|PlaneToFloat|InterleaveToFloat)'
  "postprocess"
  '^vmxbench::(LibyuvPeer::MaskFrom|PlainFilter::)|^(BytesToFloats|RowRunStarts|RunEnd|FillRun|ConnectionFilter|ConnectedComponentsLabeling|CalArea|GetMask|PixelCount|MaskTableForQuant|OutputBytesToMask|Dequantiz|Threshold|FloatMaskToU8|U8MaskToFloat|Derotat|RoundHalfAway)'
  "(caller)"
  '^(RotatePlane(90|180|270)|Transpose16|Band(90|270)|Row180|RotateBand(90|270)_\w+|RotateRow180_\w+|MoveRect)\b|^(__)?(mem(cpy|move|set|cmp|chr)|str[a-z]*|wmem[a-z]*)|^(__libc_)?(malloc|free|calloc|realloc)\b|^_int_(malloc|free)|^(malloc_consolidate|tcache_|unlink_chunk|sysmalloc|systrim)|^operator (new|delete)|^(__)?(exp|log|pow|round|lround|floor|ceil|trunc|sqrt)(f|f32|f64)?(_[a-z0-9]+)?$|^(NewArray|NewObject|MallocBytes|AllocShouldFail)\b|^_dl_runtime_resolve|^\((no symbol|plt stub)\)$'
)
# The rows of the table, top to bottom ("other" and "whole frame" come last).
ROWS=("resize (inside the fused pass)" "conversion and the rest of the pass"
      "rotate, arrange, quantise" "postprocess" "compaction (padded frames)")
# ---------------------------------------------------------------------------------------------

arches=all levels=all frames=all angles="0 90" nns="1 2" warm=2 settle=200 first="" symbols=0 exact=0 jobs=6
models=""
qemu_cpu=()
prefix=build-icount
while (($#)); do
  case $1 in
    --arch|--level|--frame|--angle|--nn|--warm|--settle|--cpu|--jobs|--build-dir|--cycles)
      [ $# -ge 2 ] || { echo "icount.sh: $1 needs a value" >&2; exit 2; } ;;
  esac
  case $1 in
    --arch) arches=$2; shift 2 ;;
    --level) levels=$2; shift 2 ;;
    --frame) frames=$2; shift 2 ;;
    --angle) angles=$2; shift 2 ;;
    --nn) nns=$2; shift 2 ;;
    --warm) warm=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --first-of-size)
      if [ $# -ge 2 ] && [[ $2 =~ ^[0-9]+x[0-9]+ ]]; then first=$2; shift 2; else first=1280x720; shift; fi ;;
    --symbols) symbols=1; shift ;;
    --exact) exact=1; shift ;;
    --cycles) models=$2; shift 2 ;;
    --cpu) qemu_cpu=(-cpu "$2"); shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --build-dir) prefix=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "icount.sh: unknown option $1 (--help lists them)" >&2; exit 2 ;;
  esac
done
arches=${arches//,/ } frames=${frames//,/ } angles=${angles//,/ } nns=${nns//,/ } levels=${levels//,/ }
[ "$arches" = all ] && arches="x86_64 aarch64"
[ "$frames" = all ] && frames="1920x1080 1920x1080_s2048_sl1088"
[ "$angles" = all ] && angles="0 90 180 270"
[ "$nns" = all ] && nns="1 2"
bad() { echo "icount.sh: $1" >&2; exit 2; }
for a in $arches; do [[ $a =~ ^(x86_64|aarch64)$ ]] || bad "--arch is x86_64, aarch64 or all"; done
for f in $frames; do
  [[ $f =~ ^[0-9]+x[0-9]+(_s[0-9]+_sl[0-9]+)?$ ]] || bad "--frame is WxH or WxH_sSTRIDE_slSCANLINE"
done
for an in $angles; do [[ $an =~ ^(0|90|180|270)$ ]] || bad "--angle is 0, 90, 180, 270 or all"; done
for n in $nns; do [[ $n =~ ^[12]$ ]] || bad "--nn is 1, 2 or all"; done
[[ $warm =~ ^[0-9]+$ ]] || bad "--warm is a number"
[[ $settle =~ ^[0-9]+$ ]] || bad "--settle is a number"
[[ $jobs =~ ^[1-9][0-9]*$ ]] || bad "--jobs is a number"
[ -z "$first" ] || ((warm > 0)) || bad "--first-of-size needs at least one warm frame"
if [ -n "$models" ]; then
  [[ $models =~ ^[a-z0-9][a-z0-9.+-]*(,[a-z0-9][a-z0-9.+-]*)*$ ]] ||
    bad "--cycles is a comma-separated list of llvm-mca core names"
  [[ " $arches " == *" aarch64 "* ]] || bad "--cycles estimates the AArch64 frame: --arch aarch64 or all"
  command -v llvm-mca-19 >/dev/null && command -v llvm-mc-19 >/dev/null ||
    bad "--cycles needs llvm-mca-19 and llvm-mc-19 (Debian's llvm-19)"
  cores=$(llvm-mca-19 -mtriple=aarch64 -mcpu=help </dev/null 2>&1 |
    awk '/^Available features/ {exit} $2 == "-" {print $1}' || true)
  for m in ${models//,/ }; do
    grep -qx -- "$m" <<<"$cores" ||
      bad "--cycles: llvm-mca-19 knows no AArch64 core $m (llvm-mca-19 -mtriple=aarch64 -mcpu=help lists them)"
  done
fi
# The configurations (columns): arch:level:driver level.
configs=()
for a in $arches; do
  if [ "$a" = x86_64 ]; then all_levels="avx2 sse2 plain"; else all_levels="neon plain libyuv"; fi
  for l in $all_levels; do
    if { [ "$levels" = all ] && [ "$l" != libyuv ]; } || [[ " $levels " == *" $l "* ]] ||
       { [ "$l" = libyuv ] && [ -n "$models" ]; }; then
      case $l in avx2|neon) d=best ;; sse2) d=base ;; plain) d=plain ;; libyuv) d=libyuv ;; esac
      configs+=("$a:$l:$d")
    fi
  done
done
if [ ${#configs[@]} -eq 0 ]; then
  echo "icount.sh: no configuration left (avx2, sse2, plain on x86_64; neon, plain, libyuv on aarch64)" >&2
  exit 2
fi
cases=()
for f in $frames; do
  for an in $angles; do
    for n in $nns; do cases+=("$f:$an:$n"); done
  done
done

prefix=$(realpath -m "$prefix")
work="$prefix/runs"
rm -rf "$work"
mkdir -p "$work"
driver_x86="$prefix/bench/velmorandix-icount"
driver_arm="$prefix-aarch64/bench/velmorandix-icount"
driver_arm_libyuv="$prefix-aarch64/bench/velmorandix-icount-libyuv"
peer=0
for config in "${configs[@]}"; do [[ $config == *:libyuv ]] && peer=1; done

# Only the driver and what it links, statically (the peer's driver links libyuv's shared library).
build() {
  local dir=$1 targets=(velmorandix-icount) with_peer=OFF
  shift
  if [ "$dir" = "$prefix-aarch64" ] && ((peer)); then
    targets+=(velmorandix-icount-libyuv)
    with_peer=ON
  fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVMX_BUILD_TESTS=OFF \
    -DVMX_HOST_ADAPTER=OFF -DVMX_ICOUNT_STATIC=ON -DVMX_ICOUNT_PEER=$with_peer "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}" >/dev/null
}
# The functions of an AArch64 driver, and the linker's stubs (through which the C library's
# chosen memcpy and the like are called), which have no symbol of their own.
arm_symbols() {
  aarch64-linux-gnu-nm -C -S --defined-only "$1"
  aarch64-linux-gnu-readelf -SW "$1" | sed 's/^ *\[ *[0-9]*\] *//' |
    awk '$1 == ".plt" || $1 == ".iplt" {print $3, $5, "t", "(plt stub)"}'
}
scripts/setup.sh valgrind
if [[ " $arches " == *" x86_64 "* ]]; then
  build "$prefix"
fi
if [[ " $arches " == *" aarch64 "* ]]; then
  # The library's headers include liblog's: the arm64 build of android-liblog-dev, unpacked with
  # the arm64 libyuv the peer's driver links and loads.
  arm_root="$(realpath -m "$prefix-aarch64-root")/root"
  scripts/debian_root.sh arm64 "$prefix-aarch64-root" android-liblog android-liblog-dev \
    libyuv0 libyuv-dev libjpeg62-turbo >/dev/null
  build "$prefix-aarch64" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
    -DVMX_AARCH64_SYSROOT="$arm_root"
  arm_symbols "$driver_arm" >"$work/symbols-aarch64.txt"
  if ((peer)); then
    [ -x "$driver_arm_libyuv" ] || bad "the peer's driver was not built (no arm64 libyuv in $arm_root)"
    arm_symbols "$driver_arm_libyuv" >"$work/symbols-aarch64-libyuv.txt"
  fi
fi

# The counting, the stages and the table; Python leaves no compiled files in the source tree.
counter="$PWD/scripts/icount/count.py"
export PYTHONDONTWRITEBYTECODE=1
printf '%s\0' "${STAGES[@]}" >"$work/stages"
printf '%s\0' "${ROWS[@]}" >"$work/rows"

# One run of the driver, counted: writes $out (JSON: count per symbol and charged symbol) and
# $out.stdout (what the driver printed), or removes $out and says why.
run_x86() {  # out driver-args...
  local out=$1
  shift
  # The end marker writes each bracket as a part of its own: $out.callgrind.1, .2, ...
  rm -f "$out" "$out".callgrind*
  if valgrind --tool=callgrind --instr-atstart=no --separate-callers=4 \
       --callgrind-out-file="$out.callgrind" "$driver_x86" "$@" >"$out.stdout" 2>"$out.stderr" &&
     python3 "$counter" callgrind "$work/stages" "$out" \
       $(ls "$out".callgrind.* 2>/dev/null | sort -V); then
    rm -f "$out".callgrind*
    return 0
  fi
  rm -f "$out" "$out".callgrind*
  { echo "icount.sh: the x86-64 run $* failed:"; grep -v '^==[0-9]*==' "$out.stderr" | tail -5; } >&2
  return 1
}
run_arm() {  # out driver-args...
  local out=$1
  shift
  local fifo="$out.fifo" ok=1 driver=$driver_arm symbols="$work/symbols-aarch64.txt" filter=$untraced
  local loader=()
  if [[ " $* " == *" --peer libyuv "* ]]; then
    # Dynamically linked: the cross compiler's C runtime, and libyuv from the unpacked packages.
    driver=$driver_arm_libyuv symbols="$work/symbols-aarch64-libyuv.txt" filter=$untraced_libyuv
    loader=(-L /usr/aarch64-linux-gnu -E "LD_LIBRARY_PATH=$arm_root/usr/lib/aarch64-linux-gnu")
  fi
  rm -f "$fifo" "$out"
  mkfifo "$fifo"
  python3 "$counter" qemu "$work/stages" "$fifo" "$symbols" "$out" &
  local count=$!
  qemu-aarch64 "${qemu_cpu[@]}" "${loader[@]}" -d in_asm,exec,nochain -dfilter "$filter" \
    -D "$fifo" "$driver" "$@" >"$out.stdout" 2>"$out.stderr" || ok=0
  wait $count || ok=0
  rm -f "$fifo"
  ((ok)) && return 0
  rm -f "$out"
  { echo "icount.sh: the AArch64 run $* failed:"; tail -5 "$out.stderr"; } >&2
  return 1
}
run() {  # arch out driver-args...
  local a=$1
  shift
  if [ "$a" = x86_64 ]; then run_x86 "$@"; else run_arm "$@"; fi
}

# The scene maker of the AArch64 driver stays out of qemu's log (it runs before the frames).
untraced=""
[[ " $arches " == *" aarch64 "* ]] &&
  untraced=$(python3 "$counter" dfilter "$work/stages" "$work/symbols-aarch64.txt" \
    'MakeScene|vmxbench::FillScene')
untraced_libyuv=""
((peer)) &&
  untraced_libyuv=$(python3 "$counter" dfilter "$work/stages" "$work/symbols-aarch64-libyuv.txt" \
    'MakeScene|vmxbench::FillScene')

# The calibration, on each architecture asked for: a loop of 8 K + 2 instructions must be
# counted exactly, as the loop's own symbol.
loops=100000
expected=$((8 * loops + 2))
calibration=()
mkdir -p "$work/calibration"
for a in $arches; do
  out="$work/calibration/$a.json"
  run "$a" "$out" --calibrate $loops
  status=0
  result=$(python3 "$counter" calibration "$work/stages" "$out" $expected) || status=$?
  read -r got extra <<<"$result"
  if ((status)); then
    echo "icount.sh: calibration on $a: a loop of $expected instructions counted as $got; the count is wrong" >&2
    exit 1
  fi
  calibration+=("$a: a loop of $expected instructions counted as $got (exact; $extra more between the markers: the calls)")
done

# Every configuration and case, a few at a time; with --first-of-size the steady frame as well.
kinds=(steady)
[ -n "$first" ] && kinds+=(first)
failed=0
for config in "${configs[@]}"; do
  IFS=: read -r a l d <<<"$config"
  for kind in "${kinds[@]}"; do
    mkdir -p "$work/$kind/$a-$l"
    for c in "${cases[@]}"; do
      IFS=: read -r f an n <<<"$c"
      # A steady frame is measured twice, to see that it is steady.
      args=(--frame "$f" --angle "$an" --nn "$n" --level "$d" --warm "$warm" --settle "$settle")
      if [ "$kind" = first ]; then args+=(--first-of-size "$first" --measure 1); else args+=(--measure 2); fi
      if [ "$l" = libyuv ]; then
        [ "$kind" = first ] && continue
        args=(--frame "$f" --angle "$an" --nn "$n" --peer libyuv --warm "$warm" --measure 2)
      fi
      run "$a" "$work/$kind/$a-$l/${c//:/-}.json" "${args[@]}" &
      while (($(jobs -rp | wc -l) >= jobs)); do wait -n || failed=1; done
    done
  done
done
while (($(jobs -rp | wc -l) > 0)); do wait -n || failed=1; done
for config in "${configs[@]}"; do
  IFS=: read -r a l d <<<"$config"
  for kind in "${kinds[@]}"; do
    [ "$l" = libyuv ] && [ "$kind" = first ] && continue
    for c in "${cases[@]}"; do
      stdout="$work/$kind/$a-$l/${c//:/-}.json.stdout"
      [ -s "$work/$kind/$a-$l/${c//:/-}.json" ] || { failed=1; continue; }
      # The kernels that ran must be the column's.
      if ! grep -q "(kernels $l)" "$stdout"; then
        echo "icount.sh: $a $l ran other kernels: $(grep '^measured' "$stdout" || true)" >&2
        failed=1
      fi
    done
  done
done
((failed)) && { echo "icount.sh: some runs failed (see above)" >&2; exit 1; }
counted=()
for config in "${configs[@]}"; do
  IFS=: read -r a l d <<<"$config"
  for c in "${cases[@]}"; do counted+=("$work/steady/$a-$l/${c//:/-}.json=$a $l $c"); done
done
python3 "$counter" steady "$work/stages" "${counted[@]}" || exit 1

# The same frame must give the same bytes at every level and on both architectures.
for c in "${cases[@]}"; do
  seen=$(for config in "${configs[@]}"; do
    IFS=: read -r a l d <<<"$config"
    [ "$l" = libyuv ] && continue
    for kind in "${kinds[@]}"; do grep '^digest' "$work/$kind/$a-$l/${c//:/-}.json.stdout" || true; done
  done | sort -u)
  if [ "$(grep -c . <<<"$seen")" -ne 1 ]; then
    echo "icount.sh: the configurations computed different outputs for $c:" >&2
    echo "$seen" >&2
    exit 1
  fi
done

commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
dirty=$(git status --porcelain --untracked-files=no 2>/dev/null | grep -q . && echo ", with local changes" || true)
# How many warm frames the runs took until the handle settled.
shown="$work/${kinds[-1]}"
warmed=$(ls "$shown"/*/*.json.stdout | grep -v -- '-libyuv/' | xargs cat | sed -n 's/^measured: .* after \([0-9]*\) warm frames.*/\1/p' |
  sort -n | sed -n '1p;$p' | paste -sd- | sed 's/^\([0-9]*\)-\1$/\1/')
unsettled=$(cat "$shown"/*/*.json.stdout | grep -c "the handle did not settle" || true)
what="one steady frame after $warmed warm frames of its size"
[ -n "$first" ] && what="the first frame of a new size, after $warmed warm frames of $first"
((unsettled)) && what+=" ($unsettled runs ended their warm frames with the handle still changing)"
unit="millions"
((exact)) && unit="instructions"
echo "Executed instructions of $what, per stage, in $unit (commit $commit$dirty):"
echo
columns=()
for config in "${configs[@]}"; do
  IFS=: read -r a l d <<<"$config"
  case $a in x86_64) label="x86-64" ;; aarch64) label="AArch64" ;; esac
  case $l in avx2) label+=" AVX2" ;; sse2) label+=" SSE2" ;; neon) label+=" NEON" ;; plain) label+=" plain" ;; esac
  if [ "$l" = libyuv ]; then
    columns+=("libyuv pipeline (AArch64)=$work/steady/$a-$l=$work/steady/$a-$l")
  else
    columns+=("$label=$work/${kinds[-1]}/$a-$l=$work/steady/$a-$l")
  fi
done
flags=()
((symbols)) && flags+=(--symbols)
((exact)) && flags+=(--exact)
[ -n "$first" ] && flags+=(--first)
python3 "$counter" table "$work/stages" "$work/rows" "${flags[@]}" "${columns[@]}" -- "${cases[@]}"
echo
for line in "${calibration[@]}"; do echo "Calibration, $line."; done
if [ -n "$models" ]; then
  arm=()
  for config in "${configs[@]}"; do
    IFS=: read -r a l d <<<"$config"
    [ "$a" = aarch64 ] || continue
    case $l in
      neon) arm+=("AArch64 NEON=$work/${kinds[-1]}/$a-$l") ;;
      plain) arm+=("AArch64 plain=$work/${kinds[-1]}/$a-$l") ;;
      libyuv) arm+=("libyuv pipeline=$work/steady/$a-$l") ;;
    esac
  done
  echo
  echo "Estimated cycles of $what on AArch64 (llvm-mca-19, each executed block x its executions),"
  echo "per stage, in $( ((exact)) && echo cycles || echo millions):"
  echo
  python3 "$counter" cycles "$work/stages" "$work/rows" "$models" "$prefix-mca" \
    "$work/calibration/aarch64.json" $loops "${flags[@]}" "${arm[@]}" -- "${cases[@]}"
fi
