#!/usr/bin/env bash
# CI stage: the player under libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer: any input, read by the converter's reader, is
# played for 2,000 ticks (see fuzz/player_fuzz.cc). Seeded with the demo and
# the ProTracker test cases; fails on any finding.
# PLAYER_FUZZ_SECONDS overrides the run time (default 60).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${PLAYER_FUZZ_SECONDS:-60}

source .ci/lib/fuzz_build.sh "player fuzz"
echo "player fuzz: building kelvo_player_fuzz"
cmake --build "$build" --target kelvo_player_fuzz -j 2

corpus=$build/player-corpus
artifacts=$build/player-artifacts
rm -rf "$corpus" "$artifacts"
mkdir -p "$corpus" "$artifacts"
cp examples/demo.mod tests/data/playback-cases/*.mod "$corpus/"

echo "player fuzz: running for $seconds seconds"
log=$build/player-fuzz.log
status=0
"$build/fuzz/kelvo_player_fuzz" -max_total_time="$seconds" -timeout=20 \
  -rss_limit_mb=2048 -max_len=140000 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || status=$?
grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" || true
findings=$(find "$artifacts" -type f | wc -l)
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  tail -n 60 "$log"
  echo "player fuzz: FAILED (fuzzer exit status $status; findings in $artifacts:)"
  ls -l "$artifacts"
  exit 1
fi
echo "player fuzz: no findings (log: $log)"
