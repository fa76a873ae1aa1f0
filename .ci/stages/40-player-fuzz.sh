#!/usr/bin/env bash
# CI stage: the player under libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer: each input makes hostile songs and a script of
# calls through the whole of Kelvo.h, run by four players, one for each
# mixing format, whose states and outputs must agree (see
# fuzz/player_fuzz.cc). Seeded with fuzz/player-seeds (inputs that fuzzing
# found to reach the player's code between them); fails on any finding.
# Prints the inputs run and their rate, on one core.
# PLAYER_FUZZ_SECONDS overrides the run time (default 90).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${PLAYER_FUZZ_SECONDS:-90}

source .ci/lib/fuzz_build.sh "player fuzz"
echo "player fuzz: building kelvo_player_fuzz"
cmake --build "$build" --target kelvo_player_fuzz -j 2

corpus=$build/player-corpus
artifacts=$build/player-artifacts
rm -rf "$corpus" "$artifacts"
mkdir -p "$corpus" "$artifacts"
cp fuzz/player-seeds/* "$corpus/"

echo "player fuzz: running for $seconds seconds on $(ls "$corpus" | wc -l) seeds"
log=$build/player-fuzz.log
status=0
"$build/fuzz/kelvo_player_fuzz" -max_total_time="$seconds" -timeout=20 \
  -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || status=$?
grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" || true
findings=$(find "$artifacts" -type f | wc -l)
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  tail -n 60 "$log"
  echo "player fuzz: FAILED (fuzzer exit status $status; findings in $artifacts:)"
  ls -l "$artifacts"
  exit 1
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
echo "player fuzz: $runs inputs, $rate a second; no findings (log: $log)"
