#!/usr/bin/env bash
# Download benchmark: kestrum against aria2c, lftp, curl and wget, all measured in one run,
# alternating, against nginx and vsftpd on loopback. Every output is checked by SHA-256.
#
#   bash bench/engine/run.sh [--size-mib N] [--slow-mib N] [--rounds N] [--rate R]
#
# (a) an unthrottled file over HTTP and FTP: wall and CPU seconds, peak RSS;
#     `curl -o /dev/null` is printed as the network limit.
# (b) a file from a location that limits each connection's rate: wall seconds and the ratio to
#     the ideal size / (connections x rate).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

size_mib=1024
slow_mib=256
rounds=3
rate_mb=2   # nginx limit_rate in MiB per second ("2m")
conns=5
while [ $# -gt 0 ]; do
  case $1 in
    --size-mib) size_mib=$2; shift 2 ;;
    --slow-mib) slow_mib=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --rate) rate_mb=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

scripts/deps.sh
kestrum=${KESTRUM:-}
if [ -z "$kestrum" ]; then
  cmake -S . -B build/release -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/release -j "$(nproc)" --target kestrum >/dev/null
  kestrum=$root/build/release/engine/kestrum
fi

work=$root/build/bench-engine
mkdir -p "$work/www" "$work/out" "$work/nginx/logs"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

make_file() {  # path, MiB
  if [ ! -f "$1" ] || [ "$(stat -c %s "$1")" -ne $(($2 * 1048576)) ]; then
    echo "generating $1 ($2 MiB)" >&2
    head -c $(($2 * 1048576)) /dev/urandom >"$1"
  fi
}
make_file "$work/www/big.bin" "$size_mib"
make_file "$work/www/slow.bin" "$slow_mib"
sum_big=$(sha256sum "$work/www/big.bin" | cut -d' ' -f1)
sum_slow=$(sha256sum "$work/www/slow.bin" | cut -d' ' -f1)

# nginx: one worker, no master, its own prefix; /slow/ limits each connection.
http_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $work/nginx/logs/error.log warn;
pid $work/nginx/nginx.pid;
events { worker_connections 512; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  types { application/octet-stream bin; }
  server {
    listen 127.0.0.1:$http_port;
    root $work/www;
    location /slow/ { alias $work/www/; limit_rate ${rate_mb}m; }
  }
}
CONF
mkdir -p "$work/nginx/tmp"
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)

# vsftpd: anonymous, read-only, passive on loopback.
ftp_port=$(free_port)
cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$ftp_port
background=NO
anonymous_enable=YES
no_anon_password=YES
anon_root=$work/www
local_enable=NO
write_enable=NO
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=40000
pasv_max_port=40999
seccomp_sandbox=NO
secure_chroot_dir=/var/run/vsftpd/empty
xferlog_enable=NO
use_sendfile=YES
max_per_ip=0
max_clients=0
CONF
chmod 755 "$work/www"
/usr/sbin/vsftpd "$work/vsftpd.conf" &
pids+=($!)

for i in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$http_port/big.bin" -r 0-0 && \
    (exec 3<>/dev/tcp/127.0.0.1/$ftp_port) 2>/dev/null && break
  sleep 0.1
done

declare -A wall cpu rss
# measure KEY EXPECTED-SUM OUTPUT command...: one timed run, output checked, figures recorded.
measure() {
  local key=$1 sum=$2 out=$3; shift 3
  # Only files under the scratch folder are ever removed (never the null device).
  rm -f "$work/out"/*
  local t=$work/time.txt
  if ! /usr/bin/time -f '%e %U %S %M' -o "$t" "$@" >"$work/cmd.log" 2>&1; then
    echo "  $key: command failed (see $work/cmd.log)" >&2
    wall[$key]+=" fail"; return
  fi
  if [ "$out" != /dev/null ] && [ "$(sha256sum "$out" | cut -d' ' -f1)" != "$sum" ]; then
    echo "  $key: output differs from the source" >&2
    wall[$key]+=" bad"; return
  fi
  read -r e u s m <"$t"
  wall[$key]+=" $e"
  cpu[$key]+=" $(awk -v u="$u" -v s="$s" 'BEGIN {printf "%.2f", u + s}')"
  rss[$key]+=" $m"
  rm -f "$work/out"/*
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {if (NR==0) print "-"; else if (a[1] ~ /fail|bad/) print a[1]; else print a[int((NR+1)/2)]}'; }

H=http://127.0.0.1:$http_port
F=ftp://127.0.0.1:$ftp_port
o=$work/out/file.bin
tools_a=(kestrum aria2c lftp curl wget)
run_a() {  # proto tool
  local p=$1 tool=$2 url
  [ "$p" = http ] && url=$H/big.bin || url=$F/big.bin
  case $tool in
    kestrum) measure "$p.$tool" "$sum_big" "$o" "$kestrum" -q -n $conns -o "$o" "$url" ;;
    aria2c)  measure "$p.$tool" "$sum_big" "$o" aria2c -q -x$conns -s$conns --allow-overwrite=true \
               --auto-file-renaming=false --file-allocation=none -d "$work/out" -o file.bin "$url" ;;
    lftp)    measure "$p.$tool" "$sum_big" "$o" lftp -c "set net:max-retries 2; pget -n $conns $url -o $o" ;;
    curl)    measure "$p.$tool" "$sum_big" "$o" curl -s -o "$o" "$url" ;;
    wget)    measure "$p.$tool" "$sum_big" "$o" wget -q -O "$o" "$url" ;;
  esac
}

echo "Measuring (a): $size_mib MiB unthrottled, $rounds rounds, tools alternating" >&2
for r in $(seq "$rounds"); do
  measure http.limit "$sum_big" /dev/null curl -s -o /dev/null "$H/big.bin"
  for p in http ftp; do
    for tool in "${tools_a[@]}"; do run_a "$p" "$tool"; done
  done
done

echo "Measuring (b): $slow_mib MiB at ${rate_mb} MiB/s per connection" >&2
for tool in kestrum aria2c lftp; do
  case $tool in
    kestrum) measure "slow.$tool" "$sum_slow" "$o" "$kestrum" -q -n $conns -o "$o" "$H/slow/slow.bin" ;;
    aria2c)  measure "slow.$tool" "$sum_slow" "$o" aria2c -q -x$conns -s$conns --min-split-size=1M \
               --allow-overwrite=true --auto-file-renaming=false --file-allocation=none \
               -d "$work/out" -o file.bin "$H/slow/slow.bin" ;;
    lftp)    measure "slow.$tool" "$sum_slow" "$o" lftp -c "pget -n $conns $H/slow/slow.bin -o $o" ;;
  esac
done

ideal=$(echo "$slow_mib / ($conns * $rate_mb)" | bc -l)
echo
echo "Download benchmark, $(date -u +%Y-%m-%d), $(nproc) cores, loopback; median of $rounds rounds"
printf '%-28s %10s %10s %12s\n' "(a) ${size_mib} MiB" "wall s" "cpu s" "peak RSS KB"
printf '%-28s %10s %10s %12s\n' "http curl -o /dev/null" "$(median <<<"${wall[http.limit]}")" \
  "$(median <<<"${cpu[http.limit]:-}")" "$(median <<<"${rss[http.limit]:-}")"
for p in http ftp; do
  for tool in "${tools_a[@]}"; do
    k=$p.$tool
    printf '%-28s %10s %10s %12s\n' "$p $tool" "$(median <<<"${wall[$k]:-}")" \
      "$(median <<<"${cpu[$k]:-}")" "$(median <<<"${rss[$k]:-}")"
  done
done
echo
printf '%-28s %10s %10s\n' "(b) ${slow_mib} MiB, ${rate_mb} MiB/s/conn" "wall s" "x ideal"
printf '%-28s %10.1f %10s\n' "ideal ($conns connections)" "$ideal" "1.00"
for tool in kestrum aria2c lftp; do
  w=$(median <<<"${wall[slow.$tool]:-}")
  if [[ $w =~ ^[0-9.]+$ ]]; then
    printf '%-28s %10s %10.2f\n' "$tool" "$w" "$(echo "$w / $ideal" | bc -l)"
  else
    printf '%-28s %10s %10s\n' "$tool" "$w" "-"
  fi
done
