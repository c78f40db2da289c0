#!/usr/bin/env bash
# WAN benchmark: kestrum beside curl, wget, aria2c and lftp over HTTPS on a made-up wide-area
# path, all in one run, every output checked by SHA-256, the median of the rounds printed.
# Run as root: it makes three network namespaces of its own (server, router, client), with
# private addresses, and removes them (and stops what it started, by pid) on any exit.
#
#   sudo bash bench/engine/wan.sh [--rounds N] [--small-count N] [--profiles "1 2 3 4 5"]
#                                 [--tools "kestrum curl wget aria2c lftp"]
#
# KESTRUM=path picks the kestrum binary, KESTRUM_ARGS adds options to its command line (-vv to
# see its connections); what it says goes to build/bench-wan/kestrum.log.
#
# The router forwards through NFQUEUE to a delay line in userspace (bench/engine/delay_line.c,
# built here against libnetfilter-queue, which it installs when missing): each packet is held
# for half the round-trip time, or dropped at random. A tbf qdisc on the router's side towards
# the client sets the rate. nginx with TLS (a certificate from an authority of the run's own)
# serves in the server namespace; one location holds each connection to 4 MB/s.
#
# Profiles (the file fetched once per tool and round):
#   1  40 ms RTT, 200 Mbit/s, 64 MiB
#   2  80 ms RTT, 0.5 % loss, 64 MiB
#   3  150 ms RTT, 1 % loss, 50 Mbit/s, 32 MiB
#   4  20 ms RTT, each connection held to 4 MB/s by the server, 32 MiB
#   5  --small-count files of 100 KB at 40 ms RTT, 200 Mbit/s, one process per file (ms per file)
#
# kestrum runs as the launcher runs it (-n 5, its connections a ceiling); aria2c as
# -x5 -s5 -k1M, lftp as pget -n 5. Work files live in build/bench-wan; nothing outside it is
# written or removed (apart from the namespaces).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd -P)

rounds=3
small_count=100
profiles="1 2 3 4 5"
only_tools=
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --small-count) small_count=$2; shift 2 ;;
    --profiles) profiles=$2; shift 2 ;;
    --tools) only_tools=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" = 0 ] || { echo "run as root: it makes network namespaces" >&2; exit 1; }
# What a fresh machine lacks is installed (command:package).
for need in ip:iproute2 tc:iproute2 iptables:iptables nginx:nginx curl:curl wget:wget aria2c:aria2 \
  lftp:lftp openssl:openssl; do
  command -v "${need%%:*}" >/dev/null || apt-get install -y "${need#*:}" >/dev/null
done
for tool in ip tc iptables nginx curl wget aria2c lftp openssl sha256sum; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$root/build/bench-wan
www=$work/www
out=$work/out
mkdir -p "$www/small" "$out" "$work/nginx/tmp"
: >"$work/kestrum.log"
source bench/scratch.sh  # scrub

# The delay line and kestrum.
if [ ! -f /usr/include/libnetfilter_queue/libnetfilter_queue.h ]; then
  apt-get install -y libnetfilter-queue-dev >/dev/null
fi
cc -O2 -Wall -o "$work/delay_line" bench/engine/delay_line.c -lnetfilter_queue -lnfnetlink
kestrum=${KESTRUM:-}
if [ -z "$kestrum" ]; then
  cmake -S . -B build/release -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/release -j 2 --target kestrum >/dev/null
  kestrum=$root/build/release/engine/kestrum
fi

# Namespaces, named after this run.
tag=$$
ns_s=wan-s-$tag ns_r=wan-r-$tag ns_c=wan-c-$tag
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  for n in "$ns_s" "$ns_r" "$ns_c"; do ip netns del "$n" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

ip netns add "$ns_s"
ip netns add "$ns_r"
ip netns add "$ns_c"
ip link add s0 netns "$ns_s" type veth peer name rs netns "$ns_r"
ip link add c0 netns "$ns_c" type veth peer name rc netns "$ns_r"
in_s() { ip netns exec "$ns_s" "$@"; }
in_r() { ip netns exec "$ns_r" "$@"; }
in_c() { ip netns exec "$ns_c" "$@"; }
in_s ip addr add 10.77.1.1/24 dev s0
in_r ip addr add 10.77.1.2/24 dev rs
in_r ip addr add 10.77.2.2/24 dev rc
in_c ip addr add 10.77.2.1/24 dev c0
for x in "in_s s0" "in_r rs" "in_r rc" "in_c c0"; do
  set -- $x
  $1 ip link set "$2" up
done
in_s ip link set lo up
in_c ip link set lo up
in_s ip route add default via 10.77.1.2
in_c ip route add default via 10.77.2.2
in_r sysctl -qw net.ipv4.ip_forward=1
# Every forwarded packet goes through the delay line (queue 0).
in_r iptables -A FORWARD -j NFQUEUE --queue-num 0

# Files and their digests.
make_file() {  # path bytes
  if [ ! -f "$1" ] || [ "$(stat -c %s "$1")" != "$2" ]; then
    head -c "$2" /dev/urandom >"$1.part" && mv "$1.part" "$1"
  fi
}
make_file "$www/f64.bin" $((64 * 1048576))
make_file "$www/f32.bin" $((32 * 1048576))
for i in $(seq 1 "$small_count"); do make_file "$www/small/s$i.bin" 102400; done
declare -A sum
sum[f64]=$(sha256sum "$www/f64.bin" | cut -d' ' -f1)
sum[f32]=$(sha256sum "$www/f32.bin" | cut -d' ' -f1)

# TLS: an authority of this run and a certificate for the server's address.
tls=$work/tls
mkdir -p "$tls"
if ! openssl x509 -in "$tls/server.pem" -noout -checkend 86400 >/dev/null 2>&1; then
  tools/peers/tls/certs.sh authority "$tls/ca" "WAN bench authority"
  tools/peers/tls/certs.sh issue "$tls/server" "$tls/ca" "IP:10.77.1.1" 30
fi
ca=$tls/ca.pem

cat >"$work/nginx/nginx.conf" <<EOF
master_process off;
worker_processes 1;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp/client_body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  default_type application/octet-stream;
  sendfile on;
  keepalive_timeout 30;
  ssl_session_cache shared:wan:4m;
  server {
    listen 10.77.1.1:443 ssl;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    root $www;
    location / { }
    location /capped/ {
      alias $www/;
      limit_rate 4m;
    }
  }
}
EOF
ip netns exec "$ns_s" nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" \
  -g "daemon off; pid $work/nginx/nginx.pid;" >"$work/nginx/output.log" 2>&1 </dev/null &
pids+=($!)

delay_pid=
set_path() {  # rtt_ms loss_percent rate ("" for none)
  if [ -n "$delay_pid" ]; then
    kill "$delay_pid" 2>/dev/null || true
    wait "$delay_pid" 2>/dev/null || true
  fi
  delay_log=$work/delay-$1-$2.log
  : >"$delay_log"
  # Started directly (not through a function, whose subshell would stand between), so that
  # its pid is the delay line's own.
  ip netns exec "$ns_r" "$work/delay_line" 0 "$(echo "$1 / 2" | bc -l)" "$2" "$tag" 2>"$delay_log" &
  delay_pid=$!
  pids+=("$delay_pid")
  # The new delay line holds the queue once it says so.
  for _ in $(seq 100); do grep -q "ms each way" "$delay_log" && break; sleep 0.1; done
  grep -q "ms each way" "$delay_log" || { echo "the delay line did not start: $(cat "$delay_log")" >&2; exit 1; }
  in_r tc qdisc del dev rc root 2>/dev/null || true
  if [ -n "$3" ]; then
    # A queue of about 50 ms at the rate.
    in_r tc qdisc add dev rc root tbf rate "$3" burst 64kb latency 50ms
  fi
  sleep 0.3
}

url() { echo "https://10.77.1.1$1"; }

# One download: wall seconds on standard output, or "FAIL" (wrong bytes or status).
fetch() {  # tool url output
  local tool=$1 u=$2 o=$3 start end status=0
  rm -f "$o" "$o.st" "$o.st.validator" "$o.aria2"
  start=$(date +%s.%N)
  case $tool in
    kestrum) in_c env SSL_CERT_FILE="$ca" "$kestrum" -n 5 ${KESTRUM_ARGS:-} -o "$o" "$u" \
               >>"$work/kestrum.log" 2>&1 </dev/null || status=$? ;;
    curl) in_c curl -s --cacert "$ca" -o "$o" "$u" || status=$? ;;
    wget) in_c wget -q --ca-certificate="$ca" -O "$o" "$u" || status=$? ;;
    aria2c) in_c aria2c -q -x5 -s5 -k1M --ca-certificate="$ca" --allow-overwrite=true \
              --auto-file-renaming=false --file-allocation=none -d "$(dirname "$o")" \
              -o "$(basename "$o")" "$u" >/dev/null 2>&1 || status=$? ;;
    lftp) in_c lftp -c "set ssl:ca-file $ca; pget -n 5 '$u' -o '$o'" >/dev/null 2>&1 || status=$? ;;
  esac
  end=$(date +%s.%N)
  if [ "$status" != 0 ]; then echo FAIL; return; fi
  echo "$end - $start" | bc -l
}

tools=(kestrum curl wget aria2c lftp)
[ -z "$only_tools" ] || read -r -a tools <<<"$only_tools"
declare -A results  # "profile tool" -> space-separated figures
run_big() {  # profile file path-prefix
  local p=$1 f=$2 prefix=$3 r t secs got
  for r in $(seq 1 "$rounds"); do
    local n=${#tools[@]} i
    for ((i = 0; i < n; i++)); do
      t=${tools[$(((i + r) % n))]}
      secs=$(fetch "$t" "$(url "$prefix/$f.bin")" "$out/$f.bin")
      if [ "$secs" != FAIL ]; then
        got=$(sha256sum "$out/$f.bin" | cut -d' ' -f1)
        [ "$got" = "${sum[$f]}" ] || secs=FAIL
      fi
      results["$p $t"]+="$secs "
      echo "  profile $p round $r $t: $secs" >&2
      rm -f "$out/$f.bin"
    done
  done
}

run_small() {
  local p=5 r t i start end bad
  for r in $(seq 1 "$rounds"); do
    local n=${#tools[@]} k
    for ((k = 0; k < n; k++)); do
      t=${tools[$(((k + r) % n))]}
      bad=0
      start=$(date +%s.%N)
      for i in $(seq 1 "$small_count"); do
        [ "$(fetch "$t" "$(url "/small/s$i.bin")" "$out/s.bin")" != FAIL ] || bad=1
        cmp -s "$out/s.bin" "$www/small/s$i.bin" || bad=1
      done
      end=$(date +%s.%N)
      if [ "$bad" = 0 ]; then
        results["$p $t"]+="$(echo "($end - $start) * 1000 / $small_count" | bc -l) "
      else
        results["$p $t"]+="FAIL "
      fi
      echo "  profile 5 round $r $t: ${results["$p $t"]}" >&2
    done
  done
}

median() {
  local values=($@)
  if printf '%s\n' "${values[@]}" | grep -q FAIL; then echo FAIL; return; fi
  printf '%s\n' "${values[@]}" | sort -g | awk '{v[NR]=$1} END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

names=([1]="40 ms RTT, 200 Mbit/s, 64 MiB" [2]="80 ms, 0.5 % loss, 64 MiB"
       [3]="150 ms, 1 % loss, 50 Mbit/s, 32 MiB" [4]="20 ms, 4 MB/s per connection, 32 MiB"
       [5]="$small_count files of 100 KB at 40 ms (ms/file)")
started=$(date +%s)
for p in $profiles; do
  case $p in
    1) set_path 40 0 200mbit; run_big 1 f64 "" ;;
    2) set_path 80 0.5 ""; run_big 2 f64 "" ;;
    3) set_path 150 1 50mbit; run_big 3 f32 "" ;;
    4) set_path 20 0 ""; run_big 4 f32 /capped ;;
    5) set_path 40 0 200mbit; run_small ;;
  esac
done

echo
echo "WAN benchmark over HTTPS (nginx, TLS $(in_s nginx -v 2>&1 | sed 's/.*\///')), medians of $rounds," \
     "$(($(date +%s) - started)) s; congestion control $(in_s sysctl -n net.ipv4.tcp_congestion_control)"
printf '| %-40s |' "profile"
for t in "${tools[@]}"; do printf ' %-9s |' "$t"; done
printf ' %-8s |\n' "best"
printf '|%s|' "$(printf -- '-%.0s' $(seq 42))"
for t in "${tools[@]}"; do printf '%s|' "$(printf -- '-%.0s' $(seq 11))"; done
printf '%s|\n' "$(printf -- '-%.0s' $(seq 10))"
for p in $profiles; do
  printf '| %-40s |' "${names[$p]}"
  best= best_v=
  for t in "${tools[@]}"; do
    m=$(median ${results["$p $t"]})
    if [ "$m" = FAIL ]; then
      printf ' %-9s |' FAIL
    else
      if [ "$p" = 5 ]; then printf ' %-9s |' "$(printf '%.0f ms' "$m")"; else printf ' %-9s |' "$(printf '%.2f s' "$m")"; fi
      if [ -z "$best_v" ] || [ "$(echo "$m < $best_v" | bc -l)" = 1 ]; then best=$t best_v=$m; fi
    fi
  done
  printf ' %-8s |\n' "$best"
done
echo "(each figure: the median of the rounds' wall times; every file's SHA-256 checked)"
