#!/usr/bin/env bash
# Window benchmark: the launcher's start-up, memory and idle cost on a real X display (Xvfb),
# side by side with a bare Qt window of the same size, the floor Qt itself sets. The launcher
# starts twice over: on a first start (the compiled-in table) and on a later one, which reads
# and verifies the signed catalogue it cached (the eight programs of the demo site, published
# by tolvane-publish with the demo key), so that the cost of that read shows beside it.
#
#   bash bench/window/run.sh [--runs N] [--idle-seconds S]
#
# - first frame: wall time from the moment the process is started to its main window's first
#   painted frame (median and best of N runs; target under 300 ms);
# - peak RSS: the process's high-water mark, at the first frame and after the idle period
#   (target under 80 MB);
# - idle CPU: user + system time over S seconds while the window sits idle with its 200 ms
#   progress timer running, as a share of one core (target under 1 %).
# The launcher runs against an unreachable site (its update check and catalogue fetch end at
# once) with a data folder of its own: empty, or holding only the cached catalogue.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
source tests/support/xvfb.sh

runs=15
idle_seconds=20
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --idle-seconds) idle_seconds=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

for tool in Xvfb python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/deps.sh installs it)" >&2; exit 1; }
done
build=${TOLVANE_BUILD:-$root/build/release}
if [ -z "${TOLVANE_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_GUI=ON -DTOLVANE_BENCH=ON >/dev/null
  cmake --build "$build" -j 2 --target tolvane window_first_frame tolvane-publish demo_catalogue >/dev/null
fi
launcher=$build/app/tolvane
probe=$build/bench/window/window_first_frame
publish=$build/publish/tolvane-publish
programs=$build/tools/demo-site/demo_catalogue
for tool in "$probe" "$publish" "$programs"; do
  [ -x "$tool" ] || { echo "no $tool in the build" >&2; exit 1; }
done

scratch=$(mktemp -d)
xvfb_pid=""
idle_pid=""
cleanup() {
  for pid in "$idle_pid" "$xvfb_pid"; do
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

start_xvfb "$scratch" || exit 1
mkdir -p "$scratch/runtime" "$scratch/data"
chmod 700 "$scratch/runtime"
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$scratch/runtime
export TOLVANE_DATA_DIR=$scratch/data TOLVANE_SITE_URL=http://127.0.0.1:9
# The demo publisher's key, which the launcher trusts when its build names none.
TOLVANE_PUBLIC_KEY=$(tools/demo-site/keys.sh)
export TOLVANE_PUBLIC_KEY

# The cached catalogue: the compiled-in eight published by the kit (a one-line program each,
# the demo icons), stored as the launcher stores a catalogue it took: its signature's 64 bytes,
# then the document.
pack=$scratch/pack
mkdir -p "$pack/icons" "$scratch/site" "$scratch/data-cached"
entries=()
while IFS=$'\t' read -r key exe icon section name english; do
  mkdir -p "$pack/programs/$key"
  printf '#!/bin/sh\n' >"$pack/programs/$key/$exe"
  chmod 755 "$pack/programs/$key/$exe"
  cp "resources/png/$icon@2x.png" "$pack/icons/$key.png"
  entries+=("$(printf '{"key": "%s", "version": "1.0", "section": "%s", "name": {"zh_CN": "%s", "en": "%s"}, "folder": "programs/%s", "exe": "%s", "icon": "icons/%s.png", "page": "../soft/%s.html"}' \
    "$key" "$section" "$name" "$english" "$key" "$exe" "$key" "$key")")
done < <("$programs")
(IFS=','; printf '{"programs": [%s]}\n' "${entries[*]}") >"$pack/description.json"
"$publish" --key build/demo-keys/private.pem "$pack/description.json" "$scratch/site" >/dev/null
cat "$scratch/site/tavun/catalogue.json.sig" "$scratch/site/tavun/catalogue.json" \
  >"$scratch/data-cached/catalogue.signed"
# The launcher must show it, verified, or the row would measure something else.
TOLVANE_DATA_DIR=$scratch/data-cached "$probe" >/dev/null 2>"$scratch/cached.log"
grep -q "showing the cached catalogue, serial 1" "$scratch/cached.log" || {
  echo "the launcher did not show the cached catalogue (a build that trusts another key?):" >&2
  cat "$scratch/cached.log" >&2
  exit 1
}

# One start: prints "<milliseconds to the first frame> <peak RSS KiB>".
first_frame() {
  local start out
  start=$EPOCHREALTIME
  out=$("$probe" "$@")
  python3 - "$start" "$out" <<'EOF'
import sys
start = float(sys.argv[1])
stamp, rss = sys.argv[2].split()
print(f"{(int(stamp) / 1e9 - start) * 1000:.1f} {rss}")
EOF
}

# Median and best of the start-up times, and the largest peak RSS, over the runs.
summarise() {
  python3 -c '
import statistics, sys
rows = [line.split() for line in sys.stdin if line.strip()]
ms = sorted(float(r[0]) for r in rows)
rss = max(int(r[1]) for r in rows)
print(f"{statistics.median(ms):.1f} {ms[0]:.1f} {rss / 1024:.1f}")'
}

# CPU share and peak RSS of a running process over the idle period.
idle_figures() {
  local pid=$1
  python3 - "$pid" "$idle_seconds" <<'EOF'
import os, sys, time
pid, seconds = int(sys.argv[1]), float(sys.argv[2])
hz = os.sysconf("SC_CLK_TCK")
def cpu():
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime, in ticks
def hwm():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
t0, c0 = time.monotonic(), cpu()
time.sleep(seconds)
t1, c1 = time.monotonic(), cpu()
print(f"{(c1 - c0) / hz / (t1 - t0) * 100:.2f} {hwm() / 1024:.1f}")
EOF
}

idle_run() {  # command...
  "$@" >/dev/null 2>&1 &
  idle_pid=$!
  sleep 2  # past start-up and the update check
  kill -0 "$idle_pid" 2>/dev/null || { echo "$1 ended early" >&2; exit 1; }
  idle_figures "$idle_pid"
  kill "$idle_pid"
  wait "$idle_pid" 2>/dev/null || true
  idle_pid=""
}

# Alternate the three so that all see the same machine.
: >"$scratch/launcher" && : >"$scratch/cached" && : >"$scratch/bare"
first_frame >/dev/null && first_frame --bare >/dev/null  # warm the caches
for _ in $(seq "$runs"); do
  first_frame >>"$scratch/launcher"
  TOLVANE_DATA_DIR=$scratch/data-cached first_frame >>"$scratch/cached"
  first_frame --bare >>"$scratch/bare"
done
read -r l_median l_best l_rss < <(summarise <"$scratch/launcher")
read -r c_median c_best c_rss < <(summarise <"$scratch/cached")
read -r b_median b_best b_rss < <(summarise <"$scratch/bare")

read -r l_cpu l_idle_rss < <(idle_run "$launcher")
read -r b_cpu b_idle_rss < <(idle_run "$probe" --bare --stay)

printf '\nWindow benchmark on %s (Xvfb, %d runs, idle %ss, %s cores)\n\n' \
  "$(uname -n)" "$runs" "$idle_seconds" "$(nproc)"
printf '| %-26s | %14s | %12s | %18s | %13s | %15s |\n' \
  "program" "first frame ms" "best ms" "RSS at frame MiB" "idle CPU %" "peak RSS MiB"
printf '|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..28})" "$(printf -- '-%.0s' {1..16})" \
  "$(printf -- '-%.0s' {1..14})" "$(printf -- '-%.0s' {1..20})" "$(printf -- '-%.0s' {1..15})" \
  "$(printf -- '-%.0s' {1..17})"
printf '| %-26s | %14s | %12s | %18s | %13s | %15s |\n' \
  "tolvane, first start" "$l_median" "$l_best" "$l_rss" "$l_cpu" "$l_idle_rss"
printf '| %-26s | %14s | %12s | %18s | %13s | %15s |\n' \
  "tolvane, cached catalogue" "$c_median" "$c_best" "$c_rss" "" ""
printf '| %-26s | %14s | %12s | %18s | %13s | %15s |\n' \
  "bare Qt window 400 x 700" "$b_median" "$b_best" "$b_rss" "$b_cpu" "$b_idle_rss"
printf '| %-26s | %14s | %12s | %18s | %13s | %15s |\n' \
  "target" "< 300" "" "" "< 1" "< 80"
