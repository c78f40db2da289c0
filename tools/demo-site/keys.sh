#!/usr/bin/env bash
# Makes the demo publisher's Ed25519 key pair under build/demo-keys/ on first use and prints the
# public key as 64 hex digits (the value of TOLVANE_PUBLIC_KEY for a build that trusts the demo
# site). The private key stays in the build folder and never goes into the repository.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build/demo-keys
mkdir -p "$dir"
# A test and run.sh may both make the pair on a first run; one of them does it.
exec 9>"$dir/.lock"
flock 9
if [ ! -s "$dir/private.pem" ]; then
  (umask 077 && openssl genpkey -algorithm ed25519 -out "$dir/private.pem.tmp")
  mv "$dir/private.pem.tmp" "$dir/private.pem"
  rm -f "$dir/public.hex"
fi
if [ ! -s "$dir/public.hex" ]; then
  # The raw key is the last 32 bytes of the DER public key.
  openssl pkey -in "$dir/private.pem" -pubout -outform DER | tail -c 32 | od -An -v -tx1 | tr -d ' \n' \
    > "$dir/public.hex"
fi
cat "$dir/public.hex"
echo
