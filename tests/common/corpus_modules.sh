#!/bin/sh
# Lists, one a line, the .mod files that the Debian game data packages of the
# real-module corpus install. Prints nothing when none is installed.
for package in tecnoballz-data freedroid-data tuxtype-data; do
  dpkg -L "$package" 2>/dev/null
done | grep -i '\.mod$' | while read -r path; do
  [ -f "$path" ] && printf '%s\n' "$path"
done | sort
