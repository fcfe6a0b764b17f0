#!/usr/bin/env bash
# Checks the C and C++ sources (all but third_party/) against .clang-format with Debian's
# clang-format 14: lists each file whose layout differs and exits 1. With --fix it rewrites those
# files instead. Other clang-format versions lay some statements out differently, so only 14 is
# used. Usage: scripts/format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
case "${1:-}" in
  "") ;;
  --fix) fix=1 ;;
  *)
    echo "usage: scripts/format.sh [--fix]" >&2
    exit 2
    ;;
esac

command -v clang-format-14 >/dev/null || scripts/setup.sh clang-format-14
formatter=clang-format-14

# Tracked files and new ones not yet added, as long as git does not ignore them.
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.c' '*.cc' '*.h' |
  grep -v '^third_party/' | sort -u)

differ=()
for file in "${files[@]}"; do
  [ -f "$file" ] || continue  # deleted in the work tree
  if ! "$formatter" --style=file "$file" | cmp -s - "$file"; then
    differ+=("$file")
  fi
done

if ((${#differ[@]} == 0)); then
  echo "format.sh: ${#files[@]} files match .clang-format"
  exit 0
fi
if ((fix)); then
  "$formatter" --style=file -i "${differ[@]}"
  printf 'reformatted %s\n' "${differ[@]}"
  exit 0
fi
printf '%s\n' "${differ[@]}"
echo "format.sh: ${#differ[@]} of ${#files[@]} files differ from .clang-format (scripts/format.sh --fix rewrites them)" >&2
exit 1
