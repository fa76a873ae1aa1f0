#!/bin/sh
# Builds the example game (examples/game, examples/game-cxx) against the
# installed package, with three songs: two modules of the real-module corpus
# and the demo module.
#
#   package_test.sh STEP SOURCE_DIR WORK_DIR PREFIX [CMAKE]
#
# STEP is one of
#   cmake-c-ninja, cmake-c-make, cmake-cxx-ninja, cmake-cxx-make
#         find_package(kelvo) and kelvo_add_song in C or C++, with the Ninja
#         or the Unix Makefiles generator
#   make  the game's Makefile with the installed kelvo.mk
#   arm-c, arm-cxx
#         the CMake project cross-compiled for the ARM7TDMI
# Each host build must link, warnings as errors; a second build must do
# nothing, and one after a module is touched must convert that module again
# (and only that one). Each song, played by the game through its KelvoSong,
# must give the bytes kelvo-play gives at the same rate. The cross build must
# leave nothing unresolved but what the C library and libgcc give. PREFIX is
# the tree that install_test.sh's `tree` step installed. A step whose tools
# are missing exits 77, which CTest reports as skipped.
set -u
. "$(dirname "$0")/../common/lib.sh"

step=$1
source_dir=$2
work=$3
prefix=$4
cmake=${5:-cmake}
rate=18157
warnings="-Wall -Wextra -Werror"

case $step in
  cmake-c-*|make|arm-c) language=c; project=$source_dir/examples/game ;;
  cmake-cxx-*|arm-cxx) language=cxx; project=$source_dir/examples/game-cxx ;;
  *) fail "unknown step $step" ;;
esac
[ -x "$prefix/bin/kelvo" ] || fail "no installed kelvo in $prefix (the install tree step failed)"
case $step in
  make) have make || skip "make not found"; have cc || skip "no C compiler (cc) found" ;;
  arm-*) have "$cmake" || skip "cmake not found"
         have arm-none-eabi-gcc || skip "arm-none-eabi-gcc not found"
         have arm-none-eabi-nm || skip "arm-none-eabi-nm not found" ;;
  *-ninja) have "$cmake" || skip "cmake not found"; have ninja || skip "ninja not found" ;;
  *-make) have "$cmake" || skip "cmake not found"; have make || skip "make not found" ;;
esac

# The game's three modules, dated an hour back so that they are plainly older
# than what is made of them until the test touches one: the first two corpus
# modules that kelvo converts, and the demo.
game=$work/$step
rm -rf "$game"
mkdir -p "$work" || fail "cannot create $work"
cp -R "$project" "$game" || fail "cannot copy $project"
mkdir -p "$game/music" "$work/$step.probe" || fail "cannot create $game/music"
set -- title level
for module in $(sh "$source_dir/tests/common/corpus_modules.sh"); do
  [ $# -gt 0 ] || break
  (cd "$work/$step.probe" && "$prefix/bin/kelvo" "$module") >/dev/null 2>&1 || continue
  cp "$module" "$game/music/$1.mod" || fail "cannot copy $module"
  shift
done
[ $# -eq 0 ] || skip "fewer than two corpus modules are installed (.ci/run installs them)"
cp "$source_dir/examples/demo.mod" "$game/music/demo.mod" || fail "cannot copy the demo"
touch -d '1 hour ago' "$game"/music/*.mod 2>/dev/null

# quiet_rebuild BUILD_COMMAND...: a second build runs no command at all.
quiet_rebuild() {
  out=$("$@" 2>&1) || fail "$step: the second build failed: $out"
  case $out in
    *Success!*|*Building*|*Linking*|*Converting*|*" -c "*|*printf*)
      fail "$step: the second build did something: $out" ;;
  esac
}

# converts_one BUILD_COMMAND...: after the level module is touched, the
# build converts it, and nothing else, again.
converts_one() {
  touch "$game/music/level.mod"
  out=$("$@" 2>&1) || fail "$step: the build after touching a module failed: $out"
  count=$(printf '%s\n' "$out" | grep -c 'Success!')
  [ "$count" -eq 1 ] ||
    fail "$step: touching one module converted $count modules: $out"
  quiet_rebuild "$@"
}

# same_sound PROGRAM: each song, played by PROGRAM SONG RATE SAMPLES, is
# byte for byte the PCM that kelvo-play writes for its module, as many
# samples as kelvo-play plays to the song's end.
same_sound() {
  song=0
  for name in title level demo; do
    wav=$work/$step.$name.wav
    "$prefix/bin/kelvo-play" --bits 16 --rate $rate "$game/music/$name.mod" "$wav" \
      >/dev/null || fail "kelvo-play $name.mod failed"
    [ "$(head -c 40 "$wav" | tail -c 4)" = data ] ||
      fail "$wav does not have the 44-byte header of a plain PCM WAV file"
    bytes=$(($(wc -c < "$wav") - 44))
    [ $bytes -gt 0 ] || fail "kelvo-play played nothing of $name.mod"
    "$1" $song $rate $((bytes / 2)) > "$work/$step.$name.raw" ||
      fail "$1 $song $rate failed"
    tail -c +45 "$wav" | cmp -s - "$work/$step.$name.raw" ||
      fail "song $song ($name.mod) played by the game differs from kelvo-play"
    echo "ok: $name.mod, $((bytes / 2)) samples at $rate Hz, as kelvo-play plays them"
    song=$((song + 1))
  done
}

case $step in
cmake-*)
  case $step in
    *-ninja) generator=Ninja ;;
    *) generator="Unix Makefiles" ;;
  esac
  CFLAGS=$warnings CXXFLAGS=$warnings "$cmake" -S "$game" -B "$game/build" \
    -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" >"$work/$step.configure.log" 2>&1 ||
    fail "configuring the game failed: $(cat "$work/$step.configure.log")"
  set -- "$cmake" --build "$game/build" --parallel 2
  out=$("$@" 2>&1) || fail "building the game failed: $out"
  [ "$(printf '%s\n' "$out" | grep -c 'Success!')" -eq 3 ] ||
    fail "the first build did not convert the three modules: $out"
  quiet_rebuild "$@"
  converts_one "$@"
  same_sound "$game/build/game"
  ;;

make)
  set -- make -C "$game" KELVO_PREFIX="$prefix" CC=cc CFLAGS="$warnings"
  out=$("$@" 2>&1) || fail "make failed: $out"
  quiet_rebuild "$@"
  converts_one "$@"
  same_sound "$game/game"
  ;;

arm-*)
  CFLAGS=$warnings CXXFLAGS=$warnings "$cmake" -S "$game" -B "$game/build" \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/tests/install/arm7tdmi_toolchain.cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" >"$work/$step.configure.log" 2>&1 ||
    fail "configuring the cross build failed: $(cat "$work/$step.configure.log")"
  out=$("$cmake" --build "$game/build" 2>&1) || fail "the cross build failed: $out"
  symbols=$(arm-none-eabi-nm "$game/build/game") || fail "arm-none-eabi-nm failed"
  for name in title_music level_music demo_music; do
    printf '%s\n' "$symbols" | grep -q " [RD] $name\$" ||
      fail "the cross build exports no song $name"
  done
  # The songs' tables are private. What is left is what GCC asks of any
  # freestanding environment (memcpy, memmove, memset, memcmp) and libgcc's
  # helpers.
  extra=$(printf '%s\n' "$symbols" | grep -E ' [A-Z] d(Mod|Smp)')
  [ -z "$extra" ] || fail "the cross build exports song tables: $extra"
  missing=$(printf '%s\n' "$symbols" | awk '$1 == "U" && $2 !~ /^(mem(cpy|move|set|cmp)|__aeabi_.*)$/ { print $2 }')
  [ -z "$missing" ] || fail "the cross build leaves unresolved: $missing"
  echo "ok: three songs and the player link for the ARM7TDMI"
  ;;
esac
exit 0
