#!/usr/bin/env bash
# The player's fuzz target: its speed on one core and the lines of the player
# it reaches.
#
#   bench/player_fuzz.sh [SECONDS] [CORPUS]
#
# Builds kelvo_player_fuzz as CI does (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, in build-fuzz), runs it in one process for
# SECONDS (default 60) from the committed seeds (fuzz/player-seeds) or from
# CORPUS, and prints its inputs per second. Then it replays the corpus that
# run ended with through a build with clang's coverage (no sanitizers) and
# prints llvm-cov's report for kelvo_player.c and kelvo_mix.c. Needs clang
# with libFuzzer, llvm-profdata and llvm-cov (plain or with the suffix -14).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
seeds=${2:-fuzz/player-seeds}

source .ci/lib/fuzz_build.sh "player fuzz bench"
cmake --build "$build" --target kelvo_player_fuzz -j 2 >/dev/null

tool() {
  for name in "$1" "$1-14"; do
    command -v "$name" >/dev/null 2>&1 && { echo "$name"; return; }
  done
  echo "player fuzz bench: $1 not found" >&2
  exit 1
}
profdata=$(tool llvm-profdata)
cov=$(tool llvm-cov)

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-player-fuzz-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/artifacts"
cp "$seeds"/* "$work/corpus/"

"$build/fuzz/kelvo_player_fuzz" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/fuzz.log" 2>&1 || {
  tail -n 40 "$work/fuzz.log"
  echo "player fuzz bench: the target failed"
  exit 1
}
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/fuzz.log")
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/fuzz.log")
echo "inputs: $runs in $seconds s on one core, $rate a second; corpus $(ls "$work/corpus" | wc -l) inputs"

# The coverage build: the player and the harness as they are, with clang's
# coverage mapping; libFuzzer's driver replays the corpus (-runs=0).
for source in kelvo_player kelvo_mix; do
  clang -std=c99 -O2 -Iplayer -fprofile-instr-generate -fcoverage-mapping \
    -c "player/$source.c" -o "$work/$source.o"
done
clang++ -std=c++17 -O2 -Iplayer -fsanitize=fuzzer -fprofile-instr-generate -fcoverage-mapping \
  fuzz/player_fuzz.cc "$work/kelvo_player.o" "$work/kelvo_mix.o" -o "$work/coverage"
LLVM_PROFILE_FILE="$work/replay.profraw" "$work/coverage" -runs=0 "$work/corpus" \
  >"$work/replay.log" 2>&1
"$profdata" merge -sparse "$work/replay.profraw" -o "$work/replay.profdata"
"$cov" report "$work/coverage" -instr-profile="$work/replay.profdata" \
  player/kelvo_player.c player/kelvo_mix.c
