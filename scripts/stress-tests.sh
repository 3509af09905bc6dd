#!/usr/bin/env bash
# Runs the whole test suite N times (default 3) with every core kept busy, to
# find the tests that only pass on an idle machine. Not part of CI.
#
#   bash scripts/stress-tests.sh [N]
#
# It builds (or reuses) the folders scripts/test.sh uses: build-ci (the normal
# build) and build-asan (the sanitizer build). Then it starts one busy process
# per core (stress-ng when installed, else `yes`), and in each run it runs the
# normal stage (every test, GUI tests under an Xvfb of its own) and the
# sanitizer stage (unit tests only), both with `ctest -j $(nproc)` as CI does.
# The load and the X server end with the script, also on Ctrl-C or failure.
# At the end it prints every test that failed with the number of runs it
# failed in, and exits non-zero when any did. The logs stay in
# stress-logs in the normal build folder.
#
# Settings (environment):
#   TORVANE_STRESS_DISPLAY  X display number for the GUI tests (default: the
#                           first free one from 90 on)
#   TORVANE_BUILD_JOBS      build jobs (default: the number of cores)
#   TORVANE_STRESS_STAGES   "normal asan" (default), or one of them
#   TORVANE_STRESS_BUILD, TORVANE_STRESS_ASAN_BUILD
#                           other build folders than build-ci and build-asan
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-3}"
case "$runs" in
  '' | *[!0-9]* | 0)
    echo "usage: $0 [number of runs, at least 1]" >&2
    exit 2
    ;;
esac
jobs="$(nproc)"
export TORVANE_BUILD_JOBS="${TORVANE_BUILD_JOBS:-$jobs}"
stages="${TORVANE_STRESS_STAGES:-normal asan}"
normal="${TORVANE_STRESS_BUILD:-$here/build-ci}"
asan="${TORVANE_STRESS_ASAN_BUILD:-$here/build-asan}"
logs="$normal/stress-logs"

load_pids=()
xvfb_pid=""
ctest_pid=""
cleanup() {
  trap - EXIT INT TERM
  if [ -n "$ctest_pid" ]; then kill "$ctest_pid" 2>/dev/null || true; fi
  if [ ${#load_pids[@]} -gt 0 ]; then kill "${load_pids[@]}" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'echo "stopped" >&2; exit 130' INT
trap 'echo "stopped" >&2; exit 143' TERM

# ---- builds, as scripts/test.sh makes them
if [[ " $stages " == *" normal "* ]]; then
  echo "== normal build ($normal)"
  "$here/scripts/setup.sh" "$normal" -DTORVANE_WERROR=ON
fi
if [[ " $stages " == *" asan "* ]]; then
  echo "== sanitizer build ($asan)"
  cmake -S "$here" -B "$asan" -G Ninja -DTORVANE_SANITIZE=ON -DTORVANE_BENCH=OFF \
    -DTORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "$asan" -j "$TORVANE_BUILD_JOBS"
fi
mkdir -p "$logs"

# ---- the X server for the GUI tests
if [[ " $stages " == *" normal "* ]]; then
  display="${TORVANE_STRESS_DISPLAY:-}"
  if [ -z "$display" ]; then
    for n in $(seq 90 140); do
      if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        display="$n"
        break
      fi
    done
  fi
  [ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
  Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$logs/xvfb.log" 2>&1 &
  xvfb_pid=$!
  # No clock bound: on a loaded machine the server only takes longer.
  while [ ! -e "/tmp/.X11-unix/X$display" ]; do
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb :$display did not start" >&2; exit 1; }
    sleep 0.1
  done
  export DISPLAY=":$display"
fi

# ---- the load: one busy process per core
if command -v stress-ng >/dev/null 2>&1; then
  echo "== load: stress-ng --cpu $jobs"
  stress-ng --cpu "$jobs" --quiet >/dev/null 2>&1 &
  load_pids+=($!)
else
  echo "== load: $jobs busy loops"
  for _ in $(seq "$jobs"); do
    yes >/dev/null &
    load_pids+=($!)
  done
fi

# ---- the runs
declare -A failed_in=()  # test name -> runs it failed in
summary=()
# run_stage <label> <build folder> <ctest arguments...>: runs ctest, records
# its failing tests and its counts.
run_stage() {
  local label="$1" dir="$2"
  shift 2
  local log="$logs/$label.log"
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
  local status=0
  # In the background, so that a signal to this script is handled at once.
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 "$@" >"$log" 2>&1 &
  ctest_pid=$!
  wait "$ctest_pid" || status=$?
  ctest_pid=""
  local total
  total="$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)"
  local names=()
  if [ -f "$dir/Testing/Temporary/LastTestsFailed.log" ]; then
    while IFS= read -r line; do names+=("${line#*:}"); done \
      <"$dir/Testing/Temporary/LastTestsFailed.log"
  fi
  if [ "$status" -ne 0 ] && [ ${#names[@]} -eq 0 ]; then
    names+=("($label: ctest failed, exit $status; see $log)")
  fi
  local name
  for name in "${names[@]}"; do
    failed_in["$name"]=$((${failed_in["$name"]:-0} + 1))
  done
  local line="$label: ${total:-?} tests, ${#names[@]} failed"
  [ ${#names[@]} -gt 0 ] && line+=" (${names[*]})"
  summary+=("$line")
  echo "$line"
}

for run in $(seq "$runs"); do
  echo "== run $run of $runs"
  if [[ " $stages " == *" normal "* ]]; then
    run_stage "run$run-normal" "$normal"
  fi
  if [[ " $stages " == *" asan "* ]]; then
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      run_stage "run$run-asan" "$asan" -LE 'integration|gui'
  fi
done

echo
echo "== $runs runs under load of $jobs busy processes"
printf '%s\n' "${summary[@]}"
if [ ${#failed_in[@]} -eq 0 ]; then
  echo "No test failed."
  exit 0
fi
echo "Failing tests (runs failed in, of $runs):"
for name in "${!failed_in[@]}"; do
  printf '%4d  %s\n' "${failed_in[$name]}" "$name"
done | sort -k1,1nr -k2
exit 1
