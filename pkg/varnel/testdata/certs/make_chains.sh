#!/bin/sh
# Makes the signer-chain fixtures with the openssl CLI (openssl ca, so that
# validity windows can be set exactly). Run from this folder: sh make_chains.sh
# Outputs:
#   root.pem, inter.pem       a root and an intermediate (code signing) under it
#   leaf.pem                  valid 2025-01-01 00:00 to 00:10 only; e-mail and URI
#                             SANs, code signing, the CA's six 57264.1.x
#                             extensions as raw bytes
#   leaf-noeku.pem            as leaf.pem but for server authentication only
#   leaf-critsan.pem          empty subject, critical e-mail SAN
#   other-root.pem, other-leaf.pem  a second root and a leaf under it
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }

cat > "$work/ca.cnf" <<CNF
[ca]
default_ca = ca_default
[ca_default]
dir = $work
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
default_md = sha256
policy = policy_any
unique_subject = no
copy_extensions = none
email_in_dn = no
[policy_any]
commonName = optional
organizationName = optional
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[root_ext]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[inter_ext]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf_ext]
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectAltName = email:signer@example.dev, URI:https://github.com/org/repo/.github/workflows/release.yml@refs/heads/main
authorityKeyIdentifier = keyid
1.3.6.1.4.1.57264.1.1 = DER:$(hex https://token.actions.example)
1.3.6.1.4.1.57264.1.2 = DER:$(hex push)
1.3.6.1.4.1.57264.1.3 = DER:$(hex 0123456789abcdef)
1.3.6.1.4.1.57264.1.4 = DER:$(hex release)
1.3.6.1.4.1.57264.1.5 = DER:$(hex org/repo)
1.3.6.1.4.1.57264.1.6 = DER:$(hex refs/heads/main)
[noeku_ext]
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = email:signer@example.dev
authorityKeyIdentifier = keyid
[critsan_ext]
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectAltName = critical, email:nobody@example.dev
authorityKeyIdentifier = keyid
CNF

newca() {  # name subject
  : > "$work/index.txt"; echo 1000 > "$work/serial"
  openssl ecparam -name prime256v1 -genkey -noout -out "$work/$1.key"
}
sign() {  # key-of-csr csr-subject issuer-cert issuer-key extensions out start end
  openssl req -new -config "$work/ca.cnf" -key "$work/$1.key" -subj "$2" -out "$work/$1.csr"
  : > "$work/index.txt"
  openssl ca -batch -config "$work/ca.cnf" -notext -cert "$3" -keyfile "$work/$4.key" \
    -extfile "$work/ca.cnf" -extensions "$5" -in "$work/$1.csr" -out "$6" \
    -startdate "$7" -enddate "$8" 2>/dev/null
}
selfsign() {  # name subject out
  newca "$1"
  openssl req -new -config "$work/ca.cnf" -key "$work/$1.key" -subj "$2" -out "$work/$1.csr"
  openssl ca -batch -selfsign -config "$work/ca.cnf" -notext -keyfile "$work/$1.key" \
    -extfile "$work/ca.cnf" -extensions root_ext -in "$work/$1.csr" -out "$3" \
    -startdate 20240101000000Z -enddate 21240101000000Z 2>/dev/null
}

selfsign root "/CN=varnel test root" root.pem
newca inter
sign inter "/CN=varnel test intermediate" root.pem root inter_ext inter.pem 20240101000000Z 21240101000000Z
for k in leaf noeku critsan other other-leaf; do
  openssl ecparam -name prime256v1 -genkey -noout -out "$work/$k.key"
done
sign leaf "/CN=signer" inter.pem inter leaf_ext leaf.pem 20250101000000Z 20250101001000Z
sign noeku "/CN=server" inter.pem inter noeku_ext leaf-noeku.pem 20250101000000Z 21250101000000Z
sign critsan "/" inter.pem inter critsan_ext leaf-critsan.pem 20250101000000Z 21250101000000Z
selfsign other "/CN=other root" other-root.pem
sign other-leaf "/CN=signer" other-root.pem other leaf_ext other-leaf.pem 20250101000000Z 21250101000000Z
