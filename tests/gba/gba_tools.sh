# Sourced by the tests that run the demo ROM in the harness. Defines
#
#   require_gba_tools TOOL...   exits 77 (skipped) unless each TOOL is
#                               installed and $harness is not "none"
#   symbol ELF NAME             prints NAME's address in ELF, in hex
require_gba_tools() {
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "SKIPPED: $tool is not installed"
      exit 77
    fi
  done
  if [ "$harness" = none ]; then
    echo "SKIPPED: libmgba (libmgba-dev) or zlib is not installed"
    exit 77
  fi
}

symbol() {
  arm-none-eabi-nm "$1" | awk -v name="$2" '$3 == name { print $1 }'
}
