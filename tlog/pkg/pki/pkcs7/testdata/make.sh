#!/bin/sh
# Makes the PKCS#7 fixtures with the openssl CLI. Run from this folder.
set -e
days="-days 36500"
# A CA, a leaf it issued (subject e-mail in capitals, one SAN e-mail), and
# an unrelated self-signed certificate.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key \
  -subj "/CN=Test CA" $days -out ca.pem 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key \
  -subj "/CN=Signer/emailAddress=Signer@Example.COM" -out leaf.csr 2>/dev/null
printf 'subjectAltName=email:San.User@Example.com,DNS:signer.example.com\n' > leaf.ext
openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial $days \
  -extfile leaf.ext -out leaf.pem 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -subj "/CN=Other" $days \
  -out other.pem 2>/dev/null
rm -f leaf.csr leaf.ext ca.srl
printf 'the signed content\n' > message.txt

# Key documents: certificate sets without signers.
openssl crl2pkcs7 -nocrl -certfile leaf.pem -certfile ca.pem -out leaf.p7b
openssl crl2pkcs7 -nocrl -certfile ca.pem -out ca.p7b
openssl crl2pkcs7 -nocrl -certfile other.pem -outform DER -out other.p7b.der
openssl crl2pkcs7 -nocrl -out empty.p7b

# Signatures: both tools, attached and detached, PEM and DER; -binary signs
# the bytes as they are (no MIME line-end translation).
openssl smime -sign -binary -in message.txt -signer leaf.pem -inkey leaf.key -outform PEM \
  -nodetach -out smime_attached.pem
openssl smime -sign -binary -in message.txt -signer leaf.pem -inkey leaf.key -outform DER \
  -out smime_detached.der
openssl cms -sign -binary -in message.txt -signer leaf.pem -inkey leaf.key -outform DER \
  -nodetach -out cms_attached.der
openssl cms -sign -binary -in message.txt -signer leaf.pem -inkey leaf.key -outform PEM \
  -out cms_detached.pem
# The same signature as smime_detached.der, in PEM.
openssl pkcs7 -inform DER -in smime_detached.der -outform PEM -out smime_detached.pem
# Made by the unrelated certificate.
openssl cms -sign -binary -in message.txt -signer other.pem -inkey other.key -outform DER \
  -out other_detached.der
rm -f ca.key leaf.key other.key
# unknown_digest.pem (kept, not remade here): cms_detached.pem with the
# base64 "ZQMEAgEw" of its digest algorithm OID replaced by "PKCS7gEw", an
# input found by fuzzing.
