#!/bin/sh
# The demo ROM, run for 600 frames in mGBA's core by the harness:
#
#   gba_test.sh HARNESS|none KELVO_PLAY SOURCE_DIR ROM_DIR
#
# First compiles the player and the driver as Thumb code for the ARM7TDMI
# with warnings as errors (the ROM builds the mixer as ARM). Then reads the
# addresses of gKelvoCpuMean and gKelvoCpuMax from the ELF's symbols, renders
# the demo module with kelvo-play at the ROM's rate, in stereo (Direct Sound
# A's stream on the left, B's on the right), and has the harness compare
# them, both streams of the ROM's mix of each frame with kelvo-play's to the
# bit, and the ROM's two sides, which play alike in mono; the screenshot of
# frame 300 goes to ROM_DIR/frame300.png.
# Then the harness presses A, which must switch to the second song
# (rendered too), and B, which must play an effect over it.
# Exits 77 (skipped) when a tool is missing.
set -u

harness=$1
kelvo_play=$2
source_dir=$3
rom_dir=$4
rate=18157

. "$(dirname "$0")/../common/lib.sh"
# shellcheck source=gba_tools.sh
. "$(dirname "$0")/gba_tools.sh"
require_gba_tools arm-none-eabi-gcc arm-none-eabi-nm
if [ ! -f "$rom_dir/kelvo-demo.gba" ] || [ ! -f "$rom_dir/kelvo-demo.elf" ]; then
  fail "the build made no $rom_dir/kelvo-demo.gba and .elf"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo_gba.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

failed=0
for file in kelvo_player.c kelvo_mix.c gba/kelvo_gba.c; do
  if ! arm-none-eabi-gcc -std=c99 -mcpu=arm7tdmi -mthumb -O2 -ffreestanding \
       -Wall -Wextra -Werror -I"$source_dir/player" \
       -c "$source_dir/player/$file" -o "$work/out.o" 2> "$work/diagnostics"; then
    echo "FAIL: $file does not compile cleanly as Thumb code:"
    head -n 20 "$work/diagnostics"
    failed=1
  fi
done

elf="$rom_dir/kelvo-demo.elf"
mean=$(symbol "$elf" gKelvoCpuMean)
max=$(symbol "$elf" gKelvoCpuMax)
if [ -z "$mean" ] || [ -z "$max" ]; then
  fail "the ELF exports no gKelvoCpuMean or gKelvoCpuMax"
fi
# The driver's double buffer and its state, and the demo's count of frames
# mixed: the harness reads each frame's mix from them.
buffers=$(symbol "$elf" gBuffers)
playing=$(symbol "$elf" gPlaying)
mixed=$(symbol "$elf" gMixed)
frames=$(symbol "$elf" gCpuFrames)
if [ -z "$buffers" ] || [ -z "$playing" ] || [ -z "$mixed" ] || [ -z "$frames" ]; then
  fail "the ELF has no gBuffers, gPlaying, gMixed or gCpuFrames"
fi

# A second more than the 600 frames, for the ROM's start-up delay.
"$kelvo_play" --rate $rate --seconds 11 --stereo "$source_dir/examples/demo.mod" \
  "$work/reference.wav" || fail kelvo-play
# The second song, which the A key switches to after the 600 frames.
"$kelvo_play" --rate $rate --seconds 4 --stereo "$source_dir/examples/second.mod" \
  "$work/second.wav" || fail kelvo-play
"$harness" --rom "$rom_dir/kelvo-demo.gba" --frames 600 --cpu "$mean" "$max" \
  --mixed "$buffers" 304 "$playing" "$mixed" "$frames" \
  --reference "$work/reference.wav" --rate $rate --keys "$work/second.wav" \
  --screenshot 300 "$rom_dir/frame300.png" || failed=1
exit $failed
