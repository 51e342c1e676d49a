#!/usr/bin/env bash
# build.sh [release|asan|fuzz] — configures and builds into build/<kind>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
jobs=${ZR_JOBS:-$(nproc)}
dir="$root/build/$kind"
case "$kind" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_WERROR=ON) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DZR_SANITIZE=ON -DZR_BUILD_BENCH=OFF
                 -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g") ;;
  fuzz)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_BUILD_FUZZ=ON
                 -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14) ;;
  *) echo "usage: $0 [release|asan|fuzz]" >&2; exit 2 ;;
esac
[[ -n "${ZR_TEST_DATA_DIR:-}" ]] && args+=(-DZR_TEST_DATA_DIR="$ZR_TEST_DATA_DIR")
cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
