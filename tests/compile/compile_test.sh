#!/bin/sh
# Compiles the player's sources, and the ModData.h that kelvo writes for the
# demo module, every shared fixture and every 4-channel corpus module, with
# warnings as errors, with the compiler and flags of one toolchain:
#
#   compile_test.sh TOOLCHAIN KELVO MAKE_FIXTURES SOURCE_DIR
#
# TOOLCHAIN is one of
#   gcc-c99     gcc -std=c99 -pedantic
#   clang-c11   clang -std=c11 -pedantic
#   gxx-cxx17   g++ -std=c++17 -pedantic
#   arm7tdmi    arm-none-eabi-gcc -mcpu=arm7tdmi -mthumb -O2, and then the
#               object's symbols are checked against the module: each
#               dModPatternN is 1,024 bytes and there is one per pattern, each
#               dSmpDataK holds the K-th sample with data (2 x its length
#               word), and the tables have the sizes the module needs.
# With every toolchain the header also goes into a song file, as Kelvo.h's
# KELVO_SONG_NAME describes, which must export the song and nothing else.
# Exits 77 (skipped) when the toolchain is not installed.
set -u
. "$(dirname "$0")/../common/lib.sh"

toolchain=$1
kelvo=$2
make_fixtures=$3
source_dir=$4

warnings="-Wall -Wextra -Werror"
nm=nm
case $toolchain in
  gcc-c99)   cc=gcc;               flags="-x c -std=c99 -pedantic" ;;
  clang-c11) cc=clang;             flags="-x c -std=c11 -pedantic" ;;
  gxx-cxx17) cc=g++;               flags="-x c++ -std=c++17 -pedantic" ;;
  arm7tdmi)  cc=arm-none-eabi-gcc; flags="-x c -mcpu=arm7tdmi -mthumb -O2"
             nm=arm-none-eabi-nm ;;
  *) echo "unknown toolchain $toolchain" >&2; exit 2 ;;
esac
need "$cc" "$nm"

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo_compile.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

# The generated text includes "header\gba.h", backslash and all, and
# "Kelvo.h" (with kelvo_song_name.h, which it includes for a song file): the
# example player headers stand in for a game's own.
mkdir "$work/include" "$work/fixtures" || exit 2
cp "$source_dir/examples/header/gba.h" "$work/include/header\\gba.h" || exit 2
cp "$source_dir/player/Kelvo.h" "$source_dir/player/kelvo_song_name.h" "$work/include/" || exit 2
"$make_fixtures" "$work/fixtures" || fail kelvo_make_fixtures

# The translation unit a player would have: it takes the module's address,
# so the data is kept.
cat > "$work/player.c" <<'EOF'
#include "ModData.h"

const ST_MOD_HEADER* KelvoModule(void);
const ST_MOD_HEADER* KelvoModule(void) { return &dModTable; }
EOF
printf '%s\n' '#define KELVO_SONG_NAME oneSong' '#include "ModData.h"' '#include "Kelvo.h"' \
  > "$work/song.c"

# Checks the ARM object `$2` against module `$1`. The expected sizes are
# taken from the module's own bytes: song length at 950, order table at 952,
# sample length words (big-endian) at 20 + 30 * slot + 22.
check_sizes() {
  od -An -v -tu1 -N1084 "$1" > "$work/bytes" || return 1
  "$nm" --size-sort -S "$2" > "$work/symbols" || return 1
  awk '
    function hex(text,   i, value) {
      value = 0
      for (i = 1; i <= length(text); ++i)
        value = value * 16 + index("0123456789abcdef", tolower(substr(text, i, 1))) - 1
      return value
    }
    FNR == NR { for (i = 1; i <= NF; ++i) b[n++] = $i; next }
    { size[$4] = $2 }
    END {
      songLength = b[950] > 128 ? 128 : b[950]
      largest = 0
      for (i = 0; i < songLength; ++i)
        if (b[952 + i] > largest) largest = b[952 + i]
      patterns = largest + 1
      samples = 0; sampleBytes = 0; lastSlot = -1
      for (s = 0; s < 31; ++s) {
        words = b[20 + 30 * s + 22] * 256 + b[20 + 30 * s + 23]
        if (words == 0) continue
        want["dSmpData" samples] = 2 * words
        sampleBytes += 2 * words; ++samples; lastSlot = s
      }
      for (p = 0; p < patterns; ++p) want["dModPattern" p] = 1024
      # The tables, laid out for the ARM: 12-byte sample entries, 4-byte
      # pointers, one byte per order entry, a 16-byte module record.
      want["dModSmpTable"] = 12 * (lastSlot + 1)
      want["dModPatternTable"] = 4 * patterns
      want["dModOrderTable"] = songLength
      want["dModTable"] = 16
      for (name in size) {
        if (name !~ /^d(Mod|Smp)/) continue
        if (!(name in want)) { printf "unexpected symbol %s\n", name; bad = 1 }
      }
      total = 0; expected = 0
      for (name in want) {
        expected += want[name]
        if (want[name] == 0) continue  # an empty table has no storage
        if (!(name in size)) { printf "missing symbol %s\n", name; bad = 1; continue }
        got = hex(size[name])
        total += got
        if (got != want[name]) {
          printf "%s is %d bytes, the module needs %d\n", name, got, want[name]
          bad = 1
        }
      }
      printf "%d patterns (%d bytes), %d samples (%d bytes), %d data bytes in all\n",
             patterns, 1024 * patterns, samples, sampleBytes, total
      if (total != expected) {
        printf "data is %d bytes, the module needs %d\n", total, expected
        bad = 1
      }
      exit bad
    }
  ' "$work/bytes" "$work/symbols"
}

{
  printf '%s\n' "$source_dir/examples/demo.mod"
  for name in worked_example gaps long_samples song_length_200 all_slots \
              truncated_pattern truncated_samples; do
    printf '%s\n' "$work/fixtures/$name.mod"
  done
  sh "$source_dir/tests/common/corpus_modules.sh" | sed 's/^/corpus:/'
} > "$work/modules"

failed=0
compiled=0

# compiles WHAT SOURCE OBJECT [OPTION...]: compiles SOURCE into OBJECT with
# the toolchain's compiler, flags and warnings and the OPTIONs (include
# directories); when that fails, reports WHAT with the first diagnostics,
# marks the run failed and returns 1.
compiles() {
  what=$1
  source=$2
  object=$3
  shift 3
  # shellcheck disable=SC2086
  "$cc" $flags $warnings "$@" -c "$source" -o "$object" 2> "$work/diagnostics" &&
    return 0
  echo "FAIL: $cc $flags $warnings on $what:"
  head -n 20 "$work/diagnostics"
  failed=1
  return 1
}

# The player itself and the handheld driver, with the same compiler and
# flags, as a game builds them,
# and -Wcast-qual: its state is the caller's, and no pointer casts a const
# away to write through it.
for source in "$source_dir"/player/*.c "$source_dir"/player/gba/kelvo_gba.c; do
  compiles "$source" "$source" "$work/player_source.o" -I"$source_dir/player" -Wcast-qual &&
    echo "ok $(basename "$source")"
done

while IFS= read -r entry; do
  module=${entry#corpus:}
  dir="$work/out"
  rm -rf "$dir" && mkdir "$dir" || exit 2
  (cd "$dir" && "$kelvo" "$module") > "$work/stdout" 2> "$work/stderr"
  status=$?
  if [ $status -ne 0 ]; then
    # A corpus module may be one kelvo turns away (another channel count);
    # anything else must convert.
    if [ "$entry" != "$module" ] && [ $status -eq 1 ] &&
       grep -q -e 'is not a 4-channel MOD file$' -e 'uses pattern 255' "$work/stderr"; then
      echo "not converted: $(cat "$work/stderr")"
      continue
    fi
    echo "FAIL: kelvo $module: status $status: $(cat "$work/stderr")"
    failed=1
    continue
  fi
  compiles "the header of $module" "$work/player.c" "$work/player.o" \
    -I"$dir" -I"$work/include" || continue
  compiles "the song file of $module" "$work/song.c" "$work/song.o" \
    -I"$dir" -I"$work/include" || continue
  exported=$("$nm" -g --defined-only "$work/song.o" | awk '{ print $NF }')
  if [ "$exported" != oneSong ]; then
    echo "FAIL: the song file of $module exports $exported; only oneSong is wanted"
    failed=1
    continue
  fi
  compiled=$((compiled + 1))
  if [ "$toolchain" = arm7tdmi ]; then
    if report=$(check_sizes "$module" "$work/player.o"); then
      echo "ok $module: $report"
    else
      echo "FAIL: $module: the ARM data does not match the module:"
      printf '%s\n' "$report"
      failed=1
    fi
  else
    echo "ok $module"
  fi
done < "$work/modules"

[ $compiled -gt 0 ] || fail "nothing compiled"
exit $failed
