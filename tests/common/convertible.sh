# Sourced by the tests that play real modules. Defines
#
#   convertible MODULE...
#
# which prints the modules kelvo converts, one a line, through kelvo-play
# ($kelvo_play, with $work for its scratch files). A corpus module with
# another channel count is left out, and named on stderr; one that
# kelvo-play fails on for another reason is reported and printed all the
# same, for the test to fail on.
convertible() {
  for module in "$@"; do
    if "$kelvo_play" --seconds 0 "$module" "$work/probe.wav" >/dev/null 2>"$work/probe.err"; then
      printf '%s\n' "$module"
    elif grep -q 'is not a 4-channel MOD file$' "$work/probe.err"; then
      echo "not a 4-channel module: $module" >&2
    else
      echo "FAIL: kelvo-play $module: $(cat "$work/probe.err")" >&2
      printf '%s\n' "$module"
    fi
  done
}
