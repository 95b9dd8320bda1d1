#!/bin/sh
# Makes the fixtures of pgp_test.cc with gpg 2.2 (--batch) and rnp 0.16.
# Run from this folder; the keyrings live in a temporary home only.
set -eu
tmp=$(mktemp -d)
trap 'gpgconf --homedir "$tmp/gpg" --kill all 2>/dev/null || true; rm -rf "$tmp"' EXIT
mkdir -m 700 "$tmp/gpg"
g() { gpg --homedir "$tmp/gpg" --batch --yes --pinentry-mode loopback --passphrase '' "$@"; }
fpr() { g --with-colons --list-keys "$1" | awk -F: '/^fpr/ {print $10; exit}'; }
printf 'the artifact\n' > message.txt

# RSA primary with an ElGamal encryption subkey; the address partly in
# capitals, a second user ID without an address.
g --quick-gen-key 'Alice Example (release) <Alice.Example@Example.ORG>' rsa2048 sign never
g --quick-add-key "$(fpr Alice)" elg2048 encr never
g --quick-add-uid "$(fpr Alice)" 'Alice without address'
g --armor --export Alice > rsa.asc
g --export Alice > rsa.gpg
g --armor --local-user Alice --detach-sign --output message.rsa.asc message.txt
g --local-user Alice --detach-sign --output message.rsa.sig message.txt
# Its private key: every entity has a decryption subkey, so it is refused.
g --armor --export-secret-keys Alice > rsa_secret.asc
fpr Alice | tr A-F a-f > rsa.fingerprint

# Ed25519 primary with a Curve25519 subkey; and a NIST P-256 ECDSA key.
g --quick-gen-key 'Bob <bob@example.org>' ed25519 sign never
g --quick-add-key "$(fpr Bob)" cv25519 encr never
g --armor --export Bob > ed25519.asc
g --armor --local-user Bob --detach-sign --output message.ed25519.asc message.txt
g --quick-gen-key 'Carol <carol@example.org>' nistp256 sign never
g --armor --export Carol > ecdsa.asc
g --local-user Carol --detach-sign --output message.ecdsa.sig message.txt
# A private key without a decryption subkey is read for its public parts.
g --armor --export-secret-keys Carol > ecdsa_secret.asc
cat rsa.asc ed25519.asc > two_blocks.asc

# A key that expired in 2020, with a signature made while it was valid.
g --faked-system-time 20200101T000000 --quick-gen-key 'Expired <expired@example.org>' ed25519 sign 1d
g --armor --export Expired > expired.asc
g --faked-system-time 20200101T120000 --armor --local-user Expired --detach-sign \
  --output message.expired.asc message.txt

# A key revoked after signing (gpg's own revocation certificate imported).
g --quick-gen-key 'Revoked <revoked@example.org>' ed25519 sign never
g --armor --local-user Revoked --detach-sign --output message.revoked.asc message.txt
sed 's/^:-----/-----/' "$tmp/gpg/openpgp-revocs.d/$(fpr Revoked).rev" > "$tmp/revoke.asc"
g --import "$tmp/revoke.asc"
g --armor --export Revoked > revoked.asc

# rnp: its own key and binary detached signature.
mkdir -m 700 "$tmp/rnp"
rnpkeys --homedir "$tmp/rnp" --generate-key --userid 'Dave <dave@example.org>' --password '' >/dev/null
rnpkeys --homedir "$tmp/rnp" --export-key dave@example.org > rnp.asc
rnp --homedir "$tmp/rnp" --password "" --overwrite --sign --detach --output message.rnp.sig message.txt

# Checks with the tools themselves.
g --verify message.rsa.asc message.txt
g --verify message.ed25519.asc message.txt
g --import rnp.asc
g --verify message.rnp.sig message.txt
