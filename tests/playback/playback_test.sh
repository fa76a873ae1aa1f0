#!/bin/sh
# Playback checks of the player on real modules:
#
#   playback_test.sh MODE KELVO KELVO_PLAY SOURCE_DIR WORK_DIR
#
# MODE is one of
#   traces    every tick of `kelvo-play --trace` against libxmp's, in
#             ProTracker mode, for the two demo songs, the corpus and the ProTracker
#             test cases (compare_traces.py; trace_exceptions.txt lists the
#             test cases where ProTracker and libxmp part, with the reason;
#             trace_protracker.txt holds those cases' ticks to ProTracker's
#             values where libxmp's differ)
#   loudness  the loudness envelope (RMS per 20 ms) of kelvo-play's render
#             of each corpus module against libxmp's, r >= 0.95 but for
#             the modules loudness_exceptions.txt names
#   header    the generated header of the demo songs, each corpus module and each
#             test case, compiled into a program with the player: its
#             16-bit output must be kelvo-play's, byte for byte
# Exits 77 (skipped) when libxmp, python3 or a C compiler is missing.
set -u
. "$(dirname "$0")/../common/lib.sh"

mode=$1
kelvo=$2
kelvo_play=$3
source_dir=$4
work=$5
cc=${CC:-cc}
tests=$source_dir/tests
cases=$tests/data/playback-cases

have "$cc" || skip "no C compiler ($cc)"
rm -rf "$work"
mkdir -p "$work" || exit 2

corpus=$(sh "$tests/common/corpus_modules.sh")

build_xmp_trace() {
  xmp_flags=$(library_flags libxmp xmp)
  have python3 || skip "no python3"
  # shellcheck disable=SC2086
  "$cc" -O2 -o "$work/xmp_trace" "$tests/playback/xmp_trace.c" $xmp_flags \
    2>"$work/xmp_trace.err" || skip "libxmp is not installed: $(head -n 1 "$work/xmp_trace.err")"
}

failed=0
case $mode in
  traces)
    build_xmp_trace
    # shellcheck disable=SC2086
    convertible "$source_dir/examples/demo.mod" "$source_dir/examples/second.mod" $corpus "$cases"/*.mod > "$work/modules"
    [ -s "$work/modules" ] || fail "no module to play"
    while IFS= read -r module; do
      name=$(basename "$module")
      "$kelvo_play" --trace "$module" > "$work/ours.txt" || { failed=1; continue; }
      "$work/xmp_trace" "$module" > "$work/theirs.txt" || { failed=1; continue; }
      # An exception names the file, the agreement it reaches and whether
      # the traces may end apart: "NAME PERCENT same|ends-apart REASON".
      flags=
      exception=$(grep "^$name " "$tests/playback/trace_exceptions.txt" || true)
      if [ -n "$exception" ]; then
        set -- $exception
        flags="--min-channel $2"
        [ "$3" = ends-apart ] && flags="$flags --ends-apart"
      fi
      # shellcheck disable=SC2086
      python3 "$tests/playback/compare_traces.py" "$work/ours.txt" "$work/theirs.txt" \
        --name "$name" --pinned "$tests/playback/trace_protracker.txt" $flags || failed=1
    done < "$work/modules"
    ;;
  loudness)
    build_xmp_trace
    [ -n "$corpus" ] || skip "no corpus modules (tecnoballz-data, freedroid-data, tuxtype-data)"
    # shellcheck disable=SC2086
    convertible $corpus > "$work/modules"
    [ -s "$work/modules" ] || fail "no module to play"
    while IFS= read -r module; do
      "$kelvo_play" "$module" "$work/ours.wav" >/dev/null || { failed=1; continue; }
      "$work/xmp_trace" --wav "$work/theirs.wav" "$module" >/dev/null || { failed=1; continue; }
      name=$(basename "$module")
      flags=
      exception=$(grep "^$name " "$tests/playback/loudness_exceptions.txt" || true)
      [ -n "$exception" ] && flags="--min-r $(echo "$exception" | cut -d' ' -f2)"
      # shellcheck disable=SC2086
      python3 "$tests/playback/loudness.py" "$work/ours.wav" "$work/theirs.wav" \
        --name "$name" $flags || failed=1
    done < "$work/modules"
    ;;
  header)
    mkdir -p "$work/include" "$work/out" || exit 2
    cp "$source_dir/examples/header/gba.h" "$work/include/header\\gba.h" || exit 2
    # shellcheck disable=SC2086
    convertible "$source_dir/examples/demo.mod" "$source_dir/examples/second.mod" $corpus "$cases"/*.mod > "$work/modules"
    [ -s "$work/modules" ] || fail "no module to play"
    while IFS= read -r module; do
      rm -f "$work/out/ModData.h"
      (cd "$work/out" && "$kelvo" "$module") >/dev/null || { failed=1; continue; }
      if ! "$cc" -std=c99 -O2 -Wall -Wextra -Werror -I"$work/out" -I"$work/include" \
           -I"$source_dir/player" -o "$work/header_play" "$tests/common/header_play.c" \
           "$source_dir/player/kelvo_player.c" "$source_dir/player/kelvo_mix.c" \
           2>"$work/cc.err"; then
        echo "FAIL: $module: the program with its header does not build:"
        head -n 20 "$work/cc.err"
        failed=1
        continue
      fi
      "$kelvo_play" --bits 16 "$module" "$work/preview.wav" >/dev/null || { failed=1; continue; }
      # The WAV's sound is all that follows its 44-byte header.
      tail -c +45 "$work/preview.wav" > "$work/preview.raw"
      samples=$(($(wc -c < "$work/preview.raw") / 2))
      "$work/header_play" 18157 "$samples" > "$work/header.raw" || { failed=1; continue; }
      if cmp -s "$work/preview.raw" "$work/header.raw"; then
        echo "ok $(basename "$module"): $samples samples alike"
      else
        echo "FAIL: $module: the header's sound is not kelvo-play's: $(cmp "$work/preview.raw" "$work/header.raw" 2>&1)"
        failed=1
      fi
    done < "$work/modules"
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
exit $failed
