#!/usr/bin/env bash
# The handheld game of the README's quick start (examples/gba-game), built
# from an installed package with CMake at each build type (none given,
# Debug, Release, RelWithDebInfo, MinSizeRel) and with its Makefile, beside
# the demo ROM at the same rate with the same song: each ROM runs 600
# frames in mGBA's core (the test harness), which reads the mean and the
# largest cycles of a frame's KelvoGbaMix as the ROM counts them with timers
# 2 and 3 (the game from its song's start, the demo from its first frame).
# Then the demo ROM with the cartridge's wait states left at their power-on
# value (WAITCNT 0) rather than the driver's 0x4317, for what other wait
# states cost. Only prints.
#
# Usage (from anywhere): bash bench/gba_game_cpu.sh [FRAMES]
# Needs cmake, ninja, make, arm-none-eabi-gcc and binutils, python3,
# libmgba-dev and zlib.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-gba-bench"
frames=${1:-600}
frame_cycles=280896

for tool in cmake ninja make arm-none-eabi-gcc arm-none-eabi-nm python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool not found" >&2; exit 1; }
done

configure=(cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release)
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  configure+=(-G Ninja)
fi
mkdir -p "$build"
log="$build/bench-build.log"
if ! { "${configure[@]}" && cmake --build "$build" --target kelvo kelvo-play kelvo-sound kelvo_gba_harness; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "bench: build failed (is libmgba-dev installed?)" >&2
  exit 1
fi
harness="$build/tests/kelvo_gba_harness"
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo_bench_game.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }

# The game's files: the demo module as its title song, as in the demo ROM.
game="$work/game"
cp -R "$root/examples/gba-game" "$game"
mkdir -p "$game/music" "$game/sounds"
cp "$root/examples/demo.mod" "$game/music/title.mod"
cp "$root/examples/second.mod" "$game/music/level.mod"
python3 - "$game/sounds/jump.wav" <<'PY'
import struct, sys
data = b"".join(struct.pack("<h", 20000 if i % 50 < 25 else -20000) for i in range(4410))
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
                              struct.pack("<IHHIIHH", 16, 1, 1, 22050, 44100, 2, 16) +
                              b"data" + struct.pack("<I", len(data)) + data)
PY

# Runs ROM with ELF's counters: prints the mean and the largest.
run() {  # run ROM ELF MEAN_SYMBOL MAX_SYMBOL
  "$harness" --rom "$1" --frames "$frames" \
    --cpu "$(arm-none-eabi-nm "$2" | awk -v s="$3" '$3 == s { print $1 }')" \
          "$(arm-none-eabi-nm "$2" | awk -v s="$4" '$3 == s { print $1 }')" |
    awk '/^cpu mean/ { print $3, $5 }'
}

demo() {  # demo OUT [MAKE_VARIABLE...]
  local out=$1
  shift
  make -s -C "$root/examples/gba" KELVO="$build/kelvo" O="$out" RATE=18157 "$@" \
    >"$out.log" 2>&1 || { cat "$out.log" >&2; exit 1; }
  run "$out/kelvo-demo.gba" "$out/kelvo-demo.elf" gKelvoCpuMean gKelvoCpuMax
}

read -r demo_mean demo_max < <(demo "$work/demo")

row() {  # row NAME MEAN MAX
  awk -v n="$1" -v a="$2" -v m="$3" -v d="$demo_mean" -v f=$frame_cycles 'BEGIN {
    printf "%-34s %8d %7.2f%% %8d %7.2f%% %+8.1f%%\n", n, a, 100 * a / f, m, 100 * m / f,
           100 * (a - d) / d }'
}

printf '%-40s %8s %8s %8s %8s %9s\n' build mean "mean %" max "max %" "vs demo"
row "demo ROM (examples/gba, make)" "$demo_mean" "$demo_max"
for type in none Debug Release RelWithDebInfo MinSizeRel; do
  dir="$work/cmake-$type"
  args=(-S "$game" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$prefix/share/kelvo/arm-none-eabi.cmake")
  [[ $type == none ]] || args+=(-DCMAKE_BUILD_TYPE=$type)
  { cmake "${args[@]}" && cmake --build "$dir"; } >"$dir.log" 2>&1 || { cat "$dir.log" >&2; exit 1; }
  read -r mean max < <(run "$dir/game.gba" "$dir/game.elf" gCpuMean gCpuMax)
  row "game, CMake, build type $type" "$mean" "$max"
done
cp -R "$game" "$work/make"
make -s -C "$work/make" KELVO_PREFIX="$prefix" >"$work/make.log" 2>&1 ||
  { cat "$work/make.log" >&2; exit 1; }
read -r mean max < <(run "$work/make/game.gba" "$work/make/game.elf" gCpuMean gCpuMax)
row "game, Makefile" "$mean" "$max"
read -r mean max < <(demo "$work/demo-waitcnt0" EXTRA=-DKELVO_DEMO_WAITCNT=0)
row "demo ROM, WAITCNT 0 (power-on)" "$mean" "$max"

echo
echo "cycles per frame: $frame_cycles; 18157 Hz, 4 channels, mono, the demo module, $frames frames"
echo "(the game counts its frames from its song's start, 24 frames in)"
