#!/usr/bin/env bash
# The handheld driver's cost: builds the demo ROM at each of the driver's
# rates, runs it for 600 frames in mGBA's core (the test harness) and prints
# the mean and largest cycles of a frame's mix (ticks included) as measured
# by the ROM itself with timers 2 and 3, and the bytes of the player and the
# driver in IWRAM, EWRAM and ROM from the linker's map of their objects,
# buffers included (and the whole ROM's sections from `arm-none-eabi-size
# -A`). Only prints; a missed target is reported, not treated as a failure.
#
# A second table gives the cost of the sound effects: the same ROM with 1
# and 2 looped effects playing beside the music from the start.
#
# Usage (from anywhere): bash bench/gba_cpu.sh [FRAMES]
# Needs cmake, make, arm-none-eabi-gcc and binutils, libmgba-dev and zlib.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-gba-bench"
frames=${1:-600}
frame_cycles=280896

for tool in cmake make arm-none-eabi-gcc arm-none-eabi-nm arm-none-eabi-size; do
  command -v "$tool" >/dev/null || { echo "bench: $tool not found" >&2; exit 1; }
done

configure=(cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release)
if [[ ! -f "$build/CMakeCache.txt" ]] && command -v ninja >/dev/null; then
  configure+=(-G Ninja)
fi
mkdir -p "$build"
log="$build/bench-build.log"
if ! { "${configure[@]}" && cmake --build "$build" --target kelvo kelvo-play kelvo_gba_harness; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "bench: build failed (is libmgba-dev installed?)" >&2
  exit 1
fi
harness="$build/tests/kelvo_gba_harness"

# Bytes of the player and the driver as linked (after --gc-sections), and
# of libgcc's division that they call, by where they end up, from the
# linker's map of the ROM: IWRAM from 0x03000000, EWRAM from 0x02000000 and
# ROM from 0x08000000, where what IWRAM holds other than .bss (the mixer's
# code) is stored as well, to be copied at start-up. The linker's stubs in
# IWRAM count too: they take the mixer's calls out to ROM.
memory() {
  awk '
    function hex(text,   i, value) {
      value = 0
      text = tolower(substr(text, 3))
      for (i = 1; i <= length(text); ++i)
        value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
      return value
    }
    /^Linker script and memory map/ { on = 1; next }
    !on { next }
    NF == 1 && $1 ~ /^\./ { name = $1; next }
    NF == 4 && $1 ~ /^\./ && $2 ~ /^0x/ { name = $1; address = $2; size = $3; object = $4 }
    NF == 3 && $1 ~ /^0x/ && $2 ~ /^0x/ { address = $1; size = $2; object = $3 }
    NF == 4 && $1 ~ /^0x0*3/ && $2 ~ /^0x/ && $3 " " $4 == "linker stubs" {
      address = $1; size = $2; object = "kelvo_mix.o"
    }
    NF < 3 || NF > 4 { next }
    object !~ /(kelvo_player|kelvo_mix|kelvo_gba)\.o$|_udivsi3\.o\)$/ { next }
    {
      bytes = hex(size)
      object = ""
      if (address ~ /^0x0*3/) {
        iwram += bytes
        if (name !~ /^\.bss/) rom += bytes
      } else if (address ~ /^0x0*2/) {
        ewram += bytes
        if (name !~ /bss/) rom += bytes
      } else if (address ~ /^0x0*8/) {
        rom += bytes
      }
    }
    END { printf "%d %d %d\n", iwram, ewram, rom }' "$1"
}

# Builds the demo ROM into OUT with the make variables given and runs it:
# prints the mean and largest cycles of a frame's mix, then its IWRAM,
# EWRAM and ROM bytes.
measure() {  # measure OUT VAR=VALUE...
  local out=$1
  shift
  rm -rf "$out"  # make does not see a change of flags
  make -s -C "$root/examples/gba" KELVO="$build/kelvo" O="$out" "$@" >"$out.log" 2>&1 ||
    { cat "$out.log" >&2; exit 1; }
  local elf="$out/kelvo-demo.elf" cpu
  cpu=$("$harness" --rom "$out/kelvo-demo.gba" --frames "$frames" \
          --cpu "$(arm-none-eabi-nm "$elf" | awk '$3 == "gKelvoCpuMean" { print $1 }')" \
                "$(arm-none-eabi-nm "$elf" | awk '$3 == "gKelvoCpuMax" { print $1 }')" |
        awk '/^cpu mean/ { print $3, $5 }')
  echo "$cpu $(memory "$out/kelvo-demo.map")"
}

row() {  # row RATE MEAN MAX IWRAM EWRAM ROM [NOTE]
  printf '%-8s %-8s %10s %7.2f%% %10s %7.2f%% %8s %8s %8s%s\n' "$1" \
    $((frame_cycles / (16777216 / $1))) "$2" \
    "$(awk -v c="$2" -v f=$frame_cycles 'BEGIN { print 100 * c / f }')" "$3" \
    "$(awk -v c="$3" -v f=$frame_cycles 'BEGIN { print 100 * c / f }')" "$4" "$5" "$6" "${7:-}"
}

verdict() { if [[ $1 -le $2 ]]; then echo PASS; else echo MISS; fi; }

printf '%-8s %-8s %10s %8s %10s %8s %8s %8s %8s\n' \
  rate samples mean "mean %" max "max %" IWRAM EWRAM ROM
for rate in 10512 13379 18157 21024 26758 31536; do
  read -r cpu_mean cpu_max iwram ewram rom < <(measure "$build/rom-$rate" RATE=$rate)
  row "$rate" "$cpu_mean" "$cpu_max" "$iwram" "$ewram" "$rom"
  if [[ $rate == 18157 ]]; then
    target_line="18157 Hz: mean $cpu_mean <= 14045 $(verdict "$cpu_mean" 14045), max $cpu_max <= 22472 $(verdict "$cpu_max" 22472), IWRAM $iwram <= 4096 $(verdict "$iwram" 4096)"
  fi
  if [[ $rate == 31536 ]]; then
    target_line31="31536 Hz: mean $cpu_mean <= 11236 (4%) $(verdict "$cpu_mean" 11236)"
  fi
done
# The same at the default rate with the driver's buffers and the player's
# state in IWRAM (.bss) rather than EWRAM.
read -r cpu_mean cpu_max iwram ewram rom < <(measure "$build/rom-18157-iwram" RATE=18157 \
                                              DATA_SECTION=)
row 18157 "$cpu_mean" "$cpu_max" "$iwram" "$ewram" "$rom" "  (buffers and player state in IWRAM)"

echo
echo "cycles per frame: $frame_cycles (one frame, 59.73 Hz); 4 channels, mono, demo module, $frames frames"
echo "memory: bytes linked from kelvo_player.o, kelvo_mix.o, kelvo_gba.o and libgcc's _udivsi3.o, and the linker's stubs in IWRAM (double buffer sized for the rate, in EWRAM with the player's state)"
echo "$target_line"
echo "$target_line31"
echo
echo "The whole demo ROM at 18157 Hz (arm-none-eabi-size -A):"
arm-none-eabi-size -A "$build/rom-18157/kelvo-demo.elf" | awk '$1 ~ /^\.(text|rodata|iwram|bss|ewram|ewram_bss|ARM)/'

# The sound effects' cost: the demo ROM with EFFECTS looped effects beside
# the music, at every rate.
echo
echo "sound effects beside the music (looped, from the start), mean cycles per frame:"
printf '%-8s %10s %10s %8s %10s %8s %16s\n' rate "no effect" "1 effect" "+%" "2 effects" "+%" "per effect (%)"
for rate in 10512 13379 18157 21024 26758 31536; do
  read -r none _ < <(measure "$build/rom-$rate-fx0" RATE=$rate EFFECTS=0)
  read -r one _ < <(measure "$build/rom-$rate-fx1" RATE=$rate EFFECTS=1)
  read -r two _ < <(measure "$build/rom-$rate-fx2" RATE=$rate EFFECTS=2)
  awk -v r=$rate -v a="$none" -v b="$one" -v c="$two" -v f=$frame_cycles 'BEGIN {
    printf "%-8s %10d %10d %7.2f%% %10d %7.2f%% %15.2f%%\n", r, a, b, 100 * (b - a) / f, c,
           100 * (c - a) / f, 100 * (c - a) / 2 / f }'
done
