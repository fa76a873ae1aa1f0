#!/bin/sh
# Checks kelvo as a user's build sees it: installed with `cmake --install`,
# then called from the consumer examples to turn the demo module into
# ModData.h for a program that includes it.
#
#   install_test.sh STEP BUILD_DIR SOURCE_DIR WORK_DIR [CMAKE [GENERATOR]]
#
# STEP is one of
#   tree   install BUILD_DIR into WORK_DIR/prefix and check the files there
#          (the converters, the player's and the handheld driver's sources,
#          the packages, the toolchain file and the man pages)
#   man    render the installed man pages, with every groff warning an error
#   cmake  build examples/consumer with CMake against the installed tree
#   make   build examples/consumer/Makefile with make against it
# Every step after `tree` uses the tree that `tree` installed. A step whose
# tools are missing exits 77, which CTest reports as skipped.
set -u
. "$(dirname "$0")/../common/lib.sh"

step=$1
build_dir=$2
source_dir=$3
work=$4
cmake=${5:-cmake}
generator=${6:-}

prefix=$work/prefix
consumer=$source_dir/examples/consumer
demo=$source_dir/examples/demo.mod

# The summary that examples/consumer/game.c prints for MODULE, worked out
# here from the module's bytes: the song length byte at 950 (at most 128),
# the largest pattern number in the song plus one, the slots up to the last
# sample with a nonzero length word, and 2 bytes per length word.
expected_summary() {
  od -An -tu1 -v "$1" | tr -s ' \n' '\n\n' | sed '/^$/d' | awk '
    { byte[NR - 1] = $1 }
    END {
      songLength = byte[950] > 128 ? 128 : byte[950]
      largest = 0
      for (i = 0; i < songLength; ++i)
        if (byte[952 + i] > largest) largest = byte[952 + i]
      slots = 0; bytes = 0
      for (s = 0; s < 31; ++s) {
        words = byte[42 + 30 * s] * 256 + byte[43 + 30 * s]
        if (words) { slots = s + 1; bytes += 2 * words }
      }
      printf "song length %d, patterns %d, sample slots %d, sample bytes %d\n",
             songLength, largest + 1, slots, bytes
    }'
}

# check_program DIR: DIR/music/ModData.h was generated and DIR/game, built
# from it, prints the summary of the module it was given.
check_program() {
  [ -s "$1/music/ModData.h" ] || fail "no ModData.h in $1/music"
  [ -x "$1/game" ] || fail "the consumer program $1/game was not built"
  actual=$("$1/game") || fail "$1/game failed: $actual"
  [ "$actual" = "$want" ] ||
    fail "$1/game printed \"$actual\"; the module says \"$want\""
}

# check_rebuilds NAME BUILD_COMMAND...: a second build converts nothing, and
# one after the module is touched converts it again.
check_rebuilds() {
  name=$1
  shift
  out=$("$@" 2>&1) || fail "$name: the second build failed: $out"
  case $out in
    *Success!*) fail "$name: the second build ran kelvo again: $out" ;;
  esac
  touch "$work/$name/song.mod"
  out=$("$@" 2>&1) || fail "$name: the build after touching the module failed: $out"
  case $out in
    *Success!*) ;;
    *) fail "$name: touching the module did not rerun kelvo: $out" ;;
  esac
}

# A fresh copy of the demo module, dated an hour back so that it is plainly
# older than the header made from it until the test touches it.
fresh_module() {
  rm -rf "$work/$1"
  mkdir -p "$work/$1" || fail "cannot create $work/$1"
  cp "$demo" "$work/$1/song.mod" || fail "cannot copy $demo"
  touch -d '1 hour ago' "$work/$1/song.mod" 2>/dev/null
  want=$(expected_summary "$work/$1/song.mod")
}

need_tree() {
  [ -x "$prefix/bin/kelvo" ] || fail "no installed kelvo in $prefix (the tree step failed)"
}

case $step in
tree)
  have "$cmake" || skip "cmake not found"
  rm -rf "$prefix"
  "$cmake" --install "$build_dir" --prefix "$prefix" ||
    fail "cmake --install $build_dir failed"
  for file in bin/kelvo bin/kelvo-play bin/kelvo-sound share/kelvo/Kelvo.h share/kelvo/kelvo_song_name.h \
              share/kelvo/header/gba.h share/kelvo/kelvo_player.c share/kelvo/kelvo_mix.c \
              share/kelvo/kelvo_internal.h share/kelvo/kelvo_voice.h share/kelvo/kelvo.mk \
              share/kelvo/arm-none-eabi.cmake share/kelvo/gba/kelvo_gba.c \
              share/kelvo/gba/kelvo_gba.h share/kelvo/gba/crt0.s share/kelvo/gba/runtime.c \
              share/kelvo/gba/gba.ld lib/cmake/kelvo/kelvoConfig.cmake \
              share/man/man1/kelvo.1 share/man/man1/kelvo-play.1 \
              share/man/man1/kelvo-sound.1; do
    [ -f "$prefix/$file" ] || fail "$file was not installed"
  done
  for program in kelvo kelvo-play kelvo-sound; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
  done
  for file in Kelvo.h kelvo_song_name.h; do
    cmp -s "$source_dir/player/$file" "$prefix/share/kelvo/$file" ||
      fail "share/kelvo/$file differs from player/$file"
  done
  cmp -s "$source_dir/examples/header/gba.h" "$prefix/share/kelvo/header/gba.h" ||
    fail "share/kelvo/header/gba.h differs from examples/header/gba.h"
  ;;

man)
  have groff || skip "groff not found"
  need_tree
  check_page() {
    page=$prefix/share/man/man1/$1
    shift
    text=$(groff -man -Tutf8 -ww -P-cbou "$page" 2>"$work/groff.err") ||
      fail "groff could not render $page"
    [ ! -s "$work/groff.err" ] || fail "groff warns about $page: $(cat "$work/groff.err")"
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "$@"; do
      printf '%s\n' "$text" | grep -q "^$section\$" || fail "$page has no $section section"
    done
  }
  check_page kelvo.1 FILES NOTES EXAMPLE
  check_page kelvo-play.1 OPTIONS PLAYBACK EXAMPLES
  check_page kelvo-sound.1 EXAMPLES
  ;;

cmake)
  have "$cmake" || skip "cmake not found"
  have cc || skip "no C compiler (cc) found"
  need_tree
  fresh_module cmake
  set -- "$cmake" -S "$consumer" -B "$work/cmake/build" \
    -DKELVO="$prefix/bin/kelvo" -DKELVO_MODULE="$work/cmake/song.mod" \
    -DCMAKE_C_COMPILER=cc -DCMAKE_C_FLAGS="-Wall -Wextra -Werror"
  [ -n "$generator" ] && set -- "$@" -G "$generator"
  "$@" >"$work/cmake/configure.log" 2>&1 ||
    fail "configuring the consumer failed: $(cat "$work/cmake/configure.log")"
  out=$("$cmake" --build "$work/cmake/build" --parallel 2 2>&1) ||
    fail "building the consumer failed: $out"
  check_program "$work/cmake/build"
  check_rebuilds cmake "$cmake" --build "$work/cmake/build" --parallel 2
  check_program "$work/cmake/build"
  ;;

make)
  have make || skip "make not found"
  have cc || skip "no C compiler (cc) found"
  need_tree
  fresh_module make
  mkdir -p "$work/make/build"
  set -- make -C "$work/make/build" -f "$consumer/Makefile" \
    KELVO="$prefix/bin/kelvo" MODULE="$work/make/song.mod" CC=cc \
    CFLAGS="-Wall -Wextra -Werror"
  out=$("$@" 2>&1) || fail "make failed: $out"
  check_program "$work/make/build"
  check_rebuilds make "$@"
  check_program "$work/make/build"
  ;;

*)
  fail "unknown step $step"
  ;;
esac
exit 0
