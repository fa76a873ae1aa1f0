#!/usr/bin/env bash
# Where the handheld driver's cycles go: builds the demo ROM with a module
# as its song (a name of bench/gba_cpu.sh's five, or a path), at a rate, and
# runs it in mGBA's core under bench/gba_profile.cc, which charges every
# instruction's cycles inside the frame's mix (KelvoGbaMix, the ticks and
# the interrupts taken in it included, as the ROM's own timers count them)
# to its function. Prints the cycles of each phase a frame (the song's
# ticks, the prescaling of sample bytes, each kind of stream kernel, the
# framing, the output of silence, sound effects, fades, and libgcc's
# divisions), then each function's, and the same for the largest frame.
#
# Usage (from anywhere): bash bench/gba_profile.sh MODULE [RATE [FRAMES [MAKE_VAR=VALUE...]]]
#   e.g. bash bench/gba_profile.sh mon-lapin_reg-zbb 31536
#        bash bench/gba_profile.sh demo 18157 600 EFFECTS=1
# Needs what bench/gba_cpu.sh needs, and a C++ compiler.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-gba-bench"
module=${1:?usage: gba_profile.sh MODULE [RATE [FRAMES [MAKE_VAR=VALUE...]]]}
rate=${2:-18157}
frames=${3:-600}
shift $(($# < 3 ? $# : 3))

for tool in cmake make c++ arm-none-eabi-gcc arm-none-eabi-nm; do
  command -v "$tool" >/dev/null || { echo "bench: $tool not found" >&2; exit 1; }
done
configure=(cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release)
if [[ ! -f "$build/CMakeCache.txt" ]] && command -v ninja >/dev/null; then
  configure+=(-G Ninja)
fi
mkdir -p "$build"
log="$build/bench-profile-build.log"
if ! { "${configure[@]}" && cmake --build "$build" --target kelvo &&
       c++ -O2 -std=c++17 -o "$build/kelvo_gba_profile" "$root/bench/gba_profile.cc" -lmgba; } \
     >"$log" 2>&1; then
  cat "$log" >&2
  echo "bench: build failed (is libmgba-dev installed?)" >&2
  exit 1
fi

if [[ $module == demo ]]; then
  path="$root/examples/demo.mod"
elif [[ -f $module ]]; then
  path=$module
else
  path=$(sh "$root/tests/common/corpus_modules.sh" | grep "/$module\.mod\$" | head -n 1 || true)
fi
[[ -n $path ]] || { echo "bench: $module.mod not found" >&2; exit 1; }

out="$build/profile-$(basename "$path" .mod)-$rate"
rm -rf "$out"
make -s -C "$root/examples/gba" KELVO="$build/kelvo" O="$out" RATE="$rate" MODULE="$path" "$@" \
  >"$out.log" 2>&1 || { cat "$out.log" >&2; exit 1; }
elf="$out/kelvo-demo.elf"
arm-none-eabi-nm -n -S --defined-only "$elf" >"$out/symbols"
# The sequencer's functions, which run the song's ticks.
arm-none-eabi-nm --defined-only "$out/kelvo_player.o" | awk '$2 ~ /[tT]/ { print $3 }' >"$out/ticks"
# From the second second on: the first holds the start-up.
"$build/kelvo_gba_profile" "$out/kelvo-demo.gba" "$out/symbols" "$frames" 61 KelvoGbaMix \
  >"$out/profile"

samples=$((280896 / (16777216 / rate)))
echo "$(basename "$path") at $rate Hz ($samples samples a frame), frames 61 to $frames:"
awk -v samples="$samples" -v ticks="$out/ticks" '
  BEGIN {
    while ((getline name < ticks) > 0) tick[name] = 1
    split("ticks prescale kernels framing fill effects fades division", order, " ")
  }
  function phase(name) {
    sub(/^__+/, "", name); sub(/_from_(thumb|arm)$/, "", name); sub(/_veneer$/, "", name)
    # and the call of each tick in the mixer, which hands the periods and
    # volumes of the tick over to the voices
    if (name in tick || name ~ /^(KelvoUpdateVoices|NextTick|StepOfPeriod)$/) return "ticks"
    if (name ~ /Prescale/) return "prescale"
    if (name ~ /^KelvoStream/) return "kernels"
    if (name ~ /Effects|AddTo8/) return "effects"
    if (name ~ /Fade/) return "fades"
    if (name ~ /^(memset|memcpy)$/) return "fill"
    if (name ~ /div|mod|lmul|clz/) return "division"
    return "framing"
  }
  /^the largest call/ { largest = 1; head = $0; next }
  NF == 3 && $2 ~ /^[0-9.]+$/ && !largest {
    f = $1; sub(/^__+/, "", f); sub(/_from_(thumb|arm)$/, "", f)
    sum[phase($1)] += $2; total += $2
    if ($1 ~ /^KelvoStream/) kernel[$1] += $2
    lines[++n] = sprintf("  %-32s %10.1f %8.2f", $1, $2, $3)
  }
  NF == 2 && $2 ~ /^[0-9]+$/ && largest { big[phase($1)] += $2; bigTotal += $2
    biglines[++m] = sprintf("  %-32s %10d", $1, $2) }
  END {
    printf "%-12s %12s %10s %12s\n", "phase", "cycles/frame", "/sample", "largest frame"
    for (i = 1; i <= 8; ++i)
      printf "%-12s %12.0f %10.2f %12d\n", order[i], sum[order[i]], sum[order[i]] / samples, big[order[i]]
    printf "%-12s %12.0f %10.2f %12d\n", "total", total, total / samples, bigTotal
    for (k in kernel) printf "  kernel %-24s %10.0f\n", k, kernel[k]
    print "\nfunctions (cycles and calls a frame):"
    for (i = 1; i <= n; ++i) print lines[i]
    print "\n" head ":"
    for (i = 1; i <= m; ++i) print biglines[i]
  }' "$out/profile"
