#!/usr/bin/env bash
# Install benchmark: from the click on a tile to the program running, with the real launcher on
# a real X display (Xvfb), beside the same job done by hand in the same run: `aria2c -x5` then
# `bsdtar -x`, and `curl` then `unzip`, each followed by starting the program. Prints one table.
#
#   bash bench/install/run.sh [--rounds N]
#
# The program (about 100 MB of archive, made once and kept: the demo note pad, one 128 MiB file of
# mixed random and compressible data and 3000 small text files) is published with the kit
# (tolvane-publish, the demo publisher's key): a signed catalogue, the archive, its signature and
# its manifest with a SHA-256 per 1 MiB block. nginx serves it on loopback over HTTPS at full
# speed, with the demo's certificate, which every tool is told to trust. The launcher runs twice:
#   - from the published catalogue: each block is checked as it completes and the install starts
#     at once (its log must say so);
#   - from the compiled-in catalogue (the site without a catalogue, the same archive and
#     signature under the old names): the archive is read again after the download for its
#     SHA-256 and its signature, as before block checks.
# Rounds alternate the four pipelines, each round starting with another one. For the launcher
# (bench/install/install_probe: the launcher with a 5 ms timer on its window's thread) the
# largest gap in its event loop from the click to the program running is printed too. Every
# pipeline's media.bin is checked by SHA-256 in the first round.
# Targets: the launcher with block checks at most 0.8 x the best peer pipeline; no event-loop gap
# over 50 ms.
# Files live in build/bench-install (the site is kept for the next run); nothing outside that
# folder is written or removed.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd -P)
source tests/support/xvfb.sh

rounds=3
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

scripts/deps.sh
public_key=$(tools/demo-site/keys.sh)
trust=$(tools/demo-site/tls.sh)
build=$root/build/release
cmake -S . -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_GUI=ON -DTOLVANE_BENCH=ON \
  -DTOLVANE_PUBLIC_KEY="$public_key" >/dev/null
cmake --build "$build" -j 2 --target install_probe demo_site tolvane-publish >/dev/null
probe=$build/bench/install/install_probe
publish=$build/publish/tolvane-publish
program=$build/tools/demo-site/bin/lxnote
key=lxnote

work=$root/build/bench-install
www=$work/www
run=$work/run
mkdir -p "$www" "$work/nginx/logs" "$work/nginx/temp"

source bench/scratch.sh  # scrub

# The site, once: the program staged and published with the kit under $www/new; the same
# archive and signature under the compiled-in catalogue's names under $www/old.
stage=$work/stage
archive=$www/new/soft/$key-1.0.zip
if [ ! -s "$www/old/soft/$key.zip.sig" ]; then
  scrub "$stage" "$www"
  mkdir -p "$www"
  echo "making and publishing the program (once)" >&2
  tmp=$work/stage.tmp
  scrub "$tmp"
  strip -o "$work/$key" "$program"
  bench/install/make_data.py "$work/$key" "$tmp"
  mv "$tmp" "$stage"
  cp resources/png/160@2x.png "$work/icon.png"
  cat >"$work/description.json" <<JSON
{"programs": [{"key": "$key", "version": "1.0", "section": "recommended",
  "name": {"zh_CN": "记事本", "en": "Note Pad"}, "folder": "stage", "exe": "$key",
  "icon": "icon.png", "page": "https://www.example.net/$key"}]}
JSON
  scrub "$www/new.tmp" "$www/old.tmp"
  "$publish" --key build/demo-keys/private.pem "$work/description.json" "$www/new.tmp" >&2
  "$publish" --check "$www/new.tmp" --public-key "$public_key" >&2
  mkdir -p "$www/old.tmp/soft" "$www/old.tmp/tavun"
  ln "$www/new.tmp/soft/$key-1.0.zip" "$www/old.tmp/soft/$key.zip"
  ln "$www/new.tmp/soft/$key-1.0.zip.sig" "$www/old.tmp/soft/$key.zip.sig"
  mv "$www/new.tmp" "$www/new"
  mv "$www/old.tmp" "$www/old"
fi
printf '[Main]\nVersion=140\n' >"$www/old/tavun/version.ini"
printf '[Main]\nVersion=140\n' >"$www/new/tavun/version.ini"
media_sum=$(sha256sum "$stage/media.bin" | cut -d' ' -f1)
archive_mb=$(( $(stat -c %s "$archive") / 1000000 ))
members=$(unzip -Z1 "$archive" | wc -l)
unpacked_mb=$(( $(du -sb --exclude='*.ran' "$stage" | cut -f1) / 1000000 ))

pids=()
xvfb_pid=""
scratch=$(mktemp -d)
cleanup() {
  local p
  for p in "${pids[@]}" $xvfb_pid; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

# nginx over HTTPS with the demo site's certificate, on a free port.
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
url=https://127.0.0.1:$port
user_line=""
[ "$(id -u)" -ne 0 ] || user_line="user nobody nogroup;"
cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 256; }
http {
  access_log $work/nginx/logs/access.log;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  types { application/zip zip; text/plain ini; application/json json; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $root/build/demo-keys/tls-server.pem;
    ssl_certificate_key $root/build/demo-keys/tls-server.key;
    root $www;
    location / { }
  }
}
CONF
nginx -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" &
pids+=($!)
for _ in $(seq 100); do
  curl -s -o /dev/null --cacert "$trust" "$url/new/tavun/version.ini" && break
  sleep 0.1
done
curl -sf -o /dev/null --cacert "$trust" "$url/old/soft/$key.zip.sig" || { echo "nginx did not come up" >&2; exit 1; }

start_xvfb "$scratch" || exit 1

# The program a pipeline installed leaves "<key> ran pid=... at=<seconds> ..." in the proof file;
# prints that time once it is there.
wait_for_proof() {  # proof file
  for _ in $(seq 3000); do
    if [ -s "$1" ]; then
      sed -nE 's/.* at=([0-9.]+) .*/\1/p' "$1" | head -n 1
      return 0
    fi
    sleep 0.02
  done
  echo "the program never ran" >&2
  return 1
}

elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$2"; }

check_media() {  # pipeline, file
  local sum
  sum=$(sha256sum "$2" | cut -d' ' -f1)
  [ "$sum" = "$media_sum" ] || { echo "$1: media.bin differs from the archive's" >&2; exit 1; }
}

export TOLVANE_DEMO_CLOSE_MS=300
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# One launcher run against a site (new: the published catalogue, old: the compiled-in one):
# start it, wait for its window (and the catalogue), click the note pad's tile, wait for the note
# pad to run. Prints "<seconds> <largest gap ms>".
launcher_round() {  # site, round
  local site=$1 dir=$run/launcher proof=$run/launcher.proof gaps=$run/launcher.gaps window t0 t1 x y
  scrub "$run"
  mkdir -p "$dir"
  QT_QPA_PLATFORM=offscreen TOLVANE_DATA_DIR=$dir TOLVANE_SITE_URL=$url/$site SSL_CERT_FILE=$trust \
    TOLVANE_DEMO_PROOF=$proof TOLVANE_PUBLIC_KEY=$public_key \
    "$probe" "$gaps" -platform xcb >"$run/launcher.log" 2>&1 &
  local launcher=$!
  pids+=($launcher)
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Tolvane$' | head -n 1)
  [ -n "$window" ] || { echo "no launcher window" >&2; cat "$run/launcher.log" >&2; exit 1; }
  if [ "$site" = new ]; then
    for _ in $(seq 300); do
      grep -q 'catalogue taken' "$run/launcher.log" && break
      sleep 0.1
    done
    grep -q 'catalogue taken' "$run/launcher.log" ||
      { echo "the catalogue was not taken" >&2; cat "$run/launcher.log" >&2; exit 1; }
  fi
  sleep 1  # its start-up and update check behind it
  eval "$(xdotool getwindowgeometry --shell "$window")"
  x=$((X + 115 + 40))
  y=$((Y + 160 + 40))
  xdotool mousemove --sync "$x" "$y"
  sleep 0.2
  t0=$EPOCHREALTIME
  xdotool click 1
  xdotool mousemove 5 5
  t1=$(wait_for_proof "$proof") || { cat "$run/launcher.log" >&2; exit 1; }
  sleep 0.5  # the window's loop after the start, in the gap figure too
  [ "$2" -gt 1 ] || check_media "launcher ($site)" "$dir/$key/media.bin"
  [ ! -e "$dir/$key.zip" ] || { echo "launcher: the archive was left behind" >&2; exit 1; }
  # Each way must have run as it says: block checks and no second read, or the signature read.
  if [ "$site" = new ]; then
    grep -q 'every block checked' "$run/launcher.log" ||
      { echo "launcher: the download was not verified by blocks" >&2; cat "$run/launcher.log" >&2; exit 1; }
  elif grep -q 'every block checked' "$run/launcher.log"; then
    echo "launcher: block checks without a published catalogue" >&2
    exit 1
  fi
  kill "$launcher"
  wait "$launcher" 2>/dev/null || true
  echo "$(elapsed "$t0" "$t1") $(cut -d' ' -f1 "$gaps")"
}
blocks_round() { launcher_round new "$1"; }
signature_round() { launcher_round old "$1"; }

# The program started by hand from the folder a peer pipeline made.
start_program() {  # folder, proof
  (cd "$1" && QT_QPA_PLATFORM=offscreen TOLVANE_DEMO_PROOF=$2 "./$key" >/dev/null 2>&1 &)
}

aria2_round() {  # round
  local dir=$run/aria2 proof=$run/aria2.proof t0 t1
  scrub "$run"
  mkdir -p "$dir/$key"
  t0=$EPOCHREALTIME
  aria2c -q -x5 --ca-certificate="$trust" -d "$dir" -o "$key.zip" "$url/new/soft/$key-1.0.zip"
  bsdtar -xf "$dir/$key.zip" -C "$dir/$key"
  start_program "$dir/$key" "$proof"
  t1=$(wait_for_proof "$proof")
  [ "$1" -gt 1 ] || check_media "aria2c + bsdtar" "$dir/$key/media.bin"
  echo "$(elapsed "$t0" "$t1") -"
}

curl_round() {  # round
  local dir=$run/curl proof=$run/curl.proof t0 t1
  scrub "$run"
  mkdir -p "$dir"
  t0=$EPOCHREALTIME
  curl -sS --fail --cacert "$trust" -o "$dir/$key.zip" "$url/new/soft/$key-1.0.zip"
  unzip -q "$dir/$key.zip" -d "$dir/$key"
  start_program "$dir/$key" "$proof"
  t1=$(wait_for_proof "$proof")
  [ "$1" -gt 1 ] || check_media "curl + unzip" "$dir/$key/media.bin"
  echo "$(elapsed "$t0" "$t1") -"
}

names=(blocks signature aria2 curl)
declare -A results
for round in $(seq "$rounds"); do
  for k in 0 1 2 3; do
    name=${names[$(((round - 1 + k) % 4))]}
    line=$("${name}_round" "$round")
    echo "round $round $name: $line" >&2
    results[$name]+="$line"$'\n'
  done
done
scrub "$run"

python3 - "$rounds" "$archive_mb" "$members" "$unpacked_mb" "$(nproc)" \
  "${results[blocks]}" "${results[signature]}" "${results[aria2]}" "${results[curl]}" <<'EOF'
import datetime, os, statistics, sys
rounds, archive_mb, members, unpacked_mb, cores = sys.argv[1:6]
rows = [("tolvane, block checks", sys.argv[6]), ("tolvane, signature read after", sys.argv[7]),
        ("aria2c -x5 + bsdtar -x", sys.argv[8]), ("curl + unzip", sys.argv[9])]
print(f"Install benchmark, {datetime.date.today()}, {cores} cores, load {os.getloadavg()[0]:.1f}; "
      f"median of {rounds} rounds")
print(f"archive {archive_mb} MB over HTTPS on loopback, {members} members, {unpacked_mb} MB unpacked")
print(f"{'pipeline (click to running)':34} {'median s':>9} {'best s':>7} {'largest gap ms':>15}  each round")
medians = {}
gaps_all = []
for name, text in rows:
    lines = [l.split() for l in text.strip().splitlines()]
    walls = [float(l[0]) for l in lines]
    gaps = [float(l[1]) for l in lines if l[1] != "-"]
    gaps_all += gaps
    medians[name] = statistics.median(walls)
    gap = f"{max(gaps):.1f}" if gaps else "-"
    print(f"{name:34} {medians[name]:9.2f} {min(walls):7.2f} {gap:>15}  {'/'.join(f'{w:.2f}' for w in walls)}")
blocks = medians[rows[0][0]]
before = medians[rows[1][0]]
best_peer = min(medians[rows[2][0]], medians[rows[3][0]])
print(f"block checks against the signature read after: {blocks:.2f} s vs {before:.2f} s ({blocks / before:.2f} x)")
print(f"target: block checks at most 0.8 x the best peer pipeline ({blocks:.2f} s vs {0.8 * best_peer:.2f} s, "
      f"{blocks / best_peer:.2f} x): {'met' if blocks <= 0.8 * best_peer else 'NOT met'}")
print(f"target: no event-loop gap over 50 ms (largest {max(gaps_all):.1f} ms): "
      f"{'met' if max(gaps_all) <= 50 else 'NOT met'}")
EOF
