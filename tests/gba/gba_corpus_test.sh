#!/bin/sh
# The demo ROM built for each module of the corpus and of the ProTracker test
# cases in turn (as its first song), run for 600 frames in mGBA's core, both
# streams of its mix of every frame checked to the bit against kelvo-play's
# 8-bit stereo render (Direct Sound A's stream on the left, B's on the
# right): the mixer's ARM code runs only on the handheld, so this is where
# its loops, loops round a block's end and prescaled copies meet real
# modules. Then the demo songs with two looped sound effects from the start,
# against the same effects played over the song through the generated header
# on the host (common/header_play.c), and switching songs every 60 frames,
# against the same switches there; the demo ROM in stereo, whose sides must
# follow the streams. Then the test ROMs of mix_checks.c (built by the
# Makefile here): the mixes into buffers off a word, the pair mix against
# each voice mixed alone, and the mix of the edges of mix_edges.h against
# the host's. Prints each ROM's CPU figures.
#
#   gba_corpus_test.sh HARNESS|none KELVO KELVO_PLAY SOURCE_DIR
#
# Exits 77 (skipped) when a tool is missing.
set -u

harness=$1
kelvo=$2
kelvo_play=$3
source_dir=$4
rate=18157
bytes=304  # a frame at 18,157 Hz, and each of the driver's two buffers

gba=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../common/lib.sh
. "$gba/../common/lib.sh"
tests=$source_dir/tests
# shellcheck source=gba_tools.sh
. "$gba/gba_tools.sh"
require_gba_tools arm-none-eabi-gcc arm-none-eabi-nm make cc python3

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo_gba_corpus.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

corpus=$(sh "$tests/common/corpus_modules.sh")
# shellcheck disable=SC2086
convertible $corpus "$tests"/data/playback-cases/*.mod > "$work/modules"
[ -s "$work/modules" ] || fail "no module to play"

# The ROM for MODULE (and with EFFECTS looped effects, STEREO, and a switch
# of songs every SWITCH frames) in OUT/rom.
build_rom() {  # build_rom OUT MODULE EFFECTS [STEREO [SWITCH]]
  make -s -C "$source_dir/examples/gba" KELVO="$kelvo" O="$1/rom" RATE=$rate \
    MODULE="$2" SECOND_MODULE="$2" EFFECTS="$3" STEREO="${4:-0}" SWITCH="${5:-0}" \
    > "$1/build.log" 2>&1
}

# Runs OUT/rom's ROM against the stereo reference OUT/reference.wav; prints
# a line for NAME. CHECKS is --exact (the mix alone) or --stereo (the mix,
# the sound and its sides).
run_rom() {  # run_rom OUT NAME [CHECKS]
  elf="$1/rom/kelvo-demo.elf"
  if "$harness" --rom "$1/rom/kelvo-demo.gba" --frames 600 \
       --cpu "$(symbol "$elf" gKelvoCpuMean)" "$(symbol "$elf" gKelvoCpuMax)" \
       --reference "$1/reference.wav" --rate $rate \
       --mixed "$(symbol "$elf" gBuffers)" $bytes "$(symbol "$elf" gPlaying)" \
               "$(symbol "$elf" gMixed)" "$(symbol "$elf" gCpuFrames)" "${3:---exact}" \
       > "$1/run.log" 2>&1; then
    echo "ok $2: $(grep '^cpu mean' "$1/run.log")"
  else
    echo "FAIL: $2:"
    cat "$1/run.log"
  fi
}

# One ROM and one run a module, six at a time.
play() {
  module=$1
  name=$(basename "$module" .mod)
  out="$work/$name"
  mkdir -p "$out"
  if ! build_rom "$out" "$module" 0; then
    echo "FAIL: $name: the ROM does not build:"
    head -n 20 "$out/build.log"
    return
  fi
  "$kelvo_play" --rate $rate --seconds 11 --stereo "$module" "$out/reference.wav" >/dev/null ||
    { echo "FAIL: $name: kelvo-play"; return; }
  run_rom "$out" "$name"
}

# The demo ROM in stereo: its mix as in mono, and channels 1 and 4 on the
# left, 2 and 3 on the right.
stereo() {
  out="$work/stereo"
  mkdir -p "$out"
  if ! build_rom "$out" "$source_dir/examples/demo.mod" 0 1; then
    echo "FAIL: stereo: the ROM does not build:"
    head -n 20 "$out/build.log"
    return
  fi
  "$kelvo_play" --rate $rate --seconds 11 --stereo "$source_dir/examples/demo.mod" \
    "$out/reference.wav" >/dev/null || { echo "FAIL: stereo: kelvo-play"; return; }
  run_rom "$out" "demo in stereo" --stereo
}

# The demo song with two effects, or switching songs (to a copy of itself)
# every 60 frames: the reference from its header on the host, played alike.
from_header() {  # from_header NAME EFFECTS SWITCH
  out="$work/$1"
  mkdir -p "$out"
  if ! build_rom "$out" "$source_dir/examples/demo.mod" "$2" 0 "$3"; then
    echo "FAIL: $1: the ROM does not build:"
    head -n 20 "$out/build.log"
    return
  fi
  # shellcheck disable=SC2046
  if ! cc -std=c99 -O2 -I"$out/rom/demo" -I"$source_dir/player" -o "$out/header_play" \
       "$tests/common/header_play.c" "$source_dir/player/kelvo_player.c" \
       "$source_dir/player/kelvo_mix.c" > "$out/cc.log" 2>&1 ||
     ! "$out/header_play" $rate $((rate * 11)) "$2" pair $([ "$3" = 0 ] || echo "$3") \
       > "$out/reference.raw"; then
    echo "FAIL: $1: header_play:"
    head -n 20 "$out/cc.log"
    return
  fi
  python3 - "$out/reference.raw" "$out/reference.wav" $rate <<'PY'
import struct, sys
raw = open(sys.argv[1], "rb").read()
rate = int(sys.argv[3])
header = b"RIFF" + struct.pack("<I", 36 + len(raw)) + b"WAVEfmt " + struct.pack(
    "<IHHIIHH", 16, 1, 2, rate, 4 * rate, 4, 16) + b"data" + struct.pack("<I", len(raw))
open(sys.argv[2], "wb").write(header + raw)
PY
  if [ "$3" = 0 ]; then
    run_rom "$out" "demo with $2 effects"
  else
    run_rom "$out" "demo switching songs every $3 frames"
  fi
}
# The test ROM of mix_checks.c with CHECK in OUT/rom (kelvo-check.gba and
# .elf); prints a line for CHECK where it does not build.
build_check() {  # build_check OUT CHECK
  if ! make -s -C "$gba" KELVO="$kelvo" O="$1/rom" RATE=$rate CHECK="$2" \
         > "$1/build.log" 2>&1; then
    echo "FAIL: $2: the ROM does not build:"
    head -n 20 "$1/build.log"
    return 1
  fi
}
# The mixer's byte-at-a-time output, which the driver's word-aligned
# buffers never take: the test ROM built to mix into buffers off a word
# checks each byte against its mix into an aligned one.
unaligned() {
  out="$work/unaligned"
  mkdir -p "$out"
  build_check "$out" unaligned || return
  elf="$out/rom/kelvo-check.elf"
  "$harness" --rom "$out/rom/kelvo-check.gba" --frames 200 \
    --word bytes "$(symbol "$elf" gUnalignedBytes)" \
    --word differ "$(symbol "$elf" gUnalignedDiffer)" \
    > "$out/run.log" 2>&1
  bytes=$(word "$out/run.log" bytes)
  differ=$(word "$out/run.log" differ)
  # 120 mixes of 1 to 600 samples at each of 3 offsets, of one stream
  # (KelvoMix8) and of two (KelvoMix8Pair).
  want=$(awk 'BEGIN { for (r = 0; r < 120; ++r) n += 1 + (r * 263) % 600; print 9 * n }')
  if [ "$bytes" = "$want" ] && [ "$differ" = 0 ]; then
    echo "ok unaligned: $bytes bytes mixed off a word, as into an aligned buffer"
  else
    echo "FAIL: unaligned: $differ of ${bytes:-no} bytes (of $want) differ:"
    cat "$out/run.log"
  fi
}
# The ROM's pair mix against each voice mixed alone, in the ROM itself
# (CHECK=mixcheck): its ARM code over random voices of every kind.
mixcheck() {
  out="$work/mixcheck"
  mkdir -p "$out"
  build_check "$out" mixcheck || return
  elf="$out/rom/kelvo-check.elf"
  "$harness" --rom "$out/rom/kelvo-check.gba" --frames 3600 \
    --word samples "$(symbol "$elf" gMixCheckSamples)" \
    --word differ "$(symbol "$elf" gMixCheckDiffer)" \
    --word rounds "$(symbol "$elf" gMixCheckRounds)" \
    > "$out/run.log" 2>&1
  samples=$(word "$out/run.log" samples)
  differ=$(word "$out/run.log" differ)
  rounds=$(word "$out/run.log" rounds)
  if [ "$rounds" = 240 ] && [ "$differ" = 0 ]; then
    echo "ok mixcheck: $samples samples of random voices, both streams, each voice mixed alone"
  else
    echo "FAIL: mixcheck: ${differ:-?} bytes and voices differ in ${rounds:-no} of 240 rounds:"
    cat "$out/run.log"
  fi
}
# The mixer's ARM code where positions land on a loop's end itself: the
# test ROM built to run mix_edges.h (sounds and a song stepping exactly a
# byte a sample, loops ending their blocks) must hash what it mixes as the
# C code does on the host.
edges() {
  out="$work/edges"
  mkdir -p "$out"
  build_check "$out" edges || return
  if ! cc -std=c99 -O2 -I"$source_dir/player" -I"$gba" -o "$out/mix_edges" \
       "$gba/mix_edges.c" "$source_dir/player/kelvo_player.c" \
       "$source_dir/player/kelvo_mix.c" > "$out/cc.log" 2>&1; then
    echo "FAIL: edges: mix_edges does not build:"
    head -n 20 "$out/cc.log"
    return
  fi
  want=$("$out/mix_edges")
  elf="$out/rom/kelvo-check.elf"
  # About 190 frames of mixing, from the start.
  "$harness" --rom "$out/rom/kelvo-check.gba" --frames 400 \
    --word hash "$(symbol "$elf" gEdgeHash)" --word bytes "$(symbol "$elf" gEdgeBytes)" \
    > "$out/run.log" 2>&1
  got=$(awk '$1 == "word" { printf "%s%s", sep, $3; sep = " " }' "$out/run.log")
  if [ -n "$want" ] && [ "$got" = "$want" ]; then
    echo "ok edges: hash and bytes $got, as on the host"
  else
    echo "FAIL: edges: the ROM's hash and bytes ${got:-none}, the host's ${want:-none}:"
    cat "$out/run.log"
  fi
}
failed=0
running=0
while IFS= read -r module; do
  play "$module" > "$work/$(basename "$module" .mod).result" &
  running=$((running + 1))
  if [ $running -ge 6 ]; then
    wait
    running=0
  fi
done < "$work/modules"
from_header effects 2 0 > "$work/effects.result" &
from_header switching 0 60 > "$work/switching.result" &
stereo > "$work/stereo.result" &
unaligned > "$work/unaligned.result" &
mixcheck > "$work/mixcheck.result" &
edges > "$work/edges.result" &
wait
for result in "$work"/*.result; do
  cat "$result"
  grep -q '^FAIL' "$result" && failed=1
done
exit $failed
