#!/bin/sh
# The README's first set-up step on a machine without GoogleTest: the
# configure notes that the tests are off, and kelvo builds and converts the
# demo module.
#
#   setup_test.sh SOURCE_DIR WORK_DIR CMAKE
#
# GoogleTest is hidden from CMake with CMAKE_DISABLE_FIND_PACKAGE_GTest.
# Exits 77 (skipped) without Ninja.
set -u
. "$(dirname "$0")/../common/lib.sh"
source_dir=$1
work=$2
cmake=$3

have ninja || skip "ninja not found"
rm -rf "$work"
out=$("$cmake" -S "$source_dir" -B "$work" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON 2>&1) ||
  fail "configuring without GoogleTest failed: $out"
case $out in
  *"GoogleTest was not found, so the tests are not built"*) ;;
  *) fail "configuring without GoogleTest gave no note that the tests are off: $out" ;;
esac
[ ! -e "$work/tests" ] || fail "the tests were configured without GoogleTest"
out=$("$cmake" --build "$work" --target kelvo 2>&1) || fail "building kelvo failed: $out"
out=$(cd "$work" && ./kelvo "$source_dir/examples/demo.mod") || fail "kelvo failed: $out"
[ "$out" = "Success!" ] && [ -s "$work/ModData.h" ] || fail "kelvo printed \"$out\" and wrote no ModData.h"
echo "ok: kelvo builds and converts without GoogleTest"
