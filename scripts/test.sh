#!/usr/bin/env bash
# Builds everything (installing what is missing) and runs every test:
#   0. the layer check: each library links exactly the folders its sources
#      include, every link pointing down (tools/check_layers.py);
#   1. the normal build, warnings as errors, all tests (GUI tests under Xvfb,
#      the real WordPress started by the tests' own fixtures);
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build, unit tests;
#   3. the libFuzzer targets, each for a short bounded time.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
fuzz_seconds="${TORVANE_FUZZ_SECONDS:-15}"

echo "== layer check"
python3 "$here/tools/check_layers.py"

"$here/scripts/setup.sh" "$here/build-ci" -DTORVANE_WERROR=ON

# One X server for the GUI tests.
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      xvfb_pid=$!
      export DISPLAY=":$n"
      # No clock bound: on a loaded machine the server only takes longer.
      while [ ! -e "/tmp/.X11-unix/X$n" ] && kill -0 "$xvfb_pid" 2>/dev/null; do sleep 0.1; done
      break
    fi
  done
fi

echo "== tests"
ctest --test-dir "$here/build-ci" -j "$jobs" --output-on-failure --timeout 600

echo "== sanitizer build, unit tests"
cmake -S "$here" -B "$here/build-asan" -G Ninja -DTORVANE_SANITIZE=ON -DTORVANE_BENCH=OFF \
  -DTORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build "$here/build-asan" -j "$jobs"
# The stage runs unit tests only: integration (a real WordPress, a keyring)
# and gui tests are left out by label. Say how many were selected, and stop
# if no test carries those labels at all (the labels would have been lost).
count_tests() { ctest --test-dir "$here/build-asan" -N "$@" | sed -n 's/^Total Tests: //p'; }
selected="$(count_tests -LE 'integration|gui')"
left_out="$(count_tests -L 'integration|gui')"
echo "sanitizer stage: $selected unit tests selected, $left_out integration or gui tests left out"
if [ "${left_out:-0}" -eq 0 ]; then
  echo "no test is labelled integration or gui: the test labels are lost" >&2
  exit 1
fi
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$here/build-asan" -j "$jobs" --output-on-failure --timeout 600 -LE 'integration|gui'

if command -v clang++ >/dev/null 2>&1 && [ -n "$(ls "$here"/fuzz/fuzz_*.cpp 2>/dev/null)" ]; then
  echo "== fuzz targets, ${fuzz_seconds}s each"
  CC=clang CXX=clang++ cmake -S "$here" -B "$here/build-fuzz" -G Ninja -DTORVANE_FUZZ=ON \
    -DTORVANE_TESTS=OFF -DTORVANE_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fuzzers=()
  for src in "$here"/fuzz/fuzz_*.cpp; do fuzzers+=("$(basename "$src" .cpp)"); done
  cmake --build "$here/build-fuzz" -j "$jobs" --target "${fuzzers[@]}"
  for f in "$here"/build-fuzz/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    name="$(basename "$f")"
    corpus="$here/fuzz/corpus/$name"
    work="$(mktemp -d)"
    [ -d "$corpus" ] && cp -r "$corpus/." "$work/"
    echo "-- $name"
    ASAN_OPTIONS=detect_leaks=0 "$f" -max_total_time="$fuzz_seconds" -max_len=4096 -timeout=120 -rss_limit_mb=2048 \
      -print_final_stats=0 "$work" 2>&1 | tail -n 3
    rm -rf "$work"
  done
fi
echo "All test stages passed."
