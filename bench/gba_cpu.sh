#!/usr/bin/env bash
# The handheld driver's cost: builds the demo ROM with each of five modules
# as its song (examples/demo.mod and four of the corpus: the busiest, the
# sparsest, one with large samples and the largest), at 18,157 and 31,536
# Hz, in mono and in stereo, runs each for 600 frames in mGBA's core (the
# test harness) and prints the mean cycles per output sample of a frame's
# mix (ticks included) as measured by the ROM itself with timers 2 and 3,
# beside the figures of two other players measured the same way (see
# `peers` below), and the goals: kelvo at most 0.9 times the cheaper peer
# in mono, stereo at most 1.1 times mono, the largest frame at 18,157 Hz at
# most 8%, and the player and driver within 4 KiB of IWRAM at 18,157 Hz.
# Then the largest frame with a song switch in it, against the largest
# frames of the two songs it switches between; the demo module at every
# rate, with the bytes of the player and the driver in IWRAM, EWRAM and ROM
# from the linker's map of their objects, buffers included; and the cost of
# sound effects. Only prints; a missed goal is reported, not treated as a
# failure.
#
# Usage (from anywhere): bash bench/gba_cpu.sh [FRAMES]
# Needs cmake, make, arm-none-eabi-gcc and binutils, libmgba-dev and zlib,
# and the corpus packages tecnoballz-data, freedroid-data and tuxtype-data.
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

# The five modules: a name, then a file of the corpus packages (by its
# name in their file lists) or of the project.
corpus=$(sh "$root/tests/common/corpus_modules.sh")
module_of() {  # module_of NAME
  if [[ $1 == demo ]]; then
    echo "$root/examples/demo.mod"
  else
    grep "/$1\.mod\$" <<<"$corpus" | head -n 1
  fi
}
modules=(demo AnarchyMenu1 dreamfish-uridium2_loader mon-lapin_reg-zbb game2)
labels=("examples/demo.mod" "freedroid AnarchyMenu1" "freedroid dreamfish-uridium2_loader"
        "tecnoballz mon-lapin_reg-zbb" "tuxtype game2")
for name in "${modules[@]}"; do
  [[ -n $(module_of "$name") ]] ||
    { echo "bench: $name.mod not found (install tecnoballz-data, freedroid-data, tuxtype-data)" >&2; exit 1; }
done

# Mean cycles per output sample of the two other players, measured in the
# same libmgba core over 600 frames with the same timers around each
# player's per-frame work (its interrupt work added), on the same modules:
# maxmod at 18,157 and 31,536 Hz, the Apex Audio System at 16,008, 19,217
# and 32,017 Hz (its rates). Not measured here: neither is installed.
declare -A peers=(
  [demo]="73.3 64.4 55.4 65.0 37.2"
  [AnarchyMenu1]="103.4 119.0 104.2 90.2 69.3"
  [dreamfish-uridium2_loader]="78.5 38.2 33.3 66.9 22.8"
  [mon-lapin_reg-zbb]="83.5 28.7 26.5 74.7 20.7"
  [game2]="99.2 37.6 34.6 86.9 26.4"
)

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
# prints the mean and largest cycles of a frame's mix and the largest after
# a song switch, then its IWRAM, EWRAM and ROM bytes.
measure() {  # measure OUT VAR=VALUE...
  local out=$1
  shift
  rm -rf "$out"  # make does not see a change of flags
  make -s -C "$root/examples/gba" KELVO="$build/kelvo" O="$out" "$@" >"$out.log" 2>&1 ||
    { cat "$out.log" >&2; exit 1; }
  local elf="$out/kelvo-demo.elf" cpu
  sym() { arm-none-eabi-nm "$elf" | awk -v name="$1" '$3 == name { print $1 }'; }
  cpu=$("$harness" --rom "$out/kelvo-demo.gba" --frames "$frames" \
          --cpu "$(sym gKelvoCpuMean)" "$(sym gKelvoCpuMax)" --word switch "$(sym gKelvoCpuSwitch)" |
        awk '/^word switch/ { s = $3 } /^cpu mean/ { m = $3; x = $5 } END { print m, x, s }')
  echo "$cpu $(memory "$out/kelvo-demo.map")"
}

samples_of() { echo $((frame_cycles / (16777216 / $1))); }
per_sample() { awk -v c="$1" -v n="$(samples_of "$2")" 'BEGIN { printf "%.1f", c / n }'; }
percent() { awk -v c="$1" -v f=$frame_cycles 'BEGIN { printf "%.2f%%", 100 * c / f }'; }
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b ? "PASS" : "MISS") }'; }

declare -A mean max
for i in "${!modules[@]}"; do
  name=${modules[$i]}
  for rate in 18157 31536; do
    for stereo in 0 1; do
      read -r m x _ iwram ewram rom < <(measure "$build/rom-$name-$rate-$stereo" RATE=$rate \
                                          STEREO=$stereo MODULE="$(module_of "$name")")
      mean[$name,$rate,$stereo]=$m
      max[$name,$rate,$stereo]=$x
      if [[ $name == demo && $rate == 18157 && $stereo == 0 ]]; then
        demo_memory="$iwram $ewram $rom"
      fi
    done
  done
done

echo "Mean cycles per output sample, mono (a frame is $frame_cycles cycles; $frames frames):"
echo
echo "| module | kelvo 18,157 Hz | maxmod 18,157 | AAS 16,008 | AAS 19,217 | kelvo 31,536 | maxmod 31,536 | AAS 32,017 |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for i in "${!modules[@]}"; do
  name=${modules[$i]}
  read -r mm18 aas16 aas19 mm31 aas32 <<<"${peers[$name]}"
  echo "| ${labels[$i]} | $(per_sample "${mean[$name,18157,0]}" 18157) | $mm18 | $aas16 | $aas19 |" \
       "$(per_sample "${mean[$name,31536,0]}" 31536) | $mm31 | $aas32 |"
done

echo
echo "Goals: mono at most 0.9 x the cheaper peer (AAS at its rate nearest: 19,217 and 32,017 Hz);"
echo "stereo at most 1.1 x mono; the largest frame at 18,157 Hz at most 8%:"
echo
echo "| module | rate | mono | goal | | stereo | stereo / mono | | largest frame | |"
echo "|---|---:|---:|---:|---|---:|---:|---|---:|---|"
for i in "${!modules[@]}"; do
  name=${modules[$i]}
  read -r mm18 _ aas19 mm31 aas32 <<<"${peers[$name]}"
  for rate in 18157 31536; do
    if [[ $rate == 18157 ]]; then peer_a=$mm18 peer_b=$aas19; else peer_a=$mm31 peer_b=$aas32; fi
    mono=$(per_sample "${mean[$name,$rate,0]}" $rate)
    stereo=$(per_sample "${mean[$name,$rate,1]}" $rate)
    goal=$(awk -v a="$peer_a" -v b="$peer_b" 'BEGIN { printf "%.1f", 0.9 * (a < b ? a : b) }')
    ratio=$(awk -v s="${mean[$name,$rate,1]}" -v m="${mean[$name,$rate,0]}" 'BEGIN { printf "%.3f", s / m }')
    largest="" largest_verdict=""
    if [[ $rate == 18157 ]]; then
      largest=$(percent "${max[$name,$rate,0]}")
      largest_verdict=$(verdict "${max[$name,$rate,0]}" $((frame_cycles * 8 / 100)))
    fi
    echo "| ${labels[$i]} | $rate | $mono | $goal | $(verdict "$mono" "$goal") | $stereo | $ratio |" \
         "$(verdict "$ratio" 1.1) | $largest | $largest_verdict |"
  done
done

read -r iwram ewram rom <<<"$demo_memory"
echo
echo "IWRAM for the player and the driver at 18,157 Hz, buffers and state in EWRAM: $iwram bytes" \
     "(goal 4,096: $(verdict "$iwram" 4096)); EWRAM $ewram, ROM $rom"

# A song switch: the demo's two songs, switched every second; its largest
# frame after a switch against the largest frames of the two songs alone.
read -r _ _ switch _ < <(measure "$build/rom-switch" RATE=18157 SWITCH=60)
read -r _ second_max _ < <(measure "$build/rom-second" RATE=18157 \
                              MODULE="$root/examples/second.mod")
songs_max=$((max[demo,18157,0] > second_max ? max[demo,18157,0] : second_max))
echo
echo "Song switch at 18,157 Hz (demo.mod and second.mod, every 60 frames): largest frame with a" \
     "switch $switch cycles ($(percent "$switch")); the songs' largest frames ${max[demo,18157,0]} and" \
     "$second_max: $(verdict "$switch" "$songs_max")"

# The demo module at every rate, with its memory.
echo
echo "The demo module at each rate, mono ($frames frames):"
echo
printf '%-8s %-8s %10s %8s %10s %8s %8s %8s %8s\n' \
  rate samples mean "mean %" max "max %" IWRAM EWRAM ROM
for rate in 10512 13379 18157 21024 26758 31536; do
  read -r m x _ iwram ewram rom < <(measure "$build/rom-demo-rate-$rate" RATE=$rate)
  printf '%-8s %-8s %10s %8s %10s %8s %8s %8s %8s\n' "$rate" "$(samples_of $rate)" "$m" \
    "$(percent "$m")" "$x" "$(percent "$x")" "$iwram" "$ewram" "$rom"
done
# The same at the default rate with the driver's buffers and the player's
# state in IWRAM (.bss) rather than EWRAM.
read -r m x _ iwram ewram rom < <(measure "$build/rom-18157-iwram" RATE=18157 DATA_SECTION=)
printf '%-8s %-8s %10s %8s %10s %8s %8s %8s %8s%s\n' 18157 304 "$m" "$(percent "$m")" "$x" \
  "$(percent "$x")" "$iwram" "$ewram" "$rom" "  (buffers and player state in IWRAM)"
echo "memory: bytes linked from kelvo_player.o, kelvo_mix.o, kelvo_gba.o and libgcc's _udivsi3.o," \
     "and the linker's stubs in IWRAM (double buffer sized for the rate, in EWRAM with the player's state)"
echo
echo "The whole demo ROM at 18157 Hz (arm-none-eabi-size -A):"
arm-none-eabi-size -A "$build/rom-demo-18157-0/kelvo-demo.elf" |
  awk '$1 ~ /^\.(text|rodata|iwram|bss|ewram|ewram_bss|ARM)/'

# The sound effects' cost: the demo ROM with EFFECTS looped effects beside
# the music.
echo
echo "sound effects beside the music (looped, from the start), mean cycles per frame:"
printf '%-8s %10s %10s %8s %10s %8s %16s\n' rate "no effect" "1 effect" "+%" "2 effects" "+%" "per effect (%)"
for rate in 18157 31536; do
  read -r none _ < <(measure "$build/rom-$rate-fx0" RATE=$rate EFFECTS=0)
  read -r one _ < <(measure "$build/rom-$rate-fx1" RATE=$rate EFFECTS=1)
  read -r two _ < <(measure "$build/rom-$rate-fx2" RATE=$rate EFFECTS=2)
  awk -v r=$rate -v a="$none" -v b="$one" -v c="$two" -v f=$frame_cycles 'BEGIN {
    printf "%-8s %10d %10d %7.2f%% %10d %7.2f%% %15.2f%%\n", r, a, b, 100 * (b - a) / f, c,
           100 * (c - a) / f, 100 * (c - a) / 2 / f }'
done
