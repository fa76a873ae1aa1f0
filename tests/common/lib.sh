# Sourced by every test script, as
#
#   . "$(dirname "$0")/../common/lib.sh"
#
# for the helpers they share. A test that lacks a tool exits 77, which the
# suites' CMake files give CTest as SKIP_RETURN_CODE, so that it is
# reported as skipped and never as passed.
#
#   skip MESSAGE...     prints "SKIPPED: MESSAGE" and exits 77
#   have TOOL           whether TOOL is a command here
#   need TOOL...        skips with "TOOL is not installed" for the first
#                       TOOL that is not a command here
#   fail MESSAGE...     prints "FAIL: MESSAGE" and exits 1
#   note_failure MESSAGE...
#                       prints "FAIL: MESSAGE" and counts it in $failures,
#                       for a script that checks every case before it fails
#   library_flags PACKAGE LIBRARY
#                       prints the compiler and linker flags of PACKAGE
#                       from pkg-config, or -lLIBRARY without pkg-config or
#                       the package's .pc file
#   convertible MODULE...
#                       prints the modules kelvo converts, one a line,
#                       through kelvo-play ($kelvo_play, with $work for its
#                       scratch files). A corpus module with another
#                       channel count is left out, and named on stderr;
#                       one that kelvo-play fails on for another reason is
#                       reported and printed all the same, for the test to
#                       fail on.

skip() {
  echo "SKIPPED: $*"
  exit 77
}

have() {
  command -v "$1" >/dev/null 2>&1
}

need() {
  for tool in "$@"; do
    have "$tool" || skip "$tool is not installed"
  done
}

fail() {
  echo "FAIL: $*"
  exit 1
}

failures=0
note_failure() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

library_flags() {
  if have pkg-config && pkg-config --exists "$1"; then
    pkg-config --cflags --libs "$1"
  else
    echo "-l$2"
  fi
}

convertible() {
  for module in "$@"; do
    if "$kelvo_play" --seconds 0 "$module" "$work/probe.wav" >/dev/null 2>"$work/probe.err"; then
      printf '%s\n' "$module"
    elif grep -q 'is not a 4-channel MOD file$' "$work/probe.err"; then
      echo "not a 4-channel module: $module" >&2
    else
      echo "FAIL: kelvo-play $module: $(cat "$work/probe.err")" >&2
      printf '%s\n' "$module"
    fi
  done
}
