#!/usr/bin/env bash
# Certificates for TLS peers, made with the openssl command (EC P-256 keys: quick to make).
# Nothing here is ever committed: tests, the benchmark and the demo site make their own.
#
#   certs.sh authority PREFIX "NAME"            PREFIX.pem, PREFIX.key: a certificate authority
#   certs.sh issue PREFIX CA-PREFIX SAN DAYS    PREFIX.pem, PREFIX.key signed by CA-PREFIX for the
#                                               subjectAltName SAN ("IP:127.0.0.1,DNS:localhost");
#                                               a negative DAYS makes one that has already expired
#   certs.sh self PREFIX SAN                    a self-signed server certificate
#   certs.sh test-set DIR                       DIR/ca (authority), DIR/good (127.0.0.1 and
#                                               localhost), DIR/expired, DIR/other (other.example),
#                                               DIR/self (self-signed for 127.0.0.1)
# Keys are written readable by their owner only.
set -euo pipefail

new_key() {  # file
  (umask 077 && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.tmp" 2>/dev/null)
  mv "$1.tmp" "$1"
}

authority() {  # prefix name
  new_key "$1.key"
  openssl req -x509 -new -key "$1.key" -out "$1.pem" -days 3650 -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>/dev/null
}

issue() {  # prefix ca-prefix san days
  local prefix=$1 ca=$2 san=$3 days=$4 first=${3%%,*}
  new_key "$prefix.key"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" \
    >"$prefix.ext"
  openssl req -new -key "$prefix.key" -subj "/CN=${first#*:}" -out "$prefix.csr" 2>/dev/null
  openssl x509 -req -in "$prefix.csr" -CA "$ca.pem" -CAkey "$ca.key" -set_serial "0x$(openssl rand -hex 12)" \
    -days "$days" -extfile "$prefix.ext" -out "$prefix.pem" 2>/dev/null
  rm -f "$prefix.csr" "$prefix.ext"
}

self() {  # prefix san
  local first=${2%%,*}
  new_key "$1.key"
  openssl req -x509 -new -key "$1.key" -out "$1.pem" -days 30 -subj "/CN=${first#*:}" \
    -addext "subjectAltName=$2" 2>/dev/null
}

case ${1:-} in
  authority) authority "$2" "$3" ;;
  issue) issue "$2" "$3" "$4" "$5" ;;
  self) self "$2" "$3" ;;
  test-set)
    mkdir -p "$2"
    authority "$2/ca" "Tolvane Test Authority"
    issue "$2/good" "$2/ca" "IP:127.0.0.1,DNS:localhost" 30
    issue "$2/expired" "$2/ca" "IP:127.0.0.1,DNS:localhost" -1
    issue "$2/other" "$2/ca" "DNS:other.example" 30
    self "$2/self" "IP:127.0.0.1"
    ;;
  *) sed -n '2,14p' "$0" >&2; exit 2 ;;
esac
