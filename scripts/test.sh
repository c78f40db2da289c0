#!/usr/bin/env bash
# Builds and runs every test: the normal build (with the window tests), the plain C++ layers
# again under AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer, and each
# fuzz target for a short bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

scripts/deps.sh

configure_and_build() {  # dir, cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

status=0
passed=0
failed=0
run_ctest() {  # dir, ctest args...
  local dir=$1; shift
  local log="$dir/ctest-summary.log"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" 2>&1 | tee "$log" || true
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    grep -q 'No tests were found' "$log" || status=1
    return
  fi
  local f t
  f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  t=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((passed + t - f))
  failed=$((failed + f))
  [ "$f" -eq 0 ] || status=1
}

echo "== Normal build"
configure_and_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_ctest build/release

echo "== AddressSanitizer + UndefinedBehaviorSanitizer (plain C++ layers)"
configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_SANITIZE=address \
  -DTOLVANE_GUI=OFF -DTOLVANE_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build/asan -LE nosan

echo "== ThreadSanitizer (plain C++ layers)"
configure_and_build build/tsan -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_SANITIZE=thread \
  -DTOLVANE_GUI=OFF -DTOLVANE_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build/tsan -LE nosan

echo "== Fuzz targets (bounded)"
scripts/fuzz.sh "${FUZZ_SECONDS:-20}" || { status=1; failed=$((failed + 1)); }

[ $status -eq 0 ] || echo "Some test stage FAILED."
echo "$passed passed, $failed failed"
exit $status
