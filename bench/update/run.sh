#!/usr/bin/env bash
# Update benchmark: bytes fetched and time for one program update, beside zsync, in one run.
# Prints one table.
#
#   bash bench/update/run.sh
#
# The program (made once and kept: a small executable, media.bin of 128 MiB of mixed random and
# compressible data and 3000 small text files, as bench/install makes it) is published with the
# kit (tolvane-publish, the demo publisher's key) as version 1.0; version 2.0 changes 5 % of its
# files (small text files, new contents of about the same size) and is published over it, each
# with its signed archive and gzip-compressed manifest. nginx serves the site on loopback over HTTPS (the demo's
# certificate) and, for zsync, which has no TLS, the same folder over plain HTTP.
#
# Rows, each starting from the same installed 1.0 (bench/update/update_probe: the launcher's
# own update code, as its worker runs it):
#   - the update from parts: the manifest, then only the changed members and the directory as
#     byte ranges, the unchanged files copied from the installed folder;
#   - the same update on the whole-archive plan: the archive and its signature, then the install;
#   - zsync: `zsync -i <1.0 archive>` with the .zsync made by `zsyncmake` from the 2.0 archive,
#     then `bsdtar -x` of the archive it made into a fresh folder.
# Bytes are what nginx logged as sent ($bytes_sent: headers and bodies) for the row's requests.
# Every row's result is checked against version 2.0 (the folders file by file, zsync's archive
# by SHA-256). Target: the update from parts fetches at most 1.2 x the changed members'
# compressed bytes plus the manifest and the archive's directory, and fewer bytes than zsync.
# Files live in build/bench-update (the site is kept for the next run); nothing outside that
# folder is written or removed.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd -P)

[ $# -eq 0 ] || { echo "usage: bash bench/update/run.sh" >&2; exit 2; }

scripts/deps.sh
public_key=$(tools/demo-site/keys.sh)
trust=$(tools/demo-site/tls.sh)
build=$root/build/release
cmake -S . -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_BENCH=ON >/dev/null
cmake --build "$build" -j 2 --target update_probe tolvane-publish >/dev/null
probe=$build/bench/update/update_probe
publish=$build/publish/tolvane-publish
key=bigprog

work=$root/build/bench-update
www=$work/www
run=$work/run
mkdir -p "$work/nginx/logs" "$work/nginx/temp"

source bench/scratch.sh  # scrub

# The site: both versions staged, published and the .zsync made, once.
stage1=$work/stage-1.0
stage2=$work/stage-2.0
# A site from a kit that wrote plain manifests is published again.
if [ ! -s "$www/soft/$key-2.0.zip.zsync" ] || [ ! -s "$work/catalogue-1.0.json" ] ||
   [ ! -s "$www/soft/$key-2.0.manifest.json.gz" ]; then
  scrub "$www" "$stage1" "$stage2" "$work/stage.tmp" "$work/changed.txt" "$work/catalogue-1.0.json"
  echo "making and publishing both versions (once)" >&2
  printf '#!/bin/sh\necho "%s"\n' "$key" >"$work/$key"
  bench/install/make_data.py "$work/$key" "$work/stage.tmp"
  mv "$work/stage.tmp" "$stage1"
  bench/update/make_version2.py "$stage1" "$work/stage.tmp" >"$work/changed.txt"
  mv "$work/stage.tmp" "$stage2"
  cp resources/png/160@2x.png "$work/icon.png"
  for version in 1.0 2.0; do
    cat >"$work/description-$version.json" <<JSON
{"programs": [{"key": "$key", "version": "$version", "section": "recommended",
  "name": {"zh_CN": "大程序", "en": "Big Program"}, "folder": "stage-$version", "exe": "$key",
  "icon": "icon.png", "page": "https://www.example.net/$key"}]}
JSON
    "$publish" --key build/demo-keys/private.pem "$work/description-$version.json" "$www" >&2
    [ "$version" = 2.0 ] || cp "$www/tavun/catalogue.json" "$work/catalogue-1.0.json"
  done
  "$publish" --check "$www" --public-key "$public_key" >&2
  (cd "$www/soft" && zsyncmake -u "$key-2.0.zip" -o "$key-2.0.zip.zsync.part" "$key-2.0.zip")
  mv "$www/soft/$key-2.0.zip.zsync.part" "$www/soft/$key-2.0.zip.zsync"
fi
cp "$www/tavun/catalogue.json" "$work/catalogue-2.0.json"
archive1=$www/soft/$key-1.0.zip
archive2=$www/soft/$key-2.0.zip
manifest1=$www/soft/$key-1.0.manifest.json.gz
manifest2=$www/soft/$key-2.0.manifest.json.gz

pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
plain_port=$(free_port)
url=https://127.0.0.1:$port
plain_url=http://127.0.0.1:$plain_port
log=$work/nginx/logs/access.log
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
  log_format bench '\$request_method \$uri \$status \$bytes_sent \$body_bytes_sent "\$http_range"';
  access_log $log bench;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  types { application/zip zip; application/json json; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port ssl;
    listen 127.0.0.1:$plain_port;
    ssl_certificate $root/build/demo-keys/tls-server.pem;
    ssl_certificate_key $root/build/demo-keys/tls-server.key;
    root $www;
    location / { }
  }
}
CONF
: >"$log"
nginx -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" &
pids+=($!)
for _ in $(seq 100); do
  curl -s -o /dev/null --cacert "$trust" "$url/tavun/catalogue.json" && break
  sleep 0.1
done
curl -sf -o /dev/null --cacert "$trust" "$url/tavun/catalogue.json" || { echo "nginx did not come up" >&2; exit 1; }

export SSL_CERT_FILE=$trust
# Loopback only: no proxy in between for any row.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
catalogue_url=$url/tavun/catalogue.json

# Requests nginx logged from line $1 on, once their count has settled (a line is written as its
# request ends, which may come just after the client has all it wanted): "<requests> <bytes>".
log_from() {
  local count=-1 now
  for _ in $(seq 50); do
    now=$(wc -l <"$log")
    [ "$now" = "$count" ] && break
    count=$now
    sleep 0.1
  done
  tail -n +"$1" "$log" | awk '{ n++; bytes += $4; body += $5 } END { printf "%d %d %d\n", n, bytes, body }'
}
log_mark() { echo $(($(wc -l <"$log") + 1)); }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$2"; }

same_as_version2() {  # row, folder
  diff -r "$stage2" "$2" >"$run/$1.diff" 2>&1 || { echo "$1: the folder differs from version 2.0:" >&2; head "$run/$1.diff" >&2; exit 1; }
}

# Version 1.0 installed once, copied for each row (times kept, as the install wrote them).
scrub "$run"
mkdir -p "$run/installed-1.0"
"$probe" full "$run/installed-1.0" "$work/catalogue-1.0.json" "$catalogue_url" "$key" "$public_key" >"$run/install-1.0.log" ||
  { cat "$run/install-1.0.log" >&2; exit 1; }

# Tolvane's update from parts.
cp -a "$run/installed-1.0" "$run/parts"
mark=$(log_mark)
t0=$EPOCHREALTIME
"$probe" parts "$run/parts" "$work/catalogue-2.0.json" "$catalogue_url" "$key" "$public_key" >"$run/parts.log" ||
  { cat "$run/parts.log" >&2; exit 1; }
t1=$EPOCHREALTIME
parts_seen=$(log_from "$mark")
parts_wall=$(elapsed "$t0" "$t1")
same_as_version2 parts "$run/parts/$key"
plan=$(sed -n 's/^ *update of [^:]*: parts, //p' "$run/parts.log")
ranged=$(tail -n +"$mark" "$log" | awk -v a="/soft/$key-2.0.zip" '$2 == a && $3 == 206' | wc -l)
scrub "$run/parts"
echo "parts: $parts_seen bytes, $parts_wall s" >&2

# The same update on the whole-archive plan.
cp -a "$run/installed-1.0" "$run/full"
mark=$(log_mark)
t0=$EPOCHREALTIME
"$probe" full "$run/full" "$work/catalogue-2.0.json" "$catalogue_url" "$key" "$public_key" >"$run/full.log" ||
  { cat "$run/full.log" >&2; exit 1; }
t1=$EPOCHREALTIME
full_seen=$(log_from "$mark")
full_wall=$(elapsed "$t0" "$t1")
same_as_version2 full "$run/full/$key"
scrub "$run/full"
echo "full: $full_seen bytes, $full_wall s" >&2

# zsync, seeded with the 1.0 archive; over HTTPS when it can, else over plain HTTP.
mkdir -p "$run/zsync"
cp "$archive1" "$run/zsync/seed.zip"
zsync_scheme=https
if ! (cd "$run/zsync" && timeout 30 zsync -q -i seed.zip -o probe.zip "$url/soft/$key-2.0.zip.zsync") >"$run/zsync-https.log" 2>&1; then
  zsync_scheme=http
fi
rm -f "$run/zsync/probe.zip" "$run/zsync/probe.zip.part"
mark=$(log_mark)
t0=$EPOCHREALTIME
(cd "$run/zsync" && zsync -q -i seed.zip -o "$key-2.0.zip" "$( [ $zsync_scheme = https ] && echo "$url" || echo "$plain_url")/soft/$key-2.0.zip.zsync") \
  >"$run/zsync.log" 2>&1 || { cat "$run/zsync.log" >&2; exit 1; }
mkdir "$run/zsync/$key"
bsdtar -xf "$run/zsync/$key-2.0.zip" -C "$run/zsync/$key"
t1=$EPOCHREALTIME
zsync_seen=$(log_from "$mark")
zsync_wall=$(elapsed "$t0" "$t1")
[ "$(sha256sum <"$run/zsync/$key-2.0.zip")" = "$(sha256sum <"$archive2")" ] || { echo "zsync: its archive differs from 2.0's" >&2; exit 1; }
same_as_version2 zsync "$run/zsync/$key"
echo "zsync ($zsync_scheme): $zsync_seen bytes, $zsync_wall s" >&2
scrub "$run"

python3 - "$manifest1" "$manifest2" "$(nproc)" "$plan" "$ranged" "$zsync_scheme" \
  "$parts_seen" "$parts_wall" "$full_seen" "$full_wall" "$zsync_seen" "$zsync_wall" <<'EOF'
import datetime, gzip, json, os, sys
m1, m2 = (json.loads(gzip.open(p).read()) for p in sys.argv[1:3])
cores, plan, ranged, scheme = sys.argv[3:7]
rows = sys.argv[7:]
old = {f["path"]: f["sha256"] for f in m1["files"]}
changed = [f for f in m2["files"] if old.get(f["path"]) != f["sha256"]]
changed_bytes = sum(f["length"] for f in changed)
# What a launcher fetches is the compressed file.
manifest_bytes = os.path.getsize(sys.argv[2])
manifest_json_bytes = len(gzip.open(sys.argv[2]).read())
directory_bytes = m2["archive"]["size"] - m2["directory"]["offset"]
unpacked = sum(f["size"] for f in m2["files"])
target = 1.2 * changed_bytes + manifest_bytes + directory_bytes

def row(i):
    requests, sent, body = (int(x) for x in rows[2 * i].split())
    return requests, sent, float(rows[2 * i + 1]), body

def spans_bytes(gap):
    """The changed members' ranges merged as the engine merges them when closer than gap."""
    spans = sorted((f["offset"], f["offset"] + f["length"] - 1) for f in changed)
    merged = []
    for first, last in spans:
        if merged and first <= merged[-1][1] + 1 + gap:
            merged[-1][1] = max(merged[-1][1], last)
        else:
            merged.append([first, last])
    return sum(last - first + 1 for first, last in merged), len(merged)

parts, full, zsync = row(0), row(1), row(2)
mb = lambda b: f"{b / 1e6:.2f} MB"
print(f"Update benchmark, {datetime.date.today()}, {cores} cores, load {os.getloadavg()[0]:.1f}; one run")
print(f"program {len(m2['files'])} files, {unpacked / 1e6:.0f} MB unpacked; archive 2.0 {mb(m2['archive']['size'])}; "
      f"{len(changed)} files changed ({100 * len(changed) / len(m2['files']):.1f} %); nginx on loopback")
print(f"{'update from installed 1.0 to 2.0':44} {'fetched bytes':>14} {'':>10} {'of them bodies':>14} {'requests':>8} {'wall s':>7}")
names = [("tolvane, parts (HTTPS)", parts), ("tolvane, whole archive + signature (HTTPS)", full),
         (f"zsync -i 1.0.zip, then bsdtar -x ({scheme.upper()})", zsync)]
for name, (requests, sent, wall, body) in names:
    print(f"{name:44} {sent:14d} {mb(sent):>10} {body:14d} {requests:8d} {wall:7.2f}")
print(f"parts plan: {plan}; {ranged} ranged (206) requests for the archive")
if scheme == "http":
    print("zsync speaks no HTTPS: it fetched the same files from the same nginx over plain HTTP")
print(f"changed members' compressed bytes {changed_bytes} ({mb(changed_bytes)}), manifest {manifest_bytes} "
      f"(gzip; {manifest_json_bytes} as JSON), directory {directory_bytes}")
merged = {gap: spans_bytes(gap) for gap in (0, 1024, 8192)}
print("changed members' ranges merged when closer than 1 KiB (as asked): "
      f"{merged[1024][0]} bytes in {merged[1024][1]} ranges; 8 KiB: {merged[8192][0]} in {merged[8192][1]}; "
      f"none merged: {merged[0][0]} in {merged[0][1]}")
print(f"target: parts <= 1.2 x changed + manifest + directory = {target:.0f} ({parts[1]} fetched, "
      f"{parts[1] / target:.2f} of it): {'met' if parts[1] <= target else 'MISSED'}")
print(f"target: parts < zsync's bytes ({parts[1]} vs {zsync[1]}, {parts[1] / zsync[1]:.2f} of it): "
      f"{'met' if parts[1] < zsync[1] else 'MISSED'}")
print("not measured here: click to running with block checks during the download (a row for bench/install)")
EOF
