#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: an
# optimised build, then a build under AddressSanitizer and UBSan that stops
# at the first error; then the JPEG 2000 engine's threading tests under
# ThreadSanitizer; then runs every fuzz target for a while.
#   ZR_TEST_KINDS  which builds to test (default "release asan")
#   ZR_TSAN        0 skips the ThreadSanitizer stage
#   ZR_FUZZ_SECONDS  seconds for every fuzz target (default: NAME.seconds or 30;
#                    0 skips fuzzing)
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
  ctest --test-dir "$root/build/$kind" --output-on-failure -j "$jobs" --timeout 900 \
    --no-tests=error
done

# ThreadSanitizer: only the JPEG 2000 threading tests (thread queues, the
# test thread environment, the code-stream's thread context, the shared cell
# pool, threaded decodes and renderings, the threaded rows of the allocation
# sweep) are built and run; any report fails the stage. Each entry names a
# suite, or a suite and, after a space, a pattern its tests' names must hold
# (the allocation sweep's rows with a thread group, "_t2"); every entry must
# select a test of the build: one renamed or removed fails the stage by name
# instead of dropping out of the run. DecodedLines has no thread of its own;
# it runs as the single-threaded reference of the threaded lines.
tsan_suites=(EngineMutexTest EngineTimerTest ThreadQueueTest ThreadContextTest ThreadGroupTest
             CsThreadContextTest BackgroundListTest ThreadedDecoding RegionThreadsRepeat
             RegionThreadsDamaged All/RegionThreadsConformance All/RegionThreadsPhotos
             RegionThreadsPart2 ThreadedSynthesis Threads/ThreadedLines
             WideThreads/ThreadedLines DecodedLines MctStreams BackgroundLoading CellPoolTest
             "Conformance/AllocSweep _t[1-9]" Damaged/FailedStreamOnAGroup)
if [[ "${ZR_TSAN:-1}" != 0 ]]; then
  echo "=== build: tsan"
  "$root/scripts/build.sh" tsan
  echo "=== tests: tsan (JPEG 2000 threading tests)"
  # The build's tests, listed once ("  Test #N: Suite.Name"); each entry's
  # expression, and the union of all for the run.
  listing=$(ctest --test-dir "$root/build/tsan" -N)
  missing=() selections=()
  for entry in "${tsan_suites[@]}"; do
    suite=${entry%% *} rows=
    [[ "$entry" == *" "* ]] && rows=${entry#* }
    selection="${suite}\\.[^ ]*${rows}"
    grep -qE "^ *Test +#[0-9]+: ${selection}" <<<"$listing" || missing+=("$entry")
    selections+=("$selection")
  done
  if ((${#missing[@]})); then
    echo "=== tests: tsan: no test in the suite(s) $(printf '"%s" ' "${missing[@]}")"
    exit 1
  fi
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
    ctest --test-dir "$root/build/tsan" --output-on-failure -j "$jobs" --timeout 600 \
      --no-tests=error -R "^($(IFS='|'; echo "${selections[*]}"))"
fi

# Fuzz targets: NAME.seconds beside a target sets its run time (default 30 s);
# ZR_FUZZ_SECONDS overrides every target (0 skips fuzzing); NAME.options adds
# libFuzzer options. Targets run in parallel, one per core.
if [[ "${ZR_FUZZ_SECONDS:-}" != 0 ]] && ls "$root"/tests/fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  echo "=== build: fuzz"
  "$root/scripts/build.sh" fuzz
  run_fuzz() {
    local root=$1 name=$2 seconds=$3
    local corpus="$root/build/fuzz/corpus/$name" log="$root/build/fuzz/$name.log"
    mkdir -p "$corpus"
    local seeds=() opts=()
    [[ -d "$root/tests/fuzz/corpus/$name" ]] && seeds+=("$root/tests/fuzz/corpus/$name")
    # NAME.seeds: shared samples as extra seeds, one path or glob a line,
    # relative to the shared data folder; "max_len=N" caps the input length.
    # The matches are linked into build/fuzz/seeds/NAME, which libFuzzer only
    # reads (new inputs go to the first folder, build/fuzz/corpus/NAME).
    local list="$root/tests/fuzz/$name.seeds" data=${ZR_TEST_DATA_DIR:-$root/../shared/data}
    if [[ -f "$list" ]]; then
      local dir="$root/build/fuzz/seeds/$name" line path
      rm -rf "$dir"; mkdir -p "$dir"
      while IFS= read -r line || [[ -n "$line" ]]; do
        line=${line%%#*}; line=$(echo "$line" | xargs)
        [[ -z "$line" ]] && continue
        if [[ "$line" == max_len=* ]]; then opts+=("-max_len=${line#max_len=}"); continue; fi
        for path in $data/$line; do
          [[ -e "$path" ]] || { echo "=== fuzz: $name: no shared sample matches $line"; return 1; }
          if [[ -d "$path" ]]; then
            find "$path" -type f | while read -r f; do ln -sf "$f" "$dir/$(echo "${f#$data/}" | tr / _)"; done
          else
            ln -sf "$path" "$dir/$(echo "${path#$data/}" | tr / _)"
          fi
        done
      done < "$list"
      seeds+=("$dir")
    fi
    # NAME.options: libFuzzer options for the target, one a line ("#" starts
    # a comment).
    if [[ -f "$root/tests/fuzz/$name.options" ]]; then
      local option
      while IFS= read -r option || [[ -n "$option" ]]; do
        option=${option%%#*}; option=$(echo "$option" | xargs)
        if [[ -n "$option" ]]; then opts+=("$option"); fi
      done < "$root/tests/fuzz/$name.options"
    fi
    # NAME_cut.sh DATA OUT: seeds cut from shared samples (to their first
    # rows, segments or tiles) into build/fuzz/cut/NAME.
    if [[ -x "$root/tests/fuzz/${name}_cut.sh" ]]; then
      local cut="$root/build/fuzz/cut/$name"
      rm -rf "$cut"
      "$root/tests/fuzz/${name}_cut.sh" "$data" "$cut" >/dev/null 2>&1 \
        || { echo "=== fuzz: $name: ${name}_cut.sh failed"; return 1; }
      seeds+=("$cut")
    fi
    if ! "$root/build/fuzz/tests/fuzz/$name" -max_total_time="$seconds" \
        -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 "${opts[@]}" \
        -artifact_prefix="$root/build/fuzz/$name-" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
      tail -n 60 "$log"
      echo "=== fuzz: $name FAILED"
      return 1
    fi
    echo "=== fuzz: $name ran ${seconds}s: $(grep -E 'stat::number_of_executed_units' "$log" | awk '{print $2}') inputs, no finding"
  }
  export -f run_fuzz
  for src in "$root"/tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    seconds=30
    [[ -f "$root/tests/fuzz/$name.seconds" ]] && seconds=$(cat "$root/tests/fuzz/$name.seconds")
    [[ -n "${ZR_FUZZ_SECONDS:-}" ]] && seconds=$ZR_FUZZ_SECONDS
    echo "$name $seconds"
  done | xargs -P "$jobs" -n 2 bash -c 'run_fuzz "$0" "$1" "$2"' "$root" \
    || { echo "a fuzz target failed"; exit 1; }
fi
echo "=== all tests passed"
