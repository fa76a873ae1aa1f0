#!/bin/sh
# memcheck.sh KELVO MAKE_FIXTURES CASE
# Runs the converter under valgrind's memcheck on one module cut short, and
# checks its messages and status. Valgrind's own report goes to a log file,
# shown when the check fails; any memcheck error makes valgrind exit 99.
# Exits 77 (skipped) when valgrind is not installed.
set -u
. "$(dirname "$0")/../common/lib.sh"
kelvo=$1
make_fixtures=$2
case=$3

have valgrind || { echo "valgrind is not installed"; exit 77; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-memcheck-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
"$make_fixtures" "$dir" || { echo "kelvo_make_fixtures failed"; exit 1; }
cd "$dir" || exit 1

# cut FIXTURE BYTES: the first BYTES bytes of FIXTURE as cut.mod
cut() {
  head -c "$2" "$1" > cut.mod
}

not_a_mod="cut.mod is not a 4-channel MOD file"
# Patterns start at byte 1084, 1,024 bytes each; samples follow.
case $case in
  header_cut_worked_example) cut worked_example.mod 600; expect=fail ;;
  header_cut_gaps)           cut gaps.mod 1000; expect=fail ;;
  signature_cut)             cut worked_example.mod 1082; expect=fail ;;
  at_patterns_start)         cut gaps.mod 1084; expect=success ;;
  inside_first_cell)         cut worked_example.mod 1086; expect=success ;;
  truncated_pattern)         cp truncated_pattern.mod cut.mod; expect=success ;;
  at_samples_start)          cut gaps.mod 2108; expect=success ;;
  truncated_samples)         cp truncated_samples.mod cut.mod; expect=success ;;
  long_sample_cut)           cut long_samples.mod 40000; expect=success ;;
  adpcm_cut)                 cp truncated_adpcm_indexes.mod cut.mod; expect=success ;;
  eight_channels)            cp eight_channels.mod cut.mod; expect=fail ;;
  *) echo "unknown case $case"; exit 1 ;;
esac

valgrind --error-exitcode=99 --track-origins=yes --leak-check=no \
  --log-file=valgrind.log "$kelvo" cut.mod >out 2>err
status=$?

failed=0
check() {  # check WHAT GOT WANTED
  if [ "$2" != "$3" ]; then
    printf '%s: got [%s], wanted [%s]\n' "$1" "$2" "$3"
    failed=1
  fi
}
if [ "$expect" = success ]; then
  check status "$status" 0
  check stdout "$(cat out)" "Success!"
  check stderr "$(cat err)" ""
  [ -s ModData.h ] || { echo "no ModData.h written"; failed=1; }
else
  check status "$status" 1
  check stdout "$(cat out)" ""
  check stderr "$(cat err)" "$not_a_mod"
  [ -e ModData.h ] && { echo "ModData.h written"; failed=1; }
fi
if [ "$status" = 99 ] || [ "$failed" = 1 ]; then
  echo "== valgrind log"
  cat valgrind.log
  exit 1
fi
exit 0
