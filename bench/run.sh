#!/usr/bin/env bash
# Benchmarks kelvo: builds a release binary in build-bench, makes the largest
# module the format allows and a set of smaller ones, and prints timings,
# peak memory and a scaling table. Only prints; a missed target is reported,
# not treated as a failure.
#
# Usage (from anywhere): bash bench/run.sh
# Needs cmake, ninja or make, a C++ compiler, xxd and python3; uses hyperfine
# and GNU time when they are installed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"

for tool in cmake xxd python3 cp; do
  command -v "$tool" >/dev/null || { echo "bench: $tool not found" >&2; exit 1; }
done

configure=(cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
           -DKELVO_BUILD_TESTS=OFF)
# The generator can only be chosen when the build directory is new.
if [[ ! -f "$build/CMakeCache.txt" ]] && command -v ninja >/dev/null; then
  configure+=(-G Ninja)
fi
mkdir -p "$build"
log="$build/bench-build.log"
if ! { "${configure[@]}" && cmake --build "$build" --target kelvo -j2; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "bench: build failed" >&2
  exit 1
fi

# The fallback for peak memory when GNU time is missing.
cxx=${CXX:-$(command -v c++ || command -v g++ || command -v clang++ || true)}
if [[ -n "$cxx" ]] && "$cxx" -O2 -o "$build/peak_rss" "$root/bench/peak_rss.cc" >>"$log" 2>&1; then
  export KELVO_BENCH_PEAK_RSS="$build/peak_rss"
fi

# Scratch files live beside the build, on the same filesystem as the
# checkout, and go away however the script ends.
scratch=$(mktemp -d "$build/bench-scratch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

python3 "$root/bench/measure.py" "$build/kelvo" "$scratch"
