#!/usr/bin/env bash
# scripts/run-main.sh over a build (its one argument): headless, it makes
# the sample and the picture of Ostrand's window and ends with status 0;
# with a DISPLAY that cannot be opened it shows the picture made, then
# fails with Ostrand's status (1), Ostrand's line and its own saying why.
set -euo pipefail
source_root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A build of its own for the run's outputs, with the real program.
mkdir -p "$work/build/apps/ostrand"
ln -s "$build/apps/ostrand/Ostrand" "$work/build/apps/ostrand/Ostrand"
export ZR_REGISTRY="$work/registry.reg"

failures=0
fail() {
  printf 'FAILED: %s\n' "$1"
  failures=$((failures + 1))
}

run() {
  local status=0
  rm -rf "$work/build/run-main"
  env "$@" bash "$source_root/scripts/run-main.sh" "$work/build" >"$work/out.txt" 2>"$work/err.txt" ||
    status=$?
  echo "$status"
}

status=$(run -u DISPLAY ZR_HEADLESS=)
[[ $status == 0 ]] || fail "headless: status $status: $(cat "$work/err.txt")"
[[ -s $work/build/run-main/ostrand.png ]] || fail "headless: no picture"
! grep -q 'Showing Ostrand' "$work/out.txt" || fail "headless: shown"

display=unix:65432  # no X server there
status=$(run DISPLAY=$display ZR_HEADLESS=0)
[[ $status == 1 ]] || fail "no display: status $status, not 1"
[[ -s $work/build/run-main/ostrand.png ]] || fail "no display: no picture"
grep -q "^Showing Ostrand on $display" "$work/out.txt" || fail "no display: not tried"
expected="Ostrand: cannot open the X display \"$display\"
run-main.sh: Ostrand could not be shown on $display (exit status 1, for the reason above); \
the headless run and its picture stand. Unset DISPLAY or set ZR_HEADLESS=1 to run headless only."
[[ $(cat "$work/err.txt") == "$expected" ]] ||
  fail "no display: said
$(cat "$work/err.txt")
--- not
$expected"

((failures == 0)) || exit 1
echo "run-main.sh: all checks passed"
