#!/bin/sh
# The desktop opener of test runs: no browser is started. Each argument is
# appended as a line to $ZR_OPENER_RECORD when that is set.
if [ -n "$ZR_OPENER_RECORD" ]; then
  for a in "$@"; do printf '%s\n' "$a" >> "$ZR_OPENER_RECORD"; done
fi
exit 0
