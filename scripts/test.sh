#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: an
# optimised build, then a build under AddressSanitizer and UBSan that stops
# at the first error; then runs every fuzz target for a while.
#   ZR_TEST_KINDS  which builds to test (default "release asan")
#   ZR_FUZZ_SECONDS  seconds per fuzz target (default 60; 0 skips fuzzing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=${ZR_JOBS:-$(nproc)}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

for kind in ${ZR_TEST_KINDS:-release asan}; do
  echo "=== build: $kind"
  "$root/scripts/build.sh" "$kind"
  echo "=== tests: $kind"
  ctest --test-dir "$root/build/$kind" --output-on-failure -j "$jobs" --timeout 900
done

fuzz_seconds=${ZR_FUZZ_SECONDS:-60}
if [[ "$fuzz_seconds" != 0 ]] && ls "$root"/tests/fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  echo "=== build: fuzz"
  "$root/scripts/build.sh" fuzz
  for src in "$root"/tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    corpus="$root/build/fuzz/corpus/$name"
    mkdir -p "$corpus"
    seeds=()
    [[ -d "$root/tests/fuzz/corpus/$name" ]] && seeds+=("$root/tests/fuzz/corpus/$name")
    echo "=== fuzz: $name for ${fuzz_seconds}s"
    log="$root/build/fuzz/$name.log"
    if ! "$root/build/fuzz/tests/fuzz/$name" -max_total_time="$fuzz_seconds" \
        -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$root/build/fuzz/$name-" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
      tail -n 60 "$log"
      echo "fuzz target $name failed"
      exit 1
    fi
    tail -n 12 "$log"
  done
fi
echo "=== all tests passed"
