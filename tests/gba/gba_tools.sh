# Sourced by the tests that run the demo ROM in the harness, after
# ../common/lib.sh. Defines
#
#   require_gba_tools TOOL...   exits 77 (skipped) unless each TOOL is
#                               installed and $harness is not "none"
#   symbol ELF NAME             prints NAME's address in ELF, in hex
#   word LOG NAME               prints the value the harness's "--word NAME"
#                               printed into LOG
require_gba_tools() {
  need "$@"
  [ "$harness" != none ] || skip "libmgba (libmgba-dev) or zlib is not installed"
}

symbol() {
  arm-none-eabi-nm "$1" | awk -v name="$2" '$3 == name { print $1 }'
}

word() {
  awk -v name="$2" '$1 == "word" && $2 == name { print $3 }' "$1"
}
