#!/bin/sh
# Cross-builds kelvo.exe with MinGW-w64 and runs it under wine next to the
# Linux build:
#
#   windows_test.sh SOURCE_DIR KELVO MAKE_FIXTURES CMAKE BUILD_DIR
#
# For the worked example, the gaps fixture and two corpus modules (when the
# corpus is installed) the Windows ModData.h must be the Linux one with every
# LF written as CR LF. Each failure must print the same message (CR LF aside)
# with status 1, leave an existing ModData.h alone, and leave no temporary
# file behind. Exits 77 (skipped) without MinGW-w64 or wine.
set -u
. "$(dirname "$0")/../common/lib.sh"

source_dir=$1
kelvo=$2
make_fixtures=$3
cmake=$4
build_dir=$5

need x86_64-w64-mingw32-g++
# Debian's wine64 package puts its loader outside PATH.
wine=
for candidate in wine wine64 /usr/lib/wine/wine64 /usr/lib/wine/wine; do
  if have "$candidate"; then
    wine=$(command -v "$candidate")
    break
  fi
done
[ -n "$wine" ] || skip "wine is not installed"
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || true)

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo_windows.XXXXXX") || exit 2
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
cleanup() {
  # Stop this prefix's wine server before its files go.
  [ -n "$wineserver" ] && "$wineserver" -k >/dev/null 2>&1
  [ -n "$wineserver" ] && "$wineserver" -w >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

echo "== cross-building kelvo.exe in $build_dir"
generator=
have ninja && generator="-G Ninja"
# shellcheck disable=SC2086
"$cmake" -S "$source_dir" -B "$build_dir" $generator \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64.cmake" \
    -DKELVO_BUILD_TESTS=OFF > "$work/configure.log" 2>&1 &&
  "$cmake" --build "$build_dir" --parallel 2 > "$work/build.log" 2>&1
if [ $? -ne 0 ]; then
  echo "FAIL: the MinGW-w64 build failed:"
  tail -n 30 "$work/configure.log" "$work/build.log"
  exit 1
fi
exe="$build_dir/kelvo.exe"
[ -f "$exe" ] || fail "no $exe"

# A failed check of a case: the case is not ok, and the run fails at its end.
wrong() {
  note_failure "$@"
  case_ok=0
}

# Linked statically: the program must run with no MinGW runtime DLL beside it.
if have x86_64-w64-mingw32-objdump; then
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  case $(printf '%s\n' "$dlls" | tr 'A-Z' 'a-z') in
    *libstdc++*|*libgcc*|*libwinpthread*)
      wrong "kelvo.exe needs MinGW runtime DLLs: $(echo $dlls)" ;;
    *) echo "ok kelvo.exe imports only $(echo $dlls)" ;;
  esac
fi

# The first start builds the prefix and takes a while; after it, wine must
# hand a program's exit status through unchanged.
"$wine" cmd /c exit 3 > /dev/null 2>&1
status=$?
[ $status -eq 3 ] || fail "wine reported status $status for 'cmd /c exit 3'"

mkdir "$work/fixtures" || exit 2
"$make_fixtures" "$work/fixtures" || fail kelvo_make_fixtures
fixtures="$work/fixtures"

# Runs the Linux and the Windows converter, each in a fresh directory holding
# the files named in $files (copied from $fixtures or made by $setup), with
# the given arguments. Leaves the results in $work/linux and $work/windows.
run_both() {
  for side in linux windows; do
    dir="$work/$side"
    rm -rf "$dir" && mkdir "$dir" || exit 2
    for name in $files; do
      cp "$inputs/$name" "$dir/$name" || exit 2
    done
    (cd "$dir" && eval "$setup")
    ls -A "$dir" > "$work/$side.before"
    if [ $side = linux ]; then
      (cd "$dir" && "$kelvo" "$@") > "$work/$side.out" 2> "$work/$side.err"
    else
      (cd "$dir" && "$wine" "$exe" "$@") > "$work/$side.out" 2> "$work/$side.err"
    fi
    echo $? > "$work/$side.status"
    ls -A "$dir" > "$work/$side.after"
  done
}

# The console text of the Windows run, CR LF read as LF.
console() {
  tr -d '\r' < "$work/windows.$1"
}

# Conversions: identical headers but for the line ends.
convert_case() {
  inputs=$1
  files=$2
  setup=:
  case_ok=1
  run_both "$files"
  label="$files"
  [ "$(cat "$work/linux.status")" = 0 ] ||
    { wrong "$label: the Linux kelvo failed: $(cat "$work/linux.err")"; return; }
  [ "$(cat "$work/windows.status")" = 0 ] ||
    { wrong "$label: kelvo.exe status $(cat "$work/windows.status"): $(console err)"; return; }
  [ "$(console out)" = "Success!" ] || wrong "$label: kelvo.exe printed '$(console out)'"
  [ -s "$work/windows.err" ] && wrong "$label: kelvo.exe wrote to stderr: $(console err)"
  awk '{ printf "%s\r\n", $0 }' "$work/linux/ModData.h" > "$work/expected"
  if ! cmp -s "$work/expected" "$work/windows/ModData.h"; then
    wrong "$label: the Windows ModData.h is not the Linux one with CR LF line ends:"
    cmp "$work/expected" "$work/windows/ModData.h" | head -n 3
  fi
  (echo "$files"; echo ModData.h) | sort | cmp -s - "$work/windows.after" ||
    wrong "$label: the directory holds $(tr '\n' ' ' < "$work/windows.after")"
  [ $case_ok = 1 ] && echo "ok $label: $(wc -c < "$work/windows/ModData.h") bytes, CR LF"
}

convert_case "$fixtures" worked_example.mod
convert_case "$fixtures" gaps.mod

# Two corpus modules that the Linux build converts.
picked=0
for module in $(sh "$source_dir/tests/common/corpus_modules.sh"); do
  [ $picked -lt 2 ] || break
  rm -rf "$work/probe" && mkdir "$work/probe" || exit 2
  (cd "$work/probe" && "$kelvo" "$module") > /dev/null 2>&1 || continue
  rm -rf "$work/corpus" && mkdir "$work/corpus" || exit 2
  cp "$module" "$work/corpus/" || exit 2
  convert_case "$work/corpus" "$(basename "$module")"
  picked=$((picked + 1))
done
[ $picked -gt 0 ] || echo "no corpus installed: fixtures only"

# Failures: same message and status 1 on both sides; an existing ModData.h
# stays as it was and nothing else appears in the directory.
inputs="$work/inputs"
mkdir "$inputs" || exit 2
cp "$fixtures/worked_example.mod" "$inputs/good.mod"
dd if=/dev/zero of="$inputs/zeros.mod" bs=2000 count=1 2> /dev/null
dd if=/dev/zero of="$inputs/short.mod" bs=100 count=1 2> /dev/null
cp "$inputs/good.mod" "$inputs/p255.mod"
printf '\377' | dd of="$inputs/p255.mod" bs=1 seek=952 conv=notrunc 2> /dev/null
printf 'old\n' > "$inputs/ModData.h"

failure_case() {
  label=$1
  files=$2
  setup=$3
  shift 3
  case_ok=1
  run_both "$@"
  for side in linux windows; do
    [ "$(cat "$work/$side.status")" = 1 ] ||
      wrong "$label: $side status $(cat "$work/$side.status")"
  done
  for stream in out err; do
    [ "$(console $stream)" = "$(cat "$work/linux.$stream")" ] ||
      wrong "$label: std$stream '$(console $stream)' on Windows, '$(cat "$work/linux.$stream")' on Linux"
  done
  [ -s "$work/linux.out" ] || [ -s "$work/linux.err" ] || wrong "$label: no message"
  cmp -s "$work/windows.before" "$work/windows.after" ||
    wrong "$label: the directory holds $(tr '\n' ' ' < "$work/windows.after")"
  if [ -f "$work/windows/ModData.h" ] && [ "$(cat "$work/windows/ModData.h")" != old ]; then
    wrong "$label: ModData.h was changed"
  fi
  [ $case_ok = 1 ] && echo "ok $label: status 1, $(tr -d '\n' < "$work/linux.out")$(tr -d '\n' < "$work/linux.err")"
}

failure_case "no argument"         "ModData.h" :
failure_case "two arguments"       "ModData.h good.mod" : good.mod good.mod
failure_case "missing file"        "ModData.h" : missing.mod
failure_case "bad signature"       "ModData.h zeros.mod" : zeros.mod
failure_case "short file"          "ModData.h short.mod" : short.mod
failure_case "pattern 255"         "ModData.h p255.mod" : p255.mod
failure_case "ModData.h directory" "good.mod" "mkdir ModData.h" good.mod

# A read-only ModData.h is not replaced on Windows. (Linux agrees except for
# root, whom the file's mode does not stop, so only Windows is checked.)
label="read-only ModData.h"
files="ModData.h good.mod"
setup="chmod 444 ModData.h"
case_ok=1
run_both good.mod
[ "$(cat "$work/windows.status")" = 1 ] || wrong "$label: status $(cat "$work/windows.status")"
[ "$(console err)" = "Failed to create ModData.h" ] || wrong "$label: stderr '$(console err)'"
[ "$(cat "$work/windows/ModData.h")" = old ] || wrong "$label: ModData.h was changed"
cmp -s "$work/windows.before" "$work/windows.after" ||
  wrong "$label: the directory holds $(tr '\n' ' ' < "$work/windows.after")"
[ $case_ok = 1 ] && echo "ok $label: status 1, $(console err)"

[ "$failures" -eq 0 ]
