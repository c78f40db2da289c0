#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [--long] [SECONDS] [NAME-FILTER]
#   SECONDS      per target (default 60; the test command runs 20)
#   --long       before a release: ten minutes per target (unless SECONDS is given) on both
#                cores (libFuzzer's fork mode, two processes sharing the target's corpus)
# New inputs go to build/fuzz/corpus/<target>; a finding is left in build/fuzz (crash-*,
# timeout-*, oom-*) with the target's log, and the script ends with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
long=0
if [ "${1:-}" = --long ]; then
  long=1
  shift
fi
seconds=${1:-$([ "$long" = 1 ] && echo 600 || echo 60)}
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
  echo "-- $t for ${seconds}s$([ "$long" = 1 ] && echo ", 2 processes")"
  # The first folder receives new inputs; the shipped seeds are only read.
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048)
  [ "$long" = 1 ] && args+=(-fork=2)
  args+=("corpus/$t")
  [ -d "$seeds" ] && args+=("$root/$seeds")
  if ! (cd build/fuzz && ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
        "./tests/fuzz/$t" "${args[@]}" 2>"$t.log"); then
    echo "FAILED: $t (log: build/fuzz/$t.log)"; tail -n 40 "build/fuzz/$t.log"; status=1
  else
    grep -E '^#[0-9]+.*(DONE|time:)|Done [0-9]+ runs' "build/fuzz/$t.log" | tail -n 1 || true
  fi
done
exit $status
