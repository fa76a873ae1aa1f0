#!/bin/sh
# kelvo-sound under valgrind's memcheck: each WAV fixture the build converts
# for the tests, converted again, and one cut inside its samples, with no
# error of any kind (valgrind exits 99 on one).
#
#   memcheck_sound.sh KELVO_SOUND FIXTURE_DIR
set -u
. "$(dirname "$0")/../common/lib.sh"
kelvo_sound=$1
fixtures=$2

have valgrind || { echo "valgrind is not installed"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-memcheck-sound-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT

run() {  # run WAV STATUS
  (cd "$dir" && valgrind -q --error-exitcode=99 --leak-check=no --log-file=valgrind.log \
     "$kelvo_sound" sound "$1" >/dev/null 2>err)
  status=$?
  if [ $status -ne "$2" ]; then
    echo "FAIL: kelvo-sound sound $1 exited $status:"
    cat "$dir/err" "$dir/valgrind.log"
    exit 1
  fi
  echo "ok kelvo-sound sound $1"
}

found=0
for wav in "$fixtures"/*.wav; do
  [ -f "$wav" ] || continue
  found=1
  run "$wav" 0
done
[ $found = 1 ] || fail "no WAV fixture in $fixtures"
head -c 300 "$fixtures/stereo16.wav" > "$dir/cut.wav"
run "$dir/cut.wav" 1
