#!/usr/bin/env bash
# The demo publisher site on loopback: builds the eight catalogue programs and publishes them
# with the publisher's kit (tolvane-publish, the demo key): one signed archive per program
# version under /soft/, the icons under /icons/, the signed catalogue and /tavun/version.ini;
# then checks the folder with the kit, adds the product pages, and serves it all over HTTPS
# through nginx with byte ranges. The site's certificate comes from the
# demo's own authority (tools/demo-site/tls.sh, under build/demo-keys/): a program trusts the
# site with SSL_CERT_FILE set to the bundle the script names on its "trust" line.
#
#   tools/demo-site/serve.sh         build, pack, sign, start; prints the server's pid, its URL
#                                    and the trust bundle ("pid ...", "url ...", "trust ...")
#   tools/demo-site/serve.sh stop    stops the server this script started (or: kill <pid>)
#
# Settings from the environment:
#   TOLVANE_DEMO_PORT      port on 127.0.0.1 (8460, the build's default site address)
#   TOLVANE_DEMO_BUILD     CMake build folder (build/release)
#   TOLVANE_DEMO_NO_BUILD  1: use the programs already built there, configure nothing
#   TOLVANE_DEMO_VERSION   the version /tavun/version.ini announces (140, the launcher's own)
#   TOLVANE_DEMO_LAUNCHER  a launcher executable to publish, signed, as /tavun/Tolvane
#   TOLVANE_DEMO_PROGRAM_VERSION  the version every program is published with (1.0)
#   TOLVANE_DEMO_REPUBLISH 1: publish over the site this port served last (the next serial)
#   TOLVANE_DEMO_RATE      nginx limit_rate per request (e.g. 200k) to watch downloads progress
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
port=${TOLVANE_DEMO_PORT:-8460}
build=${TOLVANE_DEMO_BUILD:-build/release}
case $build in /*) ;; *) build=$root/$build ;; esac
dir=$root/build/demo-site/$port
url=https://127.0.0.1:$port
pid_file=$dir/nginx.pid

stop() {
  [ -s "$pid_file" ] || return 0
  local pid
  pid=$(cat "$pid_file")
  # Only the nginx that this script started from this folder's configuration.
  if tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null | grep -q -- "$dir/nginx.conf"; then
    kill "$pid"
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    echo "stopped $pid"
  fi
  rm -f "$pid_file"
}

if [ "${1:-}" = stop ]; then
  stop
  exit 0
fi

umask 022
key_file=$root/build/demo-keys/private.pem
public_key=$(tools/demo-site/keys.sh)
trust=$(tools/demo-site/tls.sh)
tls_certificate=$root/build/demo-keys/tls-server.pem
tls_key=$root/build/demo-keys/tls-server.key
if [ "${TOLVANE_DEMO_NO_BUILD:-0}" != 1 ]; then
  # The same key setting as scripts/run.sh, so the launcher built there trusts this site.
  cmake -S . -B "$build" -G Ninja -Wno-dev -DTOLVANE_PUBLIC_KEY="$public_key" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target demo_site
fi
bin=$build/tools/demo-site/bin
[ -x "$build/tools/demo-site/demo_catalogue" ] || { echo "no demo programs in $build" >&2; exit 1; }

publish=$build/publish/tolvane-publish
[ -x "$publish" ] || { echo "no tolvane-publish in $build" >&2; exit 1; }

www=$dir/www
pack=$dir/pack
# A fresh site each time, unless asked to publish over the last one (its next serial, as a
# publisher's update would be).
[ "${TOLVANE_DEMO_REPUBLISH:-0}" = 1 ] || rm -rf "$www"
rm -rf "$pack"
mkdir -p "$www" "$pack/programs" "$pack/icons" "$dir/logs" "$dir/temp"

page() {  # file title body
  cat >"$1" <<HTML
<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>$2</title></head>
<body><h1>$2</h1>
$3
<p><a href="/">Brindlecove 原创软件</a></p>
</body></html>
HTML
}

# Each program's folder as its archive holds it, and the description the kit publishes from.
version=${TOLVANE_DEMO_PROGRAM_VERSION:-1.0}
entries=()
while IFS=$'\t' read -r key exe icon section name english; do
  [ -x "$bin/$exe" ] || { echo "missing program $bin/$exe" >&2; exit 1; }
  stage=$pack/programs/$key
  mkdir -p "$stage/doc"
  strip -o "$stage/$exe" "$bin/$exe"
  chmod 755 "$stage/$exe"
  printf '%s\n\nBrindlecove 出品。解压后运行 %s。\n' "$name" "$exe" >"$stage/说明.txt"
  printf '%s %s (icon %s)\n' "$key" "$version" "$icon" >"$stage/doc/version.txt"
  cp resources/png/"$icon"@2x.png "$pack/icons/$key.png"
  entries+=("$(printf '{"key": "%s", "version": "%s", "section": "%s", "name": {"zh_CN": "%s", "en": "%s"}, "folder": "programs/%s", "exe": "%s", "icon": "icons/%s.png", "page": "../soft/%s.html"}' \
    "$key" "$version" "$section" "$name" "$english" "$key" "$exe" "$key" "$key")")
done < <("$build/tools/demo-site/demo_catalogue")
launcher="\"version\": ${TOLVANE_DEMO_VERSION:-140}"
if [ -n "${TOLVANE_DEMO_LAUNCHER:-}" ]; then
  launcher+=", \"file\": \"$(realpath "$TOLVANE_DEMO_LAUNCHER")\""
fi
{
  printf '{"programs": [\n'
  (IFS=','; printf '%s\n' "${entries[*]}")
  printf '],\n "launcher": {%s}}\n' "$launcher"
} >"$pack/description.json"
"$publish" --key "$key_file" "$pack/description.json" "$www" >"$dir/logs/publish.log"
"$publish" --check "$www" --public-key "$public_key" >>"$dir/logs/publish.log"

# The launcher's window still asks for /soft/<key>.zip: the published archives under that name too.
list=""
while IFS=$'\t' read -r key exe icon section name english; do
  cp "$www/soft/$key-$version.zip" "$www/soft/$key.zip"
  cp "$www/soft/$key-$version.zip.sig" "$www/soft/$key.zip.sig"
  page "$www/soft/$key.html" "$name" \
    "<p>$name：Brindlecove 的小工具。</p><p><a href=\"/soft/$key-$version.zip\">下载 $key $version</a></p>"
  list+="<li><a href=\"/soft/$key.html\">$name</a></li>"
done < <("$build/tools/demo-site/demo_catalogue")
page "$www/index.html" "Brindlecove 原创软件" "<ul>$list</ul>"

user_line=""
[ "$(id -u)" -ne 0 ] || user_line="user nobody nogroup;"
rate_line=""
[ -z "${TOLVANE_DEMO_RATE:-}" ] || rate_line="limit_rate ${TOLVANE_DEMO_RATE};"
cat >"$dir/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $pid_file;
error_log $dir/logs/error.log;
events { worker_connections 256; }
http {
  access_log $dir/logs/access.log;
  # Beside the usual log, each request's Range header and the bytes sent: what was asked of the
  # archives, for the tests of updates from parts.
  log_format ranges '\$request_method \$uri \$status \$bytes_sent "\$http_range"';
  access_log $dir/logs/ranges.log ranges;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  types {
    text/html html;
    application/zip zip;
    text/plain ini txt;
    application/json json;
    image/png png;
  }
  default_type application/octet-stream;
  charset utf-8;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $tls_certificate;
    ssl_certificate_key $tls_key;
    root $www;
    $rate_line
    location / { }
  }
}
CONF

stop
nginx -p "$dir" -e "$dir/logs/error.log" -c "$dir/nginx.conf" || {
  echo "nginx did not start; see $dir/logs/error.log" >&2
  tail -n 5 "$dir/logs/error.log" >&2 || true
  exit 1
}
for _ in $(seq 50); do [ -s "$pid_file" ] && break; sleep 0.1; done
[ -s "$pid_file" ] || { echo "nginx wrote no pid file" >&2; exit 1; }
echo "pid $(cat "$pid_file")"
echo "url $url"
echo "trust $trust"
[ "$url" = "https://127.0.0.1:8460" ] || echo "run the launcher with TOLVANE_SITE_URL=$url"
echo "run the launcher with SSL_CERT_FILE=$trust to trust the site's certificate"
