#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [SECONDS] [NAME-FILTER]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
filter=${2:-}

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVANE_FUZZ=ON -DTOLVANE_GUI=OFF -DTOLVANE_TESTS=ON -DTOLVANE_BENCH=OFF >/dev/null
targets=$(cd tests/fuzz && ls fuzz_*.cc 2>/dev/null | sed 's/\.cc$//' | grep -e "$filter" || true)
[ -n "$targets" ] || { echo "no fuzz targets"; exit 0; }
cmake --build build/fuzz -j "$(nproc)" --target $targets

status=0
for t in $targets; do
  corpus=build/fuzz/corpus/$t
  mkdir -p "$corpus"
  seeds=tests/fuzz/seeds/${t#fuzz_}
  echo "-- $t for ${seconds}s"
  # The first folder receives new inputs; the shipped seeds are only read.
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "corpus/$t")
  [ -d "$seeds" ] && args+=("$root/$seeds")
  if ! (cd build/fuzz && ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
        "./tests/fuzz/$t" "${args[@]}" 2>"$t.log"); then
    echo "FAILED: $t (log: build/fuzz/$t.log)"; tail -n 40 "build/fuzz/$t.log"; status=1
  else
    grep -E '^#[0-9]+.*DONE|Done [0-9]+ runs' "build/fuzz/$t.log" | tail -n 1 || true
  fi
done
exit $status
