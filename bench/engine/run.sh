#!/usr/bin/env bash
# Download benchmark: kestrum beside aria2c, lftp, curl and wget, all measured in one run with
# the tools alternating (so the machine's noise falls on all of them alike), against nginx (with
# and without TLS) and the FTP test server on loopback. Every output is checked by SHA-256.
# Prints one table.
#
#   bash bench/engine/run.sh [--size-mib N] [--slow-mib N] [--rate-mib N] [--rounds N]
#                            [--slow-rounds N] [--protocols "http ftp https"]
#
# (a) an unthrottled file (1 GiB) over HTTP, FTP and HTTPS: wall seconds, CPU seconds (user +
#     sys), peak RSS; `curl -o /dev/null` (one stream, nothing written) is printed as the network
#     limit. Over HTTPS (TLS 1.3 with nginx's certificate from a test authority the tools are told
#     to trust) kestrum -n 5 runs beside curl, wget and aria2c -x5.
# (b) a file (256 MiB) from a location that holds each connection to a rate (2 MiB/s): wall
#     seconds and the ratio to the ideal size / (connections x rate). nginx lets about one
#     second's worth of the rate through at once at the start of every request, so the time a
#     tool can really reach is nearer (size / connections - rate x 1 s) / rate; both are shown.
#     nginx counts that allowance in whole seconds of its clock from the second a request began,
#     so a single run lands up to about a second either side depending on when it started.
#     The single-stream tools sit this one out.
#
# KESTRUM=path picks the kestrum binary; otherwise it is built in build/release. A second
# kestrum that receives in the 5120-byte blocks of a speed-limited job even without a limit
# ("kestrum-5k") is built in build/bench-5k (or taken from KESTRUM_5K) and measured beside it, so
# the table shows what the larger receive block gains. KESTRUM_BASELINE=path adds an earlier
# kestrum build ("kestrum-base") to every row kestrum is in, to show that a change costs nothing.
# Data, servers' files and outputs live in build/bench-engine (kept between runs so the test
# files are made once); nothing outside that folder is written or removed.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd -P)

size_mib=1024
slow_mib=256
rate_mib=2
rounds=2
slow_rounds=2
protocols="http ftp https"
conns=5
while [ $# -gt 0 ]; do
  case $1 in
    --size-mib) size_mib=$2; shift 2 ;;
    --slow-mib) slow_mib=$2; shift 2 ;;
    --rate-mib) rate_mib=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --slow-rounds) slow_rounds=$2; shift 2 ;;
    --protocols) protocols=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

scripts/deps.sh
kestrum=${KESTRUM:-}
if [ -z "$kestrum" ]; then
  cmake -S . -B build/release -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/release -j 2 --target kestrum >/dev/null
  kestrum=$root/build/release/engine/kestrum
fi
[ -x "$kestrum" ] || { echo "no kestrum at $kestrum" >&2; exit 1; }
kestrum_5k=${KESTRUM_5K:-}
if [ -z "$kestrum_5k" ]; then
  cmake -S . -B build/bench-5k -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOLVANE_GUI=OFF -DTOLVANE_TESTS=OFF -DTOLVANE_BENCH=OFF \
    -DCMAKE_CXX_FLAGS=-DTOLVANE_UNTHROTTLED_READ_SIZE=5120 >/dev/null
  cmake --build build/bench-5k -j 2 --target kestrum >/dev/null
  kestrum_5k=$root/build/bench-5k/engine/kestrum
fi
[ -x "$kestrum_5k" ] || { echo "no kestrum at $kestrum_5k" >&2; exit 1; }

work=$root/build/bench-engine
www=$work/www
out=$work/out
mkdir -p "$www" "$out" "$work/nginx/tmp"

source bench/scratch.sh  # scrub
clear_out() { scrub "$out"; mkdir -p "$out"; }

pids=()
stop_servers() {
  local p
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  pids=()
}
trap stop_servers EXIT

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

make_file() {  # path, MiB: random bytes, made once and kept
  if [ ! -f "$1" ] || [ "$(stat -c %s "$1")" -ne $(($2 * 1048576)) ]; then
    echo "making $1 ($2 MiB)" >&2
    head -c $(($2 * 1048576)) /dev/urandom >"$1.part" && mv "$1.part" "$1"
  fi
}
make_file "$www/big.bin" "$size_mib"
make_file "$www/slow.bin" "$slow_mib"
sum_big=$(sha256sum "$www/big.bin" | cut -d' ' -f1)
sum_slow=$(sha256sum "$www/slow.bin" | cut -d' ' -f1)

# The TLS listener's certificate, from a test authority of the benchmark's own (made again when
# it is within a day of expiring).
tls=$work/tls
if ! openssl x509 -in "$tls/good.pem" -noout -checkend 86400 >/dev/null 2>&1; then
  scrub "$tls"
  tools/peers/tls/certs.sh test-set "$tls"
fi
ca=$tls/ca.pem

# nginx from the peers' configuration, in the foreground, stopped by its pid.
http_port=$(free_port)
https_port=$(free_port)
tls_listen="listen 127.0.0.1:$https_port ssl; ssl_certificate $tls/good.pem; ssl_certificate_key $tls/good.key;"
sed -e "s|@PREFIX@|$work/nginx|g" -e "s|@DOCROOT@|$www|g" -e "s|@PORT@|$http_port|g" \
    -e "s|@RATE@|${rate_mib}m|g" -e "s|@TLS_LISTEN@|$tls_listen|" -e "s|@TLS_PORT@|$https_port|g" \
    tools/peers/nginx/nginx.conf.in >"$work/nginx/nginx.conf"
/usr/sbin/nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" \
  -g "daemon off; pid $work/nginx/nginx.pid;" >"$work/nginx/output.log" 2>&1 </dev/null &
pids+=($!)

# The FTP test server: anonymous, read-only; it prints its port once it accepts.
: >"$work/ftp.port"
/usr/bin/python3 tools/peers/ftp/serve.py "$www" --port 0 >"$work/ftp.port" 2>"$work/ftp.log" </dev/null &
pids+=($!)

for _ in $(seq 100); do
  ftp_port=$(head -n 1 "$work/ftp.port")
  if [ -n "$ftp_port" ] && curl -s -o /dev/null -r 0-0 "http://127.0.0.1:$http_port/big.bin"; then
    break
  fi
  sleep 0.1
done
[ -n "$ftp_port" ] || { echo "FTP server did not start (see $work/ftp.log)" >&2; exit 1; }
H=http://127.0.0.1:$http_port
F=ftp://127.0.0.1:$ftp_port
S=https://127.0.0.1:$https_port

declare -A walls cpus rsss
# measure KEY EXPECTED-SUM OUTPUT command...: one timed run, output checked, figures recorded.
measure() {
  local key=$1 sum=$2 file=$3; shift 3
  clear_out
  local t=$work/time.txt
  if ! /usr/bin/time -f '%e %U %S %M' -o "$t" timeout 600 "$@" >"$work/cmd.log" 2>&1; then
    echo "  $key: command failed (see $work/cmd.log)" >&2
    walls[$key]+=" fail"; return 0
  fi
  if [ "$file" != /dev/null ] && [ "$(sha256sum "$file" | cut -d' ' -f1)" != "$sum" ]; then
    echo "  $key: output differs from the source" >&2
    walls[$key]+=" bad"; return 0
  fi
  local e u s m
  read -r e u s m <"$t"
  walls[$key]+=" $e"
  cpus[$key]+=" $(awk -v u="$u" -v s="$s" 'BEGIN {printf "%.2f", u + s}')"
  rsss[$key]+=" $m"
  echo "  $key: $e s wall, $u + $s s cpu, $m KB" >&2
  clear_out
}

o=$out/file.bin
run_tool() {  # key-prefix url sum tool
  local k=$1.$4 url=$2 sum=$3
  # Over HTTPS every tool trusts the test authority, each in its own way.
  local curl_ca=() wget_ca=() aria_ca=() env_ca=()
  if [ "$1" = https ]; then
    curl_ca=(--cacert "$ca") wget_ca=(--ca-certificate="$ca") aria_ca=(--ca-certificate="$ca")
    env_ca=(env SSL_CERT_FILE="$ca")
  fi
  case $4 in
    kestrum) measure "$k" "$sum" "$o" "${env_ca[@]}" "$kestrum" -q -n $conns -o "$o" "$url" ;;
    kestrum-5k) measure "$k" "$sum" "$o" "$kestrum_5k" -q -n $conns -o "$o" "$url" ;;
    kestrum-base) measure "$k" "$sum" "$o" "${env_ca[@]}" "$KESTRUM_BASELINE" -q -n $conns -o "$o" "$url" ;;
    aria2c)  measure "$k" "$sum" "$o" aria2c -q -x$conns -s$conns --allow-overwrite=true \
               --auto-file-renaming=false --file-allocation=none "${aria_ca[@]}" -d "$out" \
               -o file.bin "$url" ;;
    lftp)    measure "$k" "$sum" "$o" lftp -c "pget -n $conns '$url' -o '$o'" ;;
    curl)    measure "$k" "$sum" "$o" curl -s "${curl_ca[@]}" -o "$o" "$url" ;;
    wget)    measure "$k" "$sum" "$o" wget -q "${wget_ca[@]}" -O "$o" "$url" ;;
    limit)   measure "$k" "$sum" /dev/null curl -s "${curl_ca[@]}" -o /dev/null "$url" ;;
  esac
}

# Each round starts the list one tool later, so no tool always runs first.
rotate() {  # round, names...
  local r=$1; shift
  local n=$# i
  local names=("$@")
  for ((i = 0; i < n; i++)); do echo "${names[$(((i + r) % n))]}"; done
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date +%s)
tools_a=(kestrum kestrum-5k aria2c lftp curl wget)
[ -z "${KESTRUM_BASELINE:-}" ] || tools_a=(kestrum kestrum-base kestrum-5k aria2c lftp curl wget)
tools_tls=(kestrum aria2c curl wget)
[ -z "${KESTRUM_BASELINE:-}" ] || tools_tls=(kestrum kestrum-base aria2c curl wget)
tools_for() {  # protocol
  if [ "$1" = https ]; then echo "${tools_tls[@]}"; else echo "${tools_a[@]}"; fi
}
url_for() {  # protocol
  case $1 in http) echo "$H/big.bin" ;; ftp) echo "$F/big.bin" ;; https) echo "$S/big.bin" ;; esac
}
echo "(a) $size_mib MiB unthrottled, $rounds rounds, tools alternating" >&2
for r in $(seq "$rounds"); do
  for p in $protocols; do
    url=$(url_for "$p")
    run_tool "$p" "$url" "$sum_big" limit
    # shellcheck disable=SC2046
    for tool in $(rotate "$r" $(tools_for "$p")); do run_tool "$p" "$url" "$sum_big" "$tool"; done
  done
done

tools_b=(kestrum aria2c lftp)
[ -z "${KESTRUM_BASELINE:-}" ] || tools_b=(kestrum kestrum-base aria2c lftp)
echo "(b) $slow_mib MiB at $rate_mib MiB/s per connection, $slow_rounds rounds" >&2
for r in $(seq "$slow_rounds"); do
  for tool in $(rotate "$r" "${tools_b[@]}"); do
    run_tool slow "$H/slow/slow.bin" "$sum_slow" "$tool"
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
elapsed=$(($(date +%s) - started))
stop_servers

# Figures of one key: best wall (with every round's wall), its CPU, the largest RSS.
pick() {  # key field(wall|all|cpu|rss)
  local w=${walls[$1]:-} c=${cpus[$1]:-} m=${rsss[$1]:-}
  case $2 in
    all) tr ' ' '\n' <<<"$w" | grep -v '^$' | paste -sd/ ;;
    wall) if grep -Eq 'fail|bad' <<<"$w" || [ -z "$w" ]; then
            grep -Eo 'fail|bad' <<<"$w" | head -n 1 || echo -
          else tr ' ' '\n' <<<"$w" | grep -v '^$' | sort -g | head -n 1; fi ;;
    cpu) tr ' ' '\n' <<<"$c" | grep -v '^$' | sort -g | head -n 1 | grep . || echo - ;;
    rss) tr ' ' '\n' <<<"$m" | grep -v '^$' | sort -g | tail -n 1 | awk '{printf "%.1f", $1 / 1024}' | grep . || echo - ;;
  esac
}

ideal=$(awk -v s="$slow_mib" -v n="$conns" -v r="$rate_mib" 'BEGIN {printf "%.2f", s / (n * r)}')
ideal_burst=$(awk -v s="$slow_mib" -v n="$conns" -v r="$rate_mib" 'BEGIN {printf "%.2f", (s / n - r) / r}')

echo
echo "Download benchmark $(date -u '+%Y-%m-%d %H:%M UTC'), loopback, $(nproc) cores shared with other"
echo "work (load average before $load_before, after $load_after); kestrum ${kestrum#$root/} -n $conns."
echo "Wall: best of $rounds rounds (each round's wall after it); CPU: least user+sys; RSS: largest."
echo "Every output matched the source's SHA-256 unless the wall column says bad or fail."
echo
printf '%-26s %8s %8s %9s  %s\n' "(a) $size_mib MiB unthrottled" "wall s" "cpu s" "RSS MiB" "walls per round"
for p in $protocols; do
  for tool in limit $(tools_for "$p"); do
    k=$p.$tool
    label="$p $tool"
    [ "$tool" = limit ] && label="$p curl -o /dev/null"
    printf '%-26s %8s %8s %9s  %s\n' "$label" "$(pick "$k" wall)" "$(pick "$k" cpu)" \
      "$(pick "$k" rss)" "$(pick "$k" all)"
  done
done
echo "(kestrum-5k: the same engine receiving 5120-byte blocks also without a speed limit)"
echo
printf '%-26s %8s %8s %9s  %s\n' "(b) $slow_mib MiB, $rate_mib MiB/s/conn" "wall s" "x ideal" "x burst" "walls per round"
printf '%-26s %8s %8s %9s\n' "ideal, $conns connections" "$ideal" "1.00" \
  "$(awk -v a="$ideal" -v b="$ideal_burst" 'BEGIN {printf "%.2f", a / b}')"
printf '%-26s %8s %8s %9s\n' "ideal less nginx's burst" "$ideal_burst" \
  "$(awk -v a="$ideal_burst" -v b="$ideal" 'BEGIN {printf "%.2f", a / b}')" "1.00"
for tool in "${tools_b[@]}"; do
  w=$(pick "slow.$tool" wall)
  if [[ $w =~ ^[0-9.]+$ ]]; then
    printf '%-26s %8s %8.2f %9.2f  %s\n' "$tool" "$w" "$(awk -v w="$w" -v i="$ideal" 'BEGIN {print w / i}')" \
      "$(awk -v w="$w" -v i="$ideal_burst" 'BEGIN {print w / i}')" "$(pick "slow.$tool" all)"
  else
    printf '%-26s %8s %8s %9s\n' "$tool" "$w" - -
  fi
done
echo "(ideal = size / (connections x rate) = $ideal s; with nginx's first second of every request"
echo " sent at once, (size / connections - rate x 1 s) / rate = $ideal_burst s; x burst is against that;"
echo " nginx's allowance runs in whole seconds of its clock, so one run may land up to ~1 s either side)"
echo "Run took ${elapsed} s."
