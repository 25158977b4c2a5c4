#!/usr/bin/env bash
# Lays out the C++ sources by .clang-format, or checks that they follow it.
#   scripts/format.sh          formats every file in place (`make format`)
#   scripts/format.sh --check  changes nothing; names each file that differs
#                              and fails (the suite's format_check)
#   scripts/format.sh --list   prints the files it covers
# The files: every C and C++ source and header under core, server, desktop,
# installer, platform, tests, fuzz and bench that git tracks (outside a git
# checkout: that is there), less the generated and third-party files matched
# by `excluded` below. CLANG_FORMAT names the program (default clang-format-14,
# else clang-format); it must be clang-format 14, as other versions lay out
# some constructs differently.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd -P)"
cd "$root"
mode=format
for arg in "$@"; do
  case "$arg" in
    --check) mode=check ;;
    --list) mode=list ;;
    *) echo "format.sh: unknown argument $arg" >&2; exit 2 ;;
  esac
done

trees=(core server desktop installer platform tests tools fuzz bench)
sources='\.(c|cc|cpp|cxx|h|hh|hpp|inc|ipp)$'
# Generated or third-party sources, laid out by whatever makes them.
excluded='(^|/)(node_modules|generated|third_party)/'

list_files() {
  if git -C "$root" rev-parse --show-toplevel 2>/dev/null | grep -qxF "$root"; then
    git -C "$root" ls-files -- "${trees[@]}"
  else
    for tree in "${trees[@]}"; do
      [ -d "$tree" ] && find "$tree" -type f
    done
  fi | grep -E "$sources" | grep -vE "$excluded" | LC_ALL=C sort | while IFS= read -r f; do
    [ -f "$f" ] && printf '%s\n' "$f"
  done
}

if [ "$mode" = list ]; then
  list_files
  exit 0
fi

missing() {
  sh "$root/tests/support/missing.sh" "$@"
  exit $?
}
tool="${CLANG_FORMAT:-}"
if [ -z "$tool" ]; then
  tool="$(command -v clang-format-14 || command -v clang-format || true)"
fi
[ -n "$tool" ] && command -v "$tool" >/dev/null 2>&1 ||
  missing "clang-format is missing (scripts/install-deps.sh)"
version="$("$tool" --version | sed -n 's/.*version \([0-9]*\)\..*/\1/p')"
[ "$version" = 14 ] || missing "$tool is clang-format ${version:-of unknown version}, not 14"

files="$(mktemp)"
trap 'rm -f "$files"' EXIT
list_files >"$files"
count="$(wc -l <"$files")"

if [ "$mode" = format ]; then
  tr '\n' '\0' <"$files" | xargs -0 -n 40 -P "${JOBS:-4}" "$tool" -i
  echo "format.sh: $count files laid out by .clang-format"
  exit 0
fi

out="$(mktemp)"
trap 'rm -f "$files" "$out"' EXIT
status=0
tr '\n' '\0' <"$files" | xargs -0 -n 40 -P "${JOBS:-4}" \
  "$tool" --dry-run -Werror --ferror-limit=1 >"$out" 2>&1 || status=$?
differ="$(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' "$out" |
  LC_ALL=C sort -u)"
if [ "$status" != 0 ] && [ -z "$differ" ]; then
  cat "$out"
  echo "format.sh: $tool failed (exit $status)"
  exit 1
fi
if [ -n "$differ" ]; then
  printf '%s\n' "$differ" | sed 's/^/differs from .clang-format: /'
  echo "format.sh: $(printf '%s\n' "$differ" | wc -l) of $count files differ; \`make format\` lays them out"
  exit 1
fi
echo "format.sh: $count files follow .clang-format"
