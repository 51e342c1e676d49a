#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs the main program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" release
main="$root/scripts/run-main.sh"
if [[ -x "$main" ]]; then
  exec "$main" "$root/build/release"
fi
echo "Built everything in build/release (libraries, tools, tests, benchmarks)."
echo "The main program does not exist yet."
