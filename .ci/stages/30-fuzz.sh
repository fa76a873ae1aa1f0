#!/usr/bin/env bash
# CI stage: coverage-guided fuzzing of the whole conversion for a bounded time.
# Builds the libFuzzer target with clang in build-fuzz, seeds it with the test
# fixture modules (plus cuts of the worked example at the points where the
# reader changes what it does), runs it, and fails on any finding.
# FUZZ_SECONDS overrides the run time (default 120).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$root/build-fuzz
seconds=${FUZZ_SECONDS:-120}
max_len=70000

skip() {
  echo "fuzz: skipped (clang with libFuzzer not found)"
  exit 0
}

# clang alone is not enough: the fuzzer runtime comes in a separate package
# on some systems, so link a trivial target to find out.
command -v clang++ >/dev/null 2>&1 || skip
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
  'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' \
  >"$probe/probe.cc"
clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cc" -o "$probe/probe" \
  >/dev/null 2>&1 || skip

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

echo "fuzz: building kelvo_fuzz"
CC=clang CXX=clang++ cmake -S . -B "$build" "${generator[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_FUZZ=ON -DKELVO_BUILD_TESTS=OFF >/dev/null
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
# A seed longer than -max_len would only be read in part.
find "$seeds" -type f -size +"$max_len"c -print -delete | sed 's/^/fuzz: seed dropped (too long): /'
cp -r "$seeds" "$corpus"

echo "fuzz: running kelvo_fuzz for $seconds seconds on $(ls "$corpus" | wc -l) seeds"
log=$build/fuzz.log
status=0
"$build/fuzz/kelvo_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$artifacts/" \
  "$corpus" >"$log" 2>&1 || status=$?

grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" || true
findings=$(find "$artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' \
  -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  tail -n 60 "$log"
  echo "fuzz: FAILED (fuzzer exit status $status; findings in $artifacts:)"
  ls -l "$artifacts"
  exit 1
fi
echo "fuzz: no findings; corpus now $(ls "$corpus" | wc -l) inputs (log: $log)"
