#!/usr/bin/env bash
# The README's run command: makes a sample image with a script of the
# project's own, opens it in the host program Ostrand headless and writes
# a snapshot of its window; with an X display present, then shows Ostrand
# on it until it is closed (a display Ostrand cannot show on fails the run,
# saying so).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
ostrand="$build/apps/ostrand/Ostrand"
out="$build/run-main"
mkdir -p "$out"

python3 "$root/scripts/gen/sample_png.py" "$out/sample.png"
echo "Made $out/sample.png (320x200 RGBA, by scripts/gen/sample_png.py)."
ZR_HEADLESS=1 "$ostrand" --snapshot "$out/ostrand.png" "$out/sample.png"
echo "Ostrand started the imaging core and its language module, decoded the"
echo "sample through the PNG module, showed it in its window (headless), and"
echo "wrote a picture of that window: $out/ostrand.png"
if [[ -n "${DISPLAY:-}" && "${ZR_HEADLESS:-}" != 1 ]]; then
  echo "Showing Ostrand on $DISPLAY; close its window to end."
  status=0
  "$ostrand" "$out/sample.png" || status=$?
  if ((status != 0)); then
    # A display it cannot open, or whose connection fails, ends Ostrand
    # with status 1 and its own line, above.
    echo "run-main.sh: Ostrand could not be shown on $DISPLAY (exit status $status, for the" \
      "reason above); the headless run and its picture stand. Unset DISPLAY or set" \
      "ZR_HEADLESS=1 to run headless only." >&2
    exit "$status"
  fi
fi
