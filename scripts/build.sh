#!/usr/bin/env bash
# build.sh [release|asan|tsan|fuzz] — configures and builds into build/<kind>.
# tsan builds only the threading tests (the JPEG 2000 engine's, and the
# text drawing's shared faces and glyph store), under ThreadSanitizer
# (clang).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
targets=()
jobs=${ZR_JOBS:-$(nproc)}
dir="$root/build/$kind"
case "$kind" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_WERROR=ON) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DZR_SANITIZE=ON -DZR_BUILD_BENCH=OFF
                 -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g") ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=Debug -DZR_TSAN=ON -DZR_BUILD_BENCH=OFF
                 -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
                 -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g")
           targets=(jpeg2000_engine_threads_test jpeg2000_cs_thread_context_test
                    jpeg2000_threaded_decoding_test jpeg2000_region_threads_test
                    jpeg2000_threaded_synthesis_test jpeg2000_decoded_lines_test
                    jpeg2000_mct_streams_test jpeg2000_background_loading_test
                    jpeg2000_cell_pool_test jpeg2000_alloc_sweep_test
                    platform_gdi_text_test) ;;
  fuzz)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_BUILD_FUZZ=ON
                 -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14) ;;
  *) echo "usage: $0 [release|asan|tsan|fuzz]" >&2; exit 2 ;;
esac
[[ -n "${ZR_TEST_DATA_DIR:-}" ]] && args+=(-DZR_TEST_DATA_DIR="$ZR_TEST_DATA_DIR")
cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" ${targets[@]+--target "${targets[@]}"}
