#!/usr/bin/env bash
# Benchmarks kelvo-play: renders the largest corpus module at 31,536 Hz, mono,
# and prints how many times faster than real time it runs, beside libxmp
# rendering the same module (xmp_play_buffer, nearest-neighbour, same rate,
# mono) in the same run. Best of five runs each. Only prints.
#
# Usage (from anywhere): bash bench/player.sh [MODULE]
# Needs cmake, a C and C++ compiler, python3, and libxmp (libxmp-dev) for the
# comparison; the corpus modules come from tecnoballz-data, freedroid-data
# and tuxtype-data.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"
rate=31536

configure=(cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF)
if [[ ! -f "$build/CMakeCache.txt" ]] && command -v ninja >/dev/null; then
  configure+=(-G Ninja)
fi
mkdir -p "$build"
log="$build/bench-player-build.log"
if ! { "${configure[@]}" && cmake --build "$build" --target kelvo-play -j2; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "bench: build failed" >&2
  exit 1
fi

module=${1:-}
if [[ -z "$module" ]]; then
  # The largest 4-channel corpus module, by size.
  module=$(sh "$root/tests/common/corpus_modules.sh" | while read -r m; do
    [[ "$(dd if="$m" bs=1 skip=1080 count=4 2>/dev/null)" == "M.K." ]] &&
      printf '%s %s\n' "$(wc -c <"$m")" "$m"
  done | sort -n | tail -n 1 | cut -d' ' -f2-)
fi
[[ -n "$module" ]] || { echo "bench: no corpus module found (install tecnoballz-data)" >&2; exit 1; }

work=$(mktemp -d "$build/bench-player.XXXXXX")
trap 'rm -rf "$work"' EXIT

xmp=
if command -v pkg-config >/dev/null && pkg-config --exists libxmp &&
   ${CC:-cc} -O2 -o "$work/xmp_render" "$root/bench/xmp_render.c" \
     $(pkg-config --cflags --libs libxmp) >>"$log" 2>&1; then
  xmp="$work/xmp_render"
fi

# The best wall time of five runs of the command, in seconds.
best_of_five() {
  python3 - "$@" <<'PY'
import subprocess, sys, time
best = None
for _ in range(5):
    start = time.perf_counter()
    subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    best = elapsed if best is None or elapsed < best else best
print("%.6f" % best)
PY
}

ours=$(best_of_five "$build/kelvo-play" --rate "$rate" "$module" "$work/ours.wav")
samples=$(( ($(wc -c <"$work/ours.wav") - 44) / 2 ))
seconds=$(python3 -c "print($samples / $rate)")
echo "Largest corpus module: $module ($(wc -c <"$module") bytes, $(python3 -c "print('%.1f' % $seconds)") s of song)"
echo "Mixing rate: $rate Hz, mono"
python3 - "$ours" "$seconds" <<'PY'
import sys
t, s = float(sys.argv[1]), float(sys.argv[2])
x = s / t
print("  kelvo-play   %8.1f ms   %7.0fx real time   target >= 1000x  %s" % (t * 1000, x, "PASS" if x >= 1000 else "MISS"))
PY
if [[ -n "$xmp" ]]; then
  theirs=$(best_of_five "$xmp" "$rate" "$module" "$work/theirs.raw")
  python3 - "$ours" "$theirs" "$seconds" <<'PY'
import sys
o, t, s = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
print("  libxmp       %8.1f ms   %7.0fx real time" % (t * 1000, s / t))
print("  libxmp / kelvo-play = %.2fx   target > 1x  %s" % (t / o, "PASS" if t > o else "MISS"))
PY
else
  echo "  libxmp: not measured (libxmp-dev not installed)"
fi
