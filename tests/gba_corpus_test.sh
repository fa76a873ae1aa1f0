#!/bin/sh
# The demo ROM built for each module of the corpus and of the ProTracker test
# cases in turn (as its first song), run for 600 frames in mGBA's core, its
# mix of every frame checked to the bit against kelvo-play's 8-bit render:
# the mixer's ARM code runs only on the handheld, so this is where its
# loops, loops round a block's end and copies into fast memory meet real
# modules. Prints each module's CPU figures.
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

for tool in arm-none-eabi-gcc arm-none-eabi-nm make; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed"
    exit 77
  fi
done
if [ "$harness" = none ]; then
  echo "SKIPPED: libmgba (libmgba-dev) or zlib is not installed"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo_gba_corpus.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

tests=$(cd "$(dirname "$0")" && pwd)
corpus=$(sh "$tests/corpus_modules.sh")
# shellcheck disable=SC2086
for module in $corpus "$tests"/data/playback-cases/*.mod; do
  [ -f "$module" ] || continue
  # The modules kelvo converts: 4-channel ones.
  "$kelvo_play" --seconds 0.1 "$module" "$work/probe.wav" >/dev/null 2>&1 || continue
  echo "$module"
done > "$work/modules"
if [ ! -s "$work/modules" ]; then
  echo "FAIL: no module to play"
  exit 1
fi

# One ROM and one run a module, six at a time.
play() {
  module=$1
  name=$(basename "$module" .mod)
  out="$work/$name"
  mkdir -p "$out"
  if ! make -s -C "$source_dir/examples/gba" KELVO="$kelvo" O="$out/rom" RATE=$rate \
       MODULE="$module" SECOND_MODULE="$module" > "$out/build.log" 2>&1; then
    echo "FAIL: $name: the ROM does not build:"
    head -n 20 "$out/build.log"
    return
  fi
  elf="$out/rom/kelvo-demo.elf"
  symbol() {
    arm-none-eabi-nm "$elf" | awk -v name="$1" '$3 == name { print $1 }'
  }
  "$kelvo_play" --rate $rate --seconds 11 "$module" "$out/reference.wav" >/dev/null ||
    { echo "FAIL: $name: kelvo-play"; return; }
  if "$harness" --rom "$out/rom/kelvo-demo.gba" --frames 600 \
       --cpu "$(symbol gKelvoCpuMean)" "$(symbol gKelvoCpuMax)" \
       --reference "$out/reference.wav" --rate $rate \
       --mixed "$(symbol gBuffers)" $bytes "$(symbol gPlaying)" "$(symbol gMixed)" \
               "$(symbol gCpuFrames)" --exact > "$out/run.log" 2>&1; then
    echo "ok $name: $(grep '^cpu mean' "$out/run.log")"
  else
    echo "FAIL: $name:"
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
wait
for result in "$work"/*.result; do
  cat "$result"
  grep -q '^FAIL' "$result" && failed=1
done
exit $failed
