#!/bin/sh
# The player against a second reference, libopenmpt:
#
#   openmpt_test.sh MODE KELVO_PLAY SOURCE_DIR WORK_DIR
#
# MODE is one of
#   rows   the rows of `kelvo-play --trace`, their start times and the
#          song's length against libopenmpt's render (openmpt_render.c),
#          for the demo songs, every corpus module and the ProTracker test
#          cases
#   ticks  each channel of each test case on its own, every sample a
#          square wave: its volume and period on each tick against the
#          trace's
# openmpt_exceptions.txt lists, with the reason, where the two may part.
# Exits 77 (skipped) when libopenmpt, python3 or a C compiler is missing.
set -u
. "$(dirname "$0")/../common/lib.sh"

mode=$1
kelvo_play=$2
source_dir=$3
work=$4
cc=${CC:-cc}
tests=$source_dir/tests
cases=$tests/data/playback-cases

have "$cc" || skip "no C compiler ($cc)"
have python3 || skip "no python3"
rm -rf "$work"
mkdir -p "$work" || exit 2

openmpt_flags=$(library_flags libopenmpt openmpt)
# shellcheck disable=SC2086
"$cc" -O2 -o "$work/openmpt_render" "$tests/openmpt/openmpt_render.c" $openmpt_flags -lm \
  2>"$work/openmpt_render.err" ||
  skip "libopenmpt is not installed: $(head -n 1 "$work/openmpt_render.err")"

# The exceptions for `name` and `check`, as --allow options.
allowed() {
  grep "^$1 $2[ :]" "$tests/openmpt/openmpt_exceptions.txt" | while read -r _ what _; do
    echo "--allow $what"
  done
}

failed=0
case $mode in
  rows)
    corpus=$(sh "$tests/common/corpus_modules.sh")
    # shellcheck disable=SC2086
    convertible "$source_dir/examples/demo.mod" "$source_dir/examples/second.mod" $corpus \
      "$cases"/*.mod > "$work/modules"
    [ -s "$work/modules" ] || fail "no module to play"
    while IFS= read -r module; do
      name=$(basename "$module")
      "$kelvo_play" --trace "$module" > "$work/trace.txt" || { failed=1; continue; }
      "$work/openmpt_render" "$module" > "$work/render.txt" || { failed=1; continue; }
      # shellcheck disable=SC2046
      python3 "$tests/openmpt/compare_openmpt.py" rows "$work/trace.txt" "$work/render.txt" \
        --name "$name" $(allowed "$name" rows; allowed "$name" times; allowed "$name" length) ||
        failed=1
    done < "$work/modules"
    ;;
  ticks)
    for module in "$cases"/*.mod; do
      name=$(basename "$module")
      "$kelvo_play" --trace "$module" > "$work/trace.txt" || { failed=1; continue; }
      for channel in 0 1 2 3; do
        "$work/openmpt_render" --channel "$channel" "$module" > "$work/render.txt" ||
          { failed=1; continue; }
        # shellcheck disable=SC2046
        python3 "$tests/openmpt/compare_openmpt.py" ticks "$work/trace.txt" "$work/render.txt" \
          "$channel" --name "$name" $(allowed "$name" "ticks$channel" | sed 's/ticks[0-3]/ticks/') ||
          failed=1
      done
    done
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
exit $failed
