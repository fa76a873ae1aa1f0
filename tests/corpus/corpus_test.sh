#!/bin/sh
# The real-module corpus: converts every .mod file of the Debian game data
# packages that corpus_modules.sh lists, and checks each generated ModData.h
# against libxmp's reading of the same file with corpus_check.c. Given the
# fixture writer, checks the fixture modules it writes instead.
#
#   corpus_test.sh KELVO SOURCE_DIR WORK_DIR [MAKE_FIXTURES]
#
# A module is taken as 4-channel here, without asking kelvo, when it has at
# least 1,084 bytes, one of the signatures of the 4-channel layout at byte
# 1080 ("M.K.", "4CHN", "M!K!", "FLT4", "M&K!" or "N.T.") and libxmp reads 4
# channels in it (it reads 8 in the modules Mod's Grave signed "M.K.").
# Those must convert ("Success!", status 0) and agree with libxmp on every
# value; the others must be turned away with "<path> is not a 4-channel MOD
# file" (status 1).
# Exits 77 (skipped) when the corpus packages, libxmp or a C compiler are
# missing.
. "$(dirname "$0")/../common/lib.sh"

kelvo=$1
source_dir=$2
work=$3
cc=${CC:-cc}

make_fixtures=${4-}

if [ $# -ne 3 ] && [ $# -ne 4 ]; then
  echo "usage: corpus_test.sh KELVO SOURCE_DIR WORK_DIR [MAKE_FIXTURES]" >&2
  exit 2
fi

rm -rf "$work"
mkdir -p "$work/include" "$work/run" "$work/zero-filled" || exit 1

label=corpus
if [ -n "$make_fixtures" ]; then
  label=fixtures
  mkdir "$work/fixtures" && "$make_fixtures" "$work/fixtures" || exit 1
  # song_length_200: kelvo takes a song length above 128 as the whole order
  # table, where libxmp keeps the stored byte.
  modules=$(ls "$work"/fixtures/*.mod |
    grep -v '/song_length_200\.mod$')
else
  modules=$(sh "$source_dir/tests/common/corpus_modules.sh")
  [ -n "$modules" ] ||
    skip "no corpus modules (tecnoballz-data, freedroid-data, tuxtype-data)"
fi
have "$cc" || skip "no C compiler ($cc)"

# libxmp's flags from pkg-config, or, without it, the plain library when that
# links.
if have pkg-config && pkg-config --exists libxmp; then
  xmp_flags=$(pkg-config --cflags --libs libxmp)
else
  xmp_flags=-lxmp
  printf '#include <xmp.h>\nint main(void) { return xmp_create_context() == 0; }\n' \
    >"$work/xmp_probe.c"
  "$cc" -o "$work/xmp_probe" "$work/xmp_probe.c" $xmp_flags >/dev/null 2>&1 ||
    skip "no libxmp (libxmp-dev)"
fi
"$cc" -o "$work/xmp_channels" "$source_dir/tests/corpus/xmp_channels.c" $xmp_flags ||
  exit 1

# The generated header says #include "header\gba.h", backslash and all; on
# this system that names a file whose name holds the backslash.
cp "$source_dir/examples/header/gba.h" "$work/include/header\\gba.h" || exit 1
# Compiled from beside ModData.h, so that no other ModData.h is found first.
cp "$source_dir/tests/corpus/corpus_check.c" "$work/run/corpus_check.c" || exit 1

# What libxmp reads for module $1: the module itself, or for a fixture cut
# short (named truncated_*) a copy filled out with zeros, which is how kelvo
# reads what is missing, while libxmp refuses the file or shortens a sample.
libxmp_input() {
  case $1 in
    "$work"/fixtures/truncated_*)
      filled=$work/zero-filled/$(basename "$1")
      # More zeros than the longest sample has bytes.
      { cat "$1" && head -c 262144 /dev/zero; } >"$filled"
      printf '%s\n' "$filled"
      ;;
    *) printf '%s\n' "$1" ;;
  esac
}

# Whether module $1 is 4-channel, libxmp reading $2 for it.
four_channel() {
  [ "$(wc -c <"$1")" -ge 1084 ] || return 1
  signature=$(od -An -tx1 -j1080 -N4 "$1" | tr -d ' \n')
  case $signature in
    4d2e4b2e | 3443484e | 4d214b21 | 464c5434 | 4d264b21 | 4e2e542e) ;;
    *) return 1 ;;
  esac
  [ "$("$work/xmp_channels" "$2")" = 4 ]
}

# Compiles the checker against the ModData.h in $work/run.
build_checker() {
  (cd "$work/run" &&
    "$cc" -o corpus_check -I "$work/include" -I "$source_dir/player" \
      corpus_check.c $xmp_flags) >"$work/cc.txt" 2>&1
}

count=0
converted=0
selftested=no

# Word splitting of $modules: the packages' paths hold no white space.
for module in $modules; do
  count=$((count + 1))
  rm -f "$work/run/ModData.h"
  (cd "$work/run" && "$kelvo" "$module") >"$work/out.txt" 2>"$work/err.txt"
  status=$?
  out=$(cat "$work/out.txt")
  err=$(cat "$work/err.txt")

  reference=$(libxmp_input "$module")

  if ! four_channel "$module" "$reference"; then
    if [ "$status" -ne 1 ] || [ -n "$out" ] ||
      [ "$err" != "$module is not a 4-channel MOD file" ] ||
      [ -e "$work/run/ModData.h" ]; then
      note_failure "$module is not 4-channel, yet kelvo gave status $status," \
        "stdout '$out', stderr '$err'"
    fi
    continue
  fi

  if [ "$status" -ne 0 ] || [ "$out" != "Success!" ] || [ -n "$err" ] ||
    [ ! -f "$work/run/ModData.h" ]; then
    note_failure "$module: kelvo gave status $status," \
      "stdout '$out', stderr '$err'"
    continue
  fi
  converted=$((converted + 1))

  if ! build_checker; then
    note_failure "$module: the checker does not compile with its ModData.h:"
    cat "$work/cc.txt"
    continue
  fi
  if ! (cd "$work/run" && ./corpus_check "$reference"); then
    note_failure "$module disagrees with libxmp"
    continue
  fi

  # Once, show that the checker sees a difference: change the first value of
  # pattern 0 (the note of row 0, channel 0) and of the first sample's data.
  if [ "$selftested" = no ]; then
    selftested=yes
    sed -e '/^const u8 dModPattern0\[\]/{n;s/^\([[:space:]]*\)\(-\{0,1\}[0-9]*\),/\1(\2^1),/;}' \
      -e '/^const s8 dSmpData0\[\]/{n;s/^\([[:space:]]*\)\(-\{0,1\}[0-9]*\),/\1(\2^1),/;}' \
      "$work/run/ModData.h" >"$work/run/changed.h" &&
      mv "$work/run/changed.h" "$work/run/ModData.h"
    if ! build_checker; then
      note_failure "the checker does not compile with a changed ModData.h:"
      cat "$work/cc.txt"
    else
      (cd "$work/run" && ./corpus_check "$reference") >"$work/changed.txt"
      status=$?
      if [ "$status" -ne 1 ] ||
        ! grep -q ': pattern 0 row 0 channel 0: note ours' "$work/changed.txt" ||
        ! grep -q 'byte 0 (first to differ)' "$work/changed.txt"; then
        note_failure "the checker missed a changed note or sample byte" \
          "(status $status):"
        cat "$work/changed.txt"
      fi
    fi
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$label: $count modules, $converted converted, $failures failed"
  exit 1
fi
if [ "$converted" -eq 0 ]; then
  echo "$label: $count modules, none of them 4-channel"
  exit 1
fi
echo "$label: $count modules, $converted converted, all agree with libxmp"
