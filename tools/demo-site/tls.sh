#!/usr/bin/env bash
# Makes the demo publisher's TLS material under build/demo-keys/ on first use, beside its
# signing key pair, and prints the path of the trust bundle that lets a program verify the site:
#   tls-authority.pem/.key  a certificate authority of the demo's own (its key never leaves here)
#   tls-server.pem/.key     the site's certificate from it, for 127.0.0.1 and localhost
#   trust.pem               the system's trusted authorities and the demo's: SSL_CERT_FILE=trust.pem
#                           makes a program trust the demo site and every site it trusted before
# A server certificate that expires within a week is made anew. Nothing here is ever committed.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build/demo-keys
certs=tools/peers/tls/certs.sh
mkdir -p "$dir"
# A test and run.sh may both get here on a first run; one of them makes the files.
exec 9>"$dir/.tls-lock"
flock 9
if [ ! -s "$dir/tls-authority.key" ] || [ ! -s "$dir/tls-authority.pem" ]; then
  "$certs" authority "$dir/tls-authority" "Brindlecove Demo Authority"
  rm -f "$dir/tls-server.pem"
fi
if [ ! -s "$dir/tls-server.pem" ] || ! openssl x509 -in "$dir/tls-server.pem" -noout -checkend 604800 >/dev/null; then
  "$certs" issue "$dir/tls-server" "$dir/tls-authority" "IP:127.0.0.1,DNS:localhost" 397
fi
# The system's bundle is OpenSSL's default file (Debian: the ca-certificates bundle); it may be
# missing on a machine without ca-certificates, and then only the demo is trusted.
system_bundle=$(openssl version -d | sed -E 's/^OPENSSLDIR: "(.*)"$/\1/')/cert.pem
{
  [ ! -r "$system_bundle" ] || cat "$system_bundle"
  cat "$dir/tls-authority.pem"
} >"$dir/trust.pem.tmp"
mv "$dir/trust.pem.tmp" "$dir/trust.pem"
echo "$PWD/$dir/trust.pem"
