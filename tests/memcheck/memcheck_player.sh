#!/bin/sh
# The player under valgrind's memcheck: kelvo-play renders the demo in
# stereo and in 16-bit mono, and traces every ProTracker test case, with no
# error of any kind (valgrind exits 99 on one).
#
#   memcheck_player.sh KELVO_PLAY SOURCE_DIR
set -u
. "$(dirname "$0")/../common/lib.sh"
kelvo_play=$1
source_dir=$2

have valgrind || { echo "valgrind is not installed"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-memcheck-player-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT

run() {
  if ! valgrind -q --error-exitcode=99 --leak-check=no --log-file="$dir/valgrind.log" \
       "$kelvo_play" "$@" >/dev/null 2>"$dir/err"; then
    echo "FAIL: kelvo-play $*:"
    cat "$dir/err" "$dir/valgrind.log"
    exit 1
  fi
  echo "ok kelvo-play $*"
}

run --stereo --seconds 20 "$source_dir/examples/demo.mod" "$dir/stereo.wav"
run --bits 16 --seconds 20 "$source_dir/examples/demo.mod" "$dir/mono.wav"
for module in "$source_dir"/tests/data/playback-cases/*.mod; do
  run --trace "$module"
done
