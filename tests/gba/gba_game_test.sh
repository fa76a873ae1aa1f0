#!/bin/sh
# The README's quick start for the Game Boy Advance, examples/gba-game, built
# from the installed package alone and run in mGBA's core:
#
#   gba_game_test.sh STEP SOURCE_DIR WORK_DIR PREFIX HARNESS|none KELVO_PLAY DEMO_ROM_DIR [CMAKE]
#
# STEP is `cmake` (its CMakeLists.txt with the installed toolchain file and
# no build type) or `make` (its Makefile, which sets CC after the include).
# The game's songs are the demo module, with markers (E8x) written into a
# few of its free cells, and the second demo song; its sound is a WAV file
# made here. The ROM runs for 600 frames, then the harness presses A (the
# level song) and B (the sound over it). The checks:
#   - the music's loudness follows kelvo-play's render (r >= 0.95), and
#     each frame is the song's next;
#   - the sound, played before any song, is heard from the ROM's first
#     sample to its end and nothing follows until the song; after B it is
#     heard over the level song;
#   - the game saw every marker kelvo-play's trace shows in the frames
#     played, in order, each in the frame its row began in (or one either
#     side, as rounding falls);
#   - the game's mean CPU per frame, from the song's start, is within 10%
#     of the demo ROM's (DEMO_ROM_DIR) with the same song at the same rate,
#     and the cartridge's wait states are those KelvoGbaInit sets.
# Builds must be free of warnings, and the ROM's header hold the start-up
# code's title, game and maker codes and the right checksum. A step whose tools are missing exits 77,
# which CTest reports as skipped.
set -u

step=$1
source_dir=$2
work=$3
prefix=$4
harness=$5
kelvo_play=$6
demo_dir=$7
cmake=${8:-cmake}
rate=18157
bytes=304        # samples a frame at the rate
song_frame=24    # the frame the game starts its song in (game.c)
frames=600

gba=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../common/lib.sh
. "$gba/../common/lib.sh"
# shellcheck source=gba_tools.sh
. "$gba/gba_tools.sh"
require_gba_tools arm-none-eabi-gcc arm-none-eabi-nm arm-none-eabi-objcopy python3
case $step in
  cmake) have "$cmake" || skip "cmake not found"
         have ninja || skip "ninja not found" ;;
  make) have make || skip "make not found" ;;
  *) fail "unknown step $step" ;;
esac

[ -x "$prefix/bin/kelvo" ] || fail "no installed kelvo in $prefix (the install tree step failed)"
[ -f "$demo_dir/kelvo-demo.gba" ] || fail "no demo ROM in $demo_dir"

game=$work/$step
rm -rf "$game"
mkdir -p "$work" || fail "cannot create $work"
cp -R "$source_dir/examples/gba-game" "$game" || fail "cannot copy the game"
mkdir -p "$game/music" "$game/sounds"
cp "$source_dir/examples/second.mod" "$game/music/level.mod" || fail "cannot copy second.mod"

# The title song: the demo module with markers in cells that hold no effect
# (pattern, row, value; two in row 20), and the sound: 0.2 s of a square
# wave at 22,050 Hz, 16-bit mono, loud from its first sample to its last.
python3 - "$source_dir/examples/demo.mod" "$game/music/title.mod" "$game/sounds/jump.wav" <<'PY' ||
import struct, sys
mod = bytearray(open(sys.argv[1], "rb").read())
for pattern, row, value in [(0, 4, 1), (0, 20, 2), (0, 20, 3), (0, 36, 4), (0, 52, 5),
                            (1, 2, 6), (1, 10, 7)]:
    cells = [1084 + pattern * 1024 + row * 16 + 4 * c for c in range(4)]
    free = [at for at in cells if mod[at + 2] & 15 == 0 and mod[at + 3] == 0]
    mod[free[0] + 2] |= 0xE
    mod[free[0] + 3] = 0x80 | value
open(sys.argv[2], "wb").write(mod)
n = 4410
data = b"".join(struct.pack("<h", 20000 if (i * (40 + i // 20)) % 2205 < 1102 else -20000)
                for i in range(n))
open(sys.argv[3], "wb").write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
                              struct.pack("<IHHIIHH", 16, 1, 1, 22050, 44100, 2, 16) +
                              b"data" + struct.pack("<I", len(data)) + data)
PY
  fail "cannot make the game's song and sound"
effect_samples=$(( (4410 * rate + 22049) / 22050 ))
touch -d '1 hour ago' "$game"/music/* "$game"/sounds/* 2>/dev/null

# Builds, twice: the second must convert and compile nothing.
case $step in
cmake)
  set -- "$cmake" --build "$game/build"
  CFLAGS="-Wall -Wextra -Werror" "$cmake" -S "$game" -B "$game/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/share/kelvo/arm-none-eabi.cmake" \
    > "$work/$step.configure.log" 2>&1 ||
    fail "configuring the game failed: $(cat "$work/$step.configure.log")"
  rom=$game/build/game.gba
  elf=$game/build/game.elf
  ;;
make)
  set -- make -C "$game" KELVO_PREFIX="$prefix"
  rom=$game/game.gba
  elf=$game/game.elf
  ;;
esac
out=$("$@" 2>&1) || fail "building the game failed: $out"
case $out in
  *warning:*) fail "the game's build warns: $out" ;;
esac
[ "$(printf '%s\n' "$out" | grep -c 'Success!')" -eq 3 ] ||
  fail "the build did not convert the two songs and the sound: $out"
[ -f "$rom" ] || fail "the build made no $rom"
again=$("$@" 2>&1) || fail "the second build failed: $again"
case $again in
  *Success!*|*" -c "*|*Linking*) fail "the second build did something: $again" ;;
esac
# The cartridge header's checksum: byte 0xBD is minus (0x19 + the sum of
# bytes 0xA0 to 0xBC), modulo 256.
od -An -tu1 -j 160 -N 30 -v "$rom" | tr -s ' \n' '\n\n' | sed '/^$/d' |
  awk '{ byte[NR] = $1 } END { for (i = 1; i <= 29; ++i) sum += byte[i]
                               exit (byte[30] + 25 + sum) % 256 != 0 }' ||
  fail "the ROM's header checksum is wrong"
title=$(dd if="$rom" bs=1 skip=160 count=9 2>/dev/null)$(dd if="$rom" bs=1 skip=172 count=6 2>/dev/null)
[ "$title" = KELVOGAMECKVE00 ] || fail "the ROM's header holds the title and codes \"$title\""
echo "ok: built $rom from the installed package, its header's title, codes and checksum right"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvo_gba_game.XXXXXX") || exit 2
trap 'rm -rf "$scratch"' EXIT

# The reference: the song's render after the frames before it, silent.
"$kelvo_play" --rate $rate --seconds 11 "$game/music/title.mod" "$scratch/title.wav" &&
  "$kelvo_play" --rate $rate --seconds 4 "$game/music/level.mod" "$scratch/level.wav" ||
  fail "kelvo-play"
{ head -c 44 "$scratch/title.wav"
  head -c $((2 * song_frame * bytes)) /dev/zero
  tail -c +45 "$scratch/title.wav"; } > "$scratch/reference.wav"

set -- --word count "$(symbol "$elf" gMarkerCount)" --word waitcnt 4000204
markers=$(symbol "$elf" gMarkers)
marker_frames=$(symbol "$elf" gMarkerFrames)
[ -n "$markers" ] && [ -n "$marker_frames" ] || fail "the game exports no gMarkers"
i=0
while [ $i -lt 16 ]; do
  set -- "$@" --word "marker$i" "$(printf '%x' $((0x$markers + 4 * i)))" \
          --word "frame$i" "$(printf '%x' $((0x$marker_frames + 4 * i)))"
  i=$((i + 1))
done
"$harness" --rom "$rom" --frames $frames --cpu "$(symbol "$elf" gCpuMean)" "$(symbol "$elf" gCpuMax)" \
  --reference "$scratch/reference.wav" --rate $rate --keys "$scratch/level.wav" \
  --intro $effect_samples $((song_frame * bytes)) "$@" > "$scratch/run.log" 2>&1
status=$?
grep -v "^word " "$scratch/run.log"
[ $status -eq 0 ] || fail "the harness's checks"

# The cartridge's wait states, as KelvoGbaInit sets them (the register's
# low half).
awk '$1 == "word" && $2 == "waitcnt" { exit $3 % 65536 != 17175 }' "$scratch/run.log" ||
  fail "WAITCNT is not 0x4317 after KelvoGbaInit"
echo "ok: WAITCNT is 0x4317"

# The markers kelvo-play's trace shows whose row begins in the samples the
# game mixed: tick, order, row, channel, value, then the frame it began in.
"$kelvo_play" --trace --seconds 11 "$game/music/title.mod" |
  awk -v rate=$rate -v bytes=$bytes -v first=$song_frame -v frames=$frames '
    {
      for (i = 18; i + 2 <= NF; i += 3) {
        if ($i != "marker") continue
        # The tick starts at its time in samples, rounded up (125 BPM).
        at = (NR - 1) * rate * 2.5 / 125
        sample = int(at) + (at > int(at))
        if (first + int(sample / bytes) < frames)
          print $1, $2, $(i + 1), $(i + 2), first + int(sample / bytes)
      }
    }' > "$scratch/want"
awk '
  $1 == "word" && $2 == "count" { count = $3 }
  $1 == "word" && $2 ~ /^marker/ { v = $3; n = substr($2, 7)
    marker[n] = int(v / 16777216) " " int(v / 65536) % 256 " " int(v / 256) % 256 " " v % 256 }
  $1 == "word" && $2 ~ /^frame/ { frame[substr($2, 6)] = $3 }
  END { for (n = 0; n < count && n < 16; ++n) print marker[n], frame[n] }' "$scratch/run.log" \
  > "$scratch/got"
want=$(awk '{ print $1, $2, $3, $4 }' "$scratch/want")
got=$(awk '{ print $1, $2, $3, $4 }' "$scratch/got")
[ -n "$want" ] || fail "the trace shows no marker in the frames played"
[ "$got" = "$want" ] ||
  fail "the game saw the markers (order row channel value)
$got
where kelvo-play's trace shows
$want"
paste -d ' ' "$scratch/want" "$scratch/got" |
  awk '{ d = $10 - $5; if (d < -1 || d > 1) { print "marker " $4 " seen in frame " $10 ", its row began in " $5; bad = 1 } }
       END { exit bad }' || fail "a marker came in the wrong frame"
echo "ok: the game saw the $(wc -l < "$scratch/want") markers of the frames played, in order, each in its row's frame"

# The CPU: the demo ROM's mean over its 600 frames, the same song at the
# same rate, against the game's from its song's start.
demo_elf=$demo_dir/kelvo-demo.elf
"$harness" --rom "$demo_dir/kelvo-demo.gba" --frames $frames \
  --cpu "$(symbol "$demo_elf" gKelvoCpuMean)" "$(symbol "$demo_elf" gKelvoCpuMax)" \
  > "$scratch/demo.log" 2>&1 || fail "the demo ROM: $(cat "$scratch/demo.log")"
demo=$(awk '/^cpu mean/ { print $3 }' "$scratch/demo.log")
mine=$(awk '/^cpu mean/ { print $3 }' "$scratch/run.log")
awk -v a="$mine" -v b="$demo" 'BEGIN {
  printf "%s: the game'\''s mean CPU %d cycles a frame (%.2f%%), the demo ROM'\''s %d (%.2f%%): %+.1f%%\n",
         (a <= 1.1 * b && a >= 0.9 * b) ? "ok" : "FAIL", a, 100 * a / 280896, b, 100 * b / 280896,
         100 * (a - b) / b
  exit !(a <= 1.1 * b && a >= 0.9 * b) }' || exit 1
exit 0
