#!/usr/bin/env bash
# scripts/test.sh refuses to pass while running nothing: it runs here in a
# copy of the tree whose build script, dependency installer, ctest and fuzz
# targets are stand-ins that only note how they were called, so every check
# of the script runs in moments and nothing is built. Each case gives the
# settings, the exit status, a text the output must hold and the calls the
# stand-ins must have noted (in order, one a line).
set -euo pipefail
source_root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
check() {
  if [[ "$2" != "$3" ]]; then
    printf 'FAILED: %s\n--- expected:\n%s\n--- got:\n%s\n' "$1" "$3" "$2"
    failures=$((failures + 1))
  fi
}

# The tree: the script itself, stand-ins for the rest.
make_tree() {
  local tree=$1
  rm -rf "$tree"
  mkdir -p "$tree/scripts" "$tree/tests/fuzz" "$tree/bin"
  cp "$source_root/scripts/test.sh" "$tree/scripts/test.sh"
  printf '#!/usr/bin/env bash\nexit 0\n' >"$tree/scripts/install-deps.sh"
  # build.sh KIND: notes the build; the fuzz build makes every target a
  # stand-in that notes its arguments and reports a count of inputs.
  cat >"$tree/scripts/build.sh" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
echo "build $1" >>"$root/calls.txt"
if [[ "$1" == fuzz ]]; then
  mkdir -p "$root/build/fuzz/tests/fuzz"
  for src in "$root"/tests/fuzz/*_fuzz.cpp; do
    target="$root/build/fuzz/tests/fuzz/$(basename "$src" .cpp)"
    printf '#!/usr/bin/env bash\necho "$(basename "$0") $1" >>"%s/fuzz-calls.txt"\necho "stat::number_of_executed_units: 7"\n' \
      "$root" >"$target"
    chmod +x "$target"
  done
fi
EOF
  # ctest: notes the build folder it runs in.
  cat >"$tree/bin/ctest" <<'EOF'
#!/usr/bin/env bash
root=$(cd "$(dirname "$0")/.." && pwd)
echo "ctest ${2#"$root"/}" >>"$root/calls.txt"
echo "100% tests passed, 0 tests failed out of 1"
EOF
  chmod +x "$tree/scripts/"*.sh "$tree/bin/ctest"
  touch "$tree/tests/fuzz/a_fuzz.cpp" "$tree/tests/fuzz/b_fuzz.cpp"
  : >"$tree/calls.txt"
  : >"$tree/fuzz-calls.txt"
}

# run NAME STATUS LINE CALLS FUZZ_CALLS [VAR=VALUE ...]: runs the script in
# the tree prepared by the caller, with the settings given (the
# ThreadSanitizer stage off, which has checks of its own).
run() {
  local name=$1 status=$2 line=$3 calls=$4 fuzz_calls=$5
  shift 5
  local out rc=0
  out=$(env -u ZR_TEST_KINDS -u ZR_FUZZ_SECONDS PATH="$tree/bin:$PATH" ZR_TSAN=0 ZR_JOBS=2 \
          ZR_TEST_DATA_DIR="$work/data" "$@" bash "$tree/scripts/test.sh" 2>&1) || rc=$?
  check "$name: exit status" "$rc" "$status"
  if ! grep -qF -- "$line" <<<"$out"; then
    printf 'FAILED: %s: no line "%s" in:\n%s\n' "$name" "$line" "$out"
    failures=$((failures + 1))
  fi
  if ((status != 0)) && grep -q "all tests passed" <<<"$out"; then
    printf 'FAILED: %s: failed, yet says all tests passed\n' "$name"
    failures=$((failures + 1))
  fi
  check "$name: calls" "$(cat "$tree/calls.txt")" "$calls"
  check "$name: fuzz targets" "$(sort "$tree/fuzz-calls.txt")" "$fuzz_calls"
}

tree=$work/tree
mkdir -p "$work/data/samples/sub"
echo seed >"$work/data/samples/one.bin"
echo seed >"$work/data/samples/sub/two.bin"

all_builds=$'build release\nctest build/release\nbuild asan\nctest build/asan'

# Settings for the first two stages.
make_tree "$tree"
run "ZR_TEST_KINDS blank" 1 \
  '=== ZR_TEST_KINDS names no build to test (" "): name release, asan or both' "" "" \
  ZR_TEST_KINDS=" "
make_tree "$tree"
run "ZR_TEST_KINDS misspelt" 1 \
  '=== ZR_TEST_KINDS names "relase", which is no build of the first two stages (release, asan)' \
  "" "" ZR_TEST_KINDS="relase asan"
make_tree "$tree"
run "ZR_TEST_KINDS asan, fuzzing off" 0 "=== stages run: asan" $'build asan\nctest build/asan' "" \
  ZR_TEST_KINDS=$'\tasan\n' ZR_FUZZ_SECONDS=0

# The whole run: NAME.seconds or 30 seconds a target.
make_tree "$tree"
printf '045\n' >"$tree/tests/fuzz/b_fuzz.seconds"
run "defaults" 0 "=== stages run: release, asan, fuzz (2 targets)" \
  "$all_builds"$'\nbuild fuzz' $'a_fuzz -max_total_time=30\nb_fuzz -max_total_time=45'

# ZR_FUZZ_SECONDS: a whole number; 0 (also written 00) skips fuzzing.
for value in 0 00 000; do
  make_tree "$tree"
  run "ZR_FUZZ_SECONDS=$value" 0 "=== stages run: release, asan" "$all_builds" "" \
    ZR_FUZZ_SECONDS="$value"
done
make_tree "$tree"
printf '45\n' >"$tree/tests/fuzz/b_fuzz.seconds"
run "ZR_FUZZ_SECONDS=010 over every target" 0 "=== stages run: release, asan, fuzz (2 targets)" \
  "$all_builds"$'\nbuild fuzz' $'a_fuzz -max_total_time=10\nb_fuzz -max_total_time=10' \
  ZR_FUZZ_SECONDS=010
for value in abc 1.5 -3 " 5" 5s 0x10 1234567890; do
  make_tree "$tree"
  run "ZR_FUZZ_SECONDS=$value" 1 \
    "=== ZR_FUZZ_SECONDS=\"$value\" is not a whole number of seconds (0 skips fuzzing)" "" "" \
    ZR_FUZZ_SECONDS="$value"
done

# NAME.seconds: a whole number above 0.
for value in 0 00 "" abc -1 1e3 "6 0"; do
  make_tree "$tree"
  printf '%s\n' "$value" >"$tree/tests/fuzz/b_fuzz.seconds"
  run "b_fuzz.seconds \"$value\"" 1 \
    "=== fuzz: tests/fuzz/b_fuzz.seconds holds \"$value\", not a whole number of seconds above 0" \
    "" ""
done

# No fuzz target: the stage asked for fails; skipped, it is not missed.
make_tree "$tree"
rm "$tree"/tests/fuzz/*_fuzz.cpp
run "no fuzz target" 1 "=== fuzz: no target in tests/fuzz (no *_fuzz.cpp); ZR_FUZZ_SECONDS=0 skips fuzzing" \
  "" ""
make_tree "$tree"
rm "$tree"/tests/fuzz/*_fuzz.cpp
run "no fuzz target, fuzzing off" 0 "=== stages run: release, asan" "$all_builds" "" ZR_FUZZ_SECONDS=0

# Seeds: linked from the shared data; a sample that cannot be linked (its
# link's name too long) or found fails the target and so the stage.
make_tree "$tree"
printf 'samples  # the lot\nmax_len=9\n' >"$tree/tests/fuzz/a_fuzz.seeds"
run "seeds" 0 "=== stages run: release, asan, fuzz (2 targets)" "$all_builds"$'\nbuild fuzz' \
  $'a_fuzz -max_total_time=30\nb_fuzz -max_total_time=30'
check "seeds: links" "$(cd "$tree/build/fuzz/seeds/a_fuzz" && ls)" $'samples_one.bin\nsamples_sub_two.bin'
long=$(printf 'd%.0s' {1..200})/$(printf 'f%.0s' {1..100})
mkdir -p "$work/data/$(dirname "$long")"
echo seed >"$work/data/$long"
make_tree "$tree"
printf 'samples\n%s\n' "$(dirname "$long")" >"$tree/tests/fuzz/a_fuzz.seeds"
run "a seed that cannot be linked" 1 "=== fuzz: a_fuzz: cannot link the seed $work/data/$long" \
  "$all_builds"$'\nbuild fuzz' \
  "b_fuzz -max_total_time=30"
make_tree "$tree"
printf 'no-such-sample\n' >"$tree/tests/fuzz/a_fuzz.seeds"
run "a seed that is missing" 1 "=== fuzz: a_fuzz: no shared sample matches no-such-sample" \
  "$all_builds"$'\nbuild fuzz' "b_fuzz -max_total_time=30"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "scripts/test.sh: every check held"
