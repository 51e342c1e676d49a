#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: an
# optimised build, then a build under AddressSanitizer and UBSan that stops
# at the first error; then the threading tests (the JPEG 2000 engine's, and
# threads drawing text) under ThreadSanitizer; then runs every fuzz target
# for a while.
#   ZR_TEST_KINDS  which builds to test (default "release asan")
#   ZR_TSAN        0 skips the ThreadSanitizer stage
#   ZR_FUZZ_SECONDS  seconds for every fuzz target, a whole number (default:
#                    NAME.seconds or 30; 0 skips fuzzing)
# A stage asked for that would run nothing, or without a time limit, fails
# the run, saying why, before anything is installed or built: no build
# named (or one other than release and asan), no fuzz target, seconds that
# are not a whole number, a NAME.seconds that does not hold one above 0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  echo "=== $*"
  exit 1
}

# The text without the blanks around it.
trim() {
  local text=$1
  text=${text#"${text%%[![:space:]]*}"}
  echo "${text%"${text##*[![:space:]]}"}"
}

# A whole number of seconds (decimal digits, leading zeros allowed, at most
# nine digits after them), printed without its leading zeros; status 1 for
# anything else.
whole_seconds() {
  local text=$1
  [[ "$text" =~ ^[0-9]+$ ]] || return 1
  while [[ "$text" == 0?* ]]; do text=${text#0}; done
  ((${#text} <= 9)) || return 1
  echo "$text"
}

kinds=()
read -r -d '' -a kinds <<<"${ZR_TEST_KINDS:-release asan}" || true
((${#kinds[@]})) ||
  fail "ZR_TEST_KINDS names no build to test (\"${ZR_TEST_KINDS}\"): name release, asan or both"
for kind in "${kinds[@]}"; do
  [[ "$kind" == release || "$kind" == asan ]] ||
    fail "ZR_TEST_KINDS names \"$kind\", which is no build of the first two stages (release, asan)"
done

# The fuzz stage: unless ZR_FUZZ_SECONDS is 0, every target with its seconds
# ("NAME SECONDS" a line), checked now.
fuzz_seconds=
if [[ -n "${ZR_FUZZ_SECONDS:-}" ]]; then
  fuzz_seconds=$(whole_seconds "$ZR_FUZZ_SECONDS") ||
    fail "ZR_FUZZ_SECONDS=\"$ZR_FUZZ_SECONDS\" is not a whole number of seconds (0 skips fuzzing)"
fi
fuzz_runs=()
if [[ "$fuzz_seconds" != 0 ]]; then
  shopt -s nullglob
  fuzz_sources=("$root"/tests/fuzz/*_fuzz.cpp)
  shopt -u nullglob
  ((${#fuzz_sources[@]})) ||
    fail "fuzz: no target in tests/fuzz (no *_fuzz.cpp); ZR_FUZZ_SECONDS=0 skips fuzzing"
  for src in "${fuzz_sources[@]}"; do
    name=$(basename "$src" .cpp)
    seconds=30
    if [[ -f "$root/tests/fuzz/$name.seconds" ]]; then
      text=$(<"$root/tests/fuzz/$name.seconds")
      if ! seconds=$(whole_seconds "$(trim "$text")") || [[ "$seconds" == 0 ]]; then
        fail "fuzz: tests/fuzz/$name.seconds holds \"$text\", not a whole number of seconds above 0"
      fi
    fi
    fuzz_runs+=("$name ${fuzz_seconds:-$seconds}")
  done
fi

"$root/scripts/install-deps.sh"
jobs=${ZR_JOBS:-$(nproc)}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

stages=()
for kind in "${kinds[@]}"; do
  echo "=== build: $kind"
  "$root/scripts/build.sh" "$kind"
  echo "=== tests: $kind"
  ctest --test-dir "$root/build/$kind" --output-on-failure -j "$jobs" --timeout 900 \
    --no-tests=error
  stages+=("$kind")
done

# ThreadSanitizer: only the threading tests are built and run: the JPEG
# 2000 engine's (thread queues, the test thread environment, the
# code-stream's thread context, the shared cell pool, threaded decodes and
# renderings, the threaded rows of the allocation sweep) and threads drawing
# text (the faces and the glyph store they share, large glyphs kept and
# dropped as they draw); any report fails the stage. Each entry names a
# suite, or a suite and, after a space, a pattern its tests' names must hold
# (the allocation sweep's rows with a thread group, "_t2"); every entry must
# select a test of the build: one renamed or removed fails the stage by name
# instead of dropping out of the run. DecodedLines has no thread of its own;
# it runs as the single-threaded reference of the threaded lines.
tsan_suites=(EngineMutexTest EngineTimerTest ThreadQueueTest ThreadContextTest ThreadGroupTest
             CsThreadContextTest BackgroundListTest ThreadedDecoding RegionThreadsRepeat
             RegionThreadsDamaged All/RegionThreadsConformance All/RegionThreadsPhotos
             RegionThreadsPart2 RegionThreadsMissingTiles ThreadedSynthesis Threads/ThreadedLines
             WideThreads/ThreadedLines DecodedLines MctStreams BackgroundLoading CellPoolTest
             "Conformance/AllocSweep _t[1-9]" "Photos/AllocLimit _t[1-9]" SampleMemoryThreads
             ThreadGroupMaking
             Damaged/FailedStreamOnAGroup
             "GdiText ThreadsDrawAsOneThreadDoes")
if [[ "${ZR_TSAN:-1}" != 0 ]]; then
  echo "=== build: tsan"
  "$root/scripts/build.sh" tsan
  echo "=== tests: tsan (threading tests)"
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
  stages+=(tsan)
fi

# Fuzz targets: NAME.seconds beside a target sets its run time (default 30 s);
# ZR_FUZZ_SECONDS overrides every target (0 skips fuzzing); NAME.options adds
# libFuzzer options. Targets run in parallel, one per core. run_fuzz runs in
# a shell of its own (without -e): every step that can fail is checked.
if ((${#fuzz_runs[@]})); then
  echo "=== build: fuzz"
  "$root/scripts/build.sh" fuzz
  run_fuzz() {
    local root=$1 name=$2 seconds=$3
    local corpus="$root/build/fuzz/corpus/$name" log="$root/build/fuzz/$name.log"
    fuzz_fail() {
      echo "=== fuzz: $name: $*"
      return 1
    }
    mkdir -p "$corpus" || fuzz_fail "cannot make $corpus" || return 1
    local seeds=() opts=()
    [[ -d "$root/tests/fuzz/corpus/$name" ]] && seeds+=("$root/tests/fuzz/corpus/$name")
    # NAME.seeds: shared samples as extra seeds, one path or glob a line,
    # relative to the shared data folder; "max_len=N" caps the input length.
    # The matches are linked into build/fuzz/seeds/NAME, which libFuzzer only
    # reads (new inputs go to the first folder, build/fuzz/corpus/NAME).
    local list="$root/tests/fuzz/$name.seeds" data=${ZR_TEST_DATA_DIR:-$root/../shared/data}
    if [[ -f "$list" ]]; then
      local dir="$root/build/fuzz/seeds/$name" line path files f
      { rm -rf "$dir" && mkdir -p "$dir"; } || fuzz_fail "cannot make $dir" || return 1
      while IFS= read -r line || [[ -n "$line" ]]; do
        line=$(trim "${line%%#*}")
        [[ -z "$line" ]] && continue
        if [[ "$line" == max_len=* ]]; then opts+=("-max_len=${line#max_len=}"); continue; fi
        for path in $data/$line; do
          [[ -e "$path" ]] || fuzz_fail "no shared sample matches $line" || return 1
          if [[ -d "$path" ]]; then
            files=$(find "$path" -type f) || fuzz_fail "cannot list $path" || return 1
          else
            files=$path
          fi
          while IFS= read -r f; do
            [[ -z "$f" ]] && continue
            ln -sf "$f" "$dir/$(echo "${f#"$data"/}" | tr / _)" ||
              fuzz_fail "cannot link the seed $f into $dir" || return 1
          done <<<"$files"
        done
      done < "$list"
      seeds+=("$dir")
    fi
    # NAME.options: libFuzzer options for the target, one a line ("#" starts
    # a comment).
    if [[ -f "$root/tests/fuzz/$name.options" ]]; then
      local option
      while IFS= read -r option || [[ -n "$option" ]]; do
        option=$(trim "${option%%#*}")
        if [[ -n "$option" ]]; then opts+=("$option"); fi
      done < "$root/tests/fuzz/$name.options"
    fi
    # NAME_cut.sh DATA OUT: seeds cut from shared samples (to their first
    # rows, segments or tiles) into build/fuzz/cut/NAME.
    if [[ -x "$root/tests/fuzz/${name}_cut.sh" ]]; then
      local cut="$root/build/fuzz/cut/$name"
      rm -rf "$cut"
      "$root/tests/fuzz/${name}_cut.sh" "$data" "$cut" >/dev/null 2>&1 ||
        fuzz_fail "${name}_cut.sh failed" || return 1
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
  export -f run_fuzz trim
  # shellcheck disable=SC2016  # $0 .. $2 are run_fuzz's arguments in its shell
  printf '%s\n' "${fuzz_runs[@]}" | xargs -P "$jobs" -n 2 bash -c 'run_fuzz "$0" "$1" "$2"' "$root" \
    || { echo "a fuzz target failed"; exit 1; }
  stages+=("fuzz (${#fuzz_runs[@]} targets)")
fi
summary=$(printf '%s, ' "${stages[@]}")
echo "=== stages run: ${summary%, }"
echo "=== all tests passed"
