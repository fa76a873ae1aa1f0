# Sourced by the fuzz stages: finds clang with libFuzzer (or ends the stage
# as skipped, printing "$1: skipped ...") and configures build-fuzz.
# Sets root, build and generator.
fuzz_stage=$1
root=$PWD
build=$root/build-fuzz

fuzz_skip() {
  echo "$fuzz_stage: skipped (clang with libFuzzer not found)"
  exit 0
}

# clang alone is not enough: the fuzzer runtime comes in a separate package
# on some systems, so link a trivial target to find out.
command -v clang++ >/dev/null 2>&1 || fuzz_skip
fuzz_probe=$(mktemp -d)
printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
  'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' \
  >"$fuzz_probe/probe.cc"
if ! clang++ -fsanitize=fuzzer,address,undefined "$fuzz_probe/probe.cc" \
     -o "$fuzz_probe/probe" >/dev/null 2>&1; then
  rm -rf "$fuzz_probe"
  fuzz_skip
fi
rm -rf "$fuzz_probe"

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
CC=clang CXX=clang++ cmake -S . -B "$build" "${generator[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_FUZZ=ON -DKELVO_BUILD_TESTS=OFF >/dev/null
