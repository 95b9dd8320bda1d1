#!/bin/sh
# Makes the certificate and key fixtures with the openssl CLI. Run from this
# directory. Private keys are thrown away; only certificates and public keys
# are kept.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cert() {  # name, subjectAltName value
  openssl ecparam -name prime256v1 -genkey -noout -out "$tmp/$1.key"
  openssl req -new -x509 -key "$tmp/$1.key" -subj "/CN=$1" -days 3650 \
    -addext "subjectAltName=$2" -out "$1.pem"
}

cert san_all 'DNS:example.com,DNS:www.example.com,email:alice@example.com,IP:192.0.2.1,IP:2001:db8:0:0:1:0:0:1,URI:https://example.com/ci,otherName:1.3.6.1.4.1.57264.1.7;UTF8:alice'
cert san_two_othernames 'DNS:example.com,otherName:1.3.6.1.4.1.57264.1.7;UTF8:alice,otherName:1.3.6.1.4.1.57264.1.7;UTF8:bob'
cert san_wrong_oid 'DNS:example.com,otherName:1.2.3.4;UTF8:alice'
cert san_dns_only 'DNS:example.com'
openssl x509 -in san_all.pem -noout -ext subjectKeyIdentifier | tail -1 | tr -d ' :\n' \
  | tr 'A-F' 'a-f' > san_all.skid

openssl genrsa -traditional -out "$tmp/rsa.key" 3072
openssl rsa -in "$tmp/rsa.key" -pubout -out rsa3072.pub.pem
openssl rsa -in "$tmp/rsa.key" -RSAPublicKey_out -out rsa3072.pkcs1.pub.pem
openssl ecparam -name prime256v1 -genkey -noout -out "$tmp/ec.key"
openssl ec -in "$tmp/ec.key" -pubout -out ec_p256.pub.pem
openssl ecparam -name secp384r1 -genkey -noout -out "$tmp/ec384.key"
openssl ec -in "$tmp/ec384.key" -pubout -out ec_p384.pub.pem
openssl ecparam -name secp224r1 -genkey -noout -out "$tmp/ec224.key"
openssl ec -in "$tmp/ec224.key" -pubout -out ec_p224.pub.pem
openssl ecparam -name secp256k1 -genkey -noout -out "$tmp/k1.key"
openssl ec -in "$tmp/k1.key" -pubout -out ec_secp256k1.pub.pem
openssl ecparam -name secp521r1 -genkey -noout -out "$tmp/ec521.key"
openssl ec -in "$tmp/ec521.key" -pubout -out ec_p521.pub.pem
openssl ec -in "$tmp/ec.key" -pubout -conv_form compressed -out ec_p256_compressed.pub.pem
openssl ec -in "$tmp/ec.key" -pubout -param_enc explicit -out ec_p256_explicit.pub.pem
openssl genpkey -algorithm ed25519 -out "$tmp/ed.key"
openssl pkey -in "$tmp/ed.key" -pubout -out ed25519.pub.pem
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$tmp/noend.key" \
  -subj /CN=no-end -days 2912000 -out no_end.pem
openssl genrsa -out "$tmp/rsa8192.key" 8192
openssl rsa -in "$tmp/rsa8192.key" -pubout -out rsa8192.pub.pem
