#!/usr/bin/env bash
# CI stage: coverage-guided fuzzing of the whole conversion, at least
# FUZZ_RUNS inputs (default 1,000,000). Builds the libFuzzer target with
# clang in build-fuzz, seeds it with the test fixture modules, cuts of the
# worked example at the points where the reader changes what it does and the
# committed seeds in fuzz/seeds (inputs that fuzzing found to reach code the
# others do not), runs FUZZ_WORKERS workers (default 2) in parallel on one
# corpus, and fails on any finding, or when the workers have not run
# FUZZ_RUNS inputs between them within FUZZ_SECONDS (default 540).
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${FUZZ_RUNS:-1000000}
workers=${FUZZ_WORKERS:-2}
seconds=${FUZZ_SECONDS:-540}
max_len=70000

source .ci/lib/fuzz_build.sh fuzz

echo "fuzz: building kelvo_fuzz"
cmake --build "$build" --target kelvo_fuzz -j 2

# The fixture writer comes from the test build; the main CI build has made it
# already, otherwise it is built here with the default compiler.
fixtures=$root/build/tests/kelvo_make_fixtures
if [ ! -x "$fixtures" ]; then
  echo "fuzz: building kelvo_make_fixtures"
  cmake -S . -B "$build/host" "${generator[@]}" >/dev/null
  cmake --build "$build/host" --target kelvo_make_fixtures -j 2
  fixtures=$build/host/tests/kelvo_make_fixtures
fi

seeds=$build/seeds
corpus=$build/corpus
artifacts=$build/artifacts
rm -rf "$seeds" "$corpus" "$artifacts"
mkdir -p "$seeds" "$artifacts"
"$fixtures" "$seeds"
# Cuts of the worked example: inside the sample headers, right after the
# signature, inside the pattern, inside the sample data.
example=$seeds/worked_example.mod
size=$(wc -c <"$example")
for cut in 500 1084 $((1084 + 512)) $((size - 2)); do
  head -c "$cut" "$example" >"$seeds/worked_example_cut_$cut.mod"
done
cp "$root"/fuzz/seeds/* "$seeds/"
# A seed longer than -max_len would only be read in part.
find "$seeds" -type f -size +"$max_len"c -print -delete | sed 's/^/fuzz: seed dropped (too long): /'
cp -r "$seeds" "$corpus"

echo "fuzz: $workers workers running $runs inputs between them on $(ls "$corpus" | wc -l) seeds"
logs=$build/logs
rm -rf "$logs"
mkdir -p "$logs"
status=0
# Each worker writes fuzz-N.log in the working directory and adds what it
# finds to the shared corpus, where the others pick it up.
# An input's share of the runs is scaled down by its time: a long sample
# declared in a short file makes a header of megabytes, and such inputs
# would otherwise take most of the time for little new.
(cd "$logs" && "$build/fuzz/kelvo_fuzz" -jobs="$workers" -workers="$workers" \
  -runs=$(((runs + workers - 1) / workers)) -max_total_time="$seconds" \
  -entropic_scale_per_exec_time=1 \
  -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$corpus" >"$logs/jobs.log" 2>&1) || status=$?

done_runs=0
for log in "$logs"/fuzz-*.log; do
  [ -e "$log" ] || continue
  grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" || true
  worker_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  done_runs=$((done_runs + ${worker_runs:-0}))
done
findings=$(find "$artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' \
  -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  for log in "$logs"/*.log; do
    echo "== $log"
    tail -n 60 "$log"
  done
  echo "fuzz: FAILED (fuzzer exit status $status; findings in $artifacts:)"
  ls -l "$artifacts"
  exit 1
fi
echo "fuzz: $done_runs inputs run in all"
if [ "$done_runs" -lt "$runs" ]; then
  echo "fuzz: FAILED: fewer than $runs inputs run within $seconds seconds"
  exit 1
fi
echo "fuzz: no findings; corpus now $(ls "$corpus" | wc -l) inputs (logs: $logs)"
