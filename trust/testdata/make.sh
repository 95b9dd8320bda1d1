#!/bin/sh
# Remakes the certificate and timestamp fixtures of the trust tests with the
# openssl CLI. Every certificate has fixed dates (openssl ca -startdate and
# -enddate), so the tests do not depend on the clock. Run from this folder:
#   sh make.sh
# Outputs (all committed):
#   ca/    a code-signing CA: root, intermediate and leaves carrying the
#          private 1.3.6.1.4.1.57264.1 extensions
#   keys/  public keys of transparency logs (openssl genpkey, pkey -pubout)
#   tsa/   a timestamping authority: root, intermediates, leaves, and
#          RFC 3161 answers over data.txt made by `openssl ts -reply`
#          (*.tsr) or, where openssl ts refuses the signer, tokens made by
#          `openssl cms -sign` over the TSTInfo of a good answer (*.tst)
set -eu
cd "$(dirname "$0")"
rm -rf ca keys tsa work
mkdir -p ca keys tsa work
W=work

hexcolon() { printf '%s' "$1" | od -v -An -tx1 | tr -s ' \n' ':' | sed 's/^://; s/:$//'; }

cat > $W/ext.cnf <<CNF
[ca_root]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ca_intermediate]
basicConstraints = critical,CA:true,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
# Allows e-mail names under example.org only.
[ca_intermediate_nc]
basicConstraints = critical,CA:true,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
nameConstraints = critical,permitted;email:example.org
[leaf_policy]
basicConstraints = critical,CA:false
extendedKeyUsage = codeSigning
subjectAltName = email:signer@example.dev
certificatePolicies = critical,1.2.3.4.5
[tsa_intermediate_ts]
basicConstraints = critical,CA:true,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
extendedKeyUsage = timeStamping
[tsa_intermediate_cs]
basicConstraints = critical,CA:true,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
extendedKeyUsage = codeSigning
# The leaf of keyless signing: e-mail SAN, code signing, every extension of
# the private arc; .1.1 (raw) comes before .1.8 (DER), which wins.
[leaf_email]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectAltName = critical,email:signer@example.dev
1.3.6.1.4.1.57264.1.1 = DER:$(hexcolon https://raw-issuer.example.dev)
1.3.6.1.4.1.57264.1.2 = DER:$(hexcolon push)
1.3.6.1.4.1.57264.1.3 = DER:$(hexcolon 0123456789abcdef0123456789abcdef01234567)
1.3.6.1.4.1.57264.1.4 = DER:$(hexcolon release)
1.3.6.1.4.1.57264.1.5 = DER:$(hexcolon example/project)
1.3.6.1.4.1.57264.1.6 = DER:$(hexcolon refs/heads/main)
1.3.6.1.4.1.57264.1.8 = ASN1:UTF8String:https://issuer.example.dev
1.3.6.1.4.1.57264.1.9 = ASN1:UTF8String:https://ci.example.dev/build.yml@refs/heads/main
1.3.6.1.4.1.57264.1.10 = ASN1:UTF8String:aaaa1111
1.3.6.1.4.1.57264.1.11 = ASN1:UTF8String:hosted
1.3.6.1.4.1.57264.1.12 = ASN1:UTF8String:https://git.example.dev/example/project
1.3.6.1.4.1.57264.1.13 = ASN1:UTF8String:bbbb2222
1.3.6.1.4.1.57264.1.14 = ASN1:UTF8String:refs/heads/main
1.3.6.1.4.1.57264.1.15 = ASN1:UTF8String:12345
1.3.6.1.4.1.57264.1.16 = ASN1:UTF8String:https://git.example.dev/example
1.3.6.1.4.1.57264.1.17 = ASN1:UTF8String:678
1.3.6.1.4.1.57264.1.18 = ASN1:IA5String:https://ci.example.dev/config.yml
1.3.6.1.4.1.57264.1.19 = ASN1:PRINTABLESTRING:cccc3333
1.3.6.1.4.1.57264.1.20 = ASN1:UTF8String:push
1.3.6.1.4.1.57264.1.21 = ASN1:UTF8String:https://ci.example.dev/runs/9
1.3.6.1.4.1.57264.1.22 = ASN1:UTF8String:public
# URI and e-mail: the URI is the identity. .1.8 before .1.1: .1.1 wins.
[leaf_uri]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectAltName = email:other@example.dev,URI:https://ci.example.dev/build.yml@refs/heads/main
1.3.6.1.4.1.57264.1.8 = ASN1:UTF8String:https://der-issuer.example.dev
1.3.6.1.4.1.57264.1.1 = DER:$(hexcolon https://raw-issuer.example.dev)
[leaf_othername]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectAltName = critical,otherName:1.3.6.1.4.1.57264.1.7;UTF8:user!example.dev
1.3.6.1.4.1.57264.1.8 = ASN1:UTF8String:https://issuer.example.dev
[leaf_dns]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectAltName = DNS:signer.example.dev
# .1.8 holding the text itself instead of a DER string.
[leaf_raw_v2]
basicConstraints = critical,CA:false
extendedKeyUsage = codeSigning
subjectAltName = email:signer@example.dev
1.3.6.1.4.1.57264.1.8 = DER:$(hexcolon https://issuer.example.dev)
# .1.8 holding a DER string and one byte more.
[leaf_trailing_v2]
basicConstraints = critical,CA:false
extendedKeyUsage = codeSigning
subjectAltName = email:signer@example.dev
1.3.6.1.4.1.57264.1.8 = DER:0C:03:61:62:63:00
[leaf_server_eku]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = email:signer@example.dev
[leaf_no_eku]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
subjectAltName = email:signer@example.dev
[leaf_unknown_critical]
basicConstraints = critical,CA:false
extendedKeyUsage = codeSigning
subjectAltName = email:signer@example.dev
1.3.6.1.4.1.99999.1 = critical,ASN1:NULL
[tsa_leaf]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
[tsa_leaf_noncritical]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = timeStamping
[tsa_leaf_two_eku]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping,codeSigning
CNF

# openssl ca bookkeeping for one issuing key.
newdb() {
  mkdir -p $W/$1/new
  : > $W/$1/index.txt
  echo 1000 > $W/$1/serial
  cat > $W/$1/ca.cnf <<CNF
[ca]
default_ca = this
[this]
dir = $W/$1
database = $W/$1/index.txt
new_certs_dir = $W/$1/new
serial = $W/$1/serial
default_md = sha256
policy = any
unique_subject = no
email_in_dn = no
copy_extensions = none
[any]
commonName = supplied
organizationName = optional
CNF
}

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

# sign ISSUER(dir name) ISSUER_CERT ISSUER_KEY SUBJECT EXT OUT_CERT KEY [start end]
sign() {
  _db=$1 _icert=$2 _ikey=$3 _subj=$4 _ext=$5 _out=$6 _key=$7
  _start=${8:-20200101000000Z} _end=${9:-20991231235959Z}
  openssl req -new -key "$_key" -subj "$_subj" -out $W/req.csr
  if [ "$_icert" = self ]; then
    openssl ca -batch -notext -config $W/$_db/ca.cnf -selfsign -keyfile "$_ikey" \
      -in $W/req.csr -out "$_out" -extfile $W/ext.cnf -extensions "$_ext" \
      -startdate "$_start" -enddate "$_end" 2>/dev/null
  else
    openssl ca -batch -notext -config $W/$_db/ca.cnf -cert "$_icert" -keyfile "$_ikey" \
      -in $W/req.csr -out "$_out" -extfile $W/ext.cnf -extensions "$_ext" \
      -startdate "$_start" -enddate "$_end" 2>/dev/null
  fi
  [ -s "$_out" ] || { echo "make.sh: could not make $_out" >&2; exit 1; }
}

# --- code-signing CA -------------------------------------------------------
newdb caroot; newdb caint
key $W/ca-root.key; key $W/ca-int.key; key $W/leaf.key
sign caroot self $W/ca-root.key "/O=Varnel Test/CN=varnel-test-root" ca_root ca/root.pem $W/ca-root.key
sign caroot ca/root.pem $W/ca-root.key "/O=Varnel Test/CN=varnel-test-intermediate" ca_intermediate ca/intermediate.pem $W/ca-int.key
for leaf in leaf_email leaf_uri leaf_othername leaf_dns leaf_raw_v2 leaf_trailing_v2 \
            leaf_server_eku leaf_no_eku leaf_unknown_critical leaf_policy; do
  sign caint ca/intermediate.pem $W/ca-int.key "/CN=$leaf" $leaf "ca/$(echo $leaf | tr _ -).pem" \
    $W/leaf.key 20250101000000Z 20991231235959Z
done
# Valid only during 2021.
sign caint ca/intermediate.pem $W/ca-int.key "/CN=leaf_expired" leaf_email ca/leaf-expired.pem \
  $W/leaf.key 20210101000000Z 20211231235959Z
# An intermediate whose name constraints the e-mail leaf breaks.
newdb canc; key $W/ca-nc.key
sign caroot ca/root.pem $W/ca-root.key "/O=Varnel Test/CN=varnel-test-constrained" ca_intermediate_nc ca/intermediate-constrained.pem $W/ca-nc.key
sign canc ca/intermediate-constrained.pem $W/ca-nc.key "/CN=leaf_constrained" leaf_email ca/leaf-constrained.pem \
  $W/leaf.key 20250101000000Z 20991231235959Z
# A second, unrelated root.
newdb other; key $W/other.key
sign other self $W/other.key "/O=Other/CN=other-root" ca_root ca/other-root.pem $W/other.key

# --- timestamping authority ------------------------------------------------
newdb tsaroot; newdb tsaint; newdb tsaintcs
key $W/tsa-root.key; key $W/tsa-int.key; key $W/tsa-int-cs.key; key $W/tsa.key
sign tsaroot self $W/tsa-root.key "/O=Varnel Test/CN=varnel-test-tsa-root" ca_root tsa/root.pem $W/tsa-root.key
sign tsaroot tsa/root.pem $W/tsa-root.key "/CN=varnel-test-tsa-intermediate" tsa_intermediate_ts tsa/intermediate.pem $W/tsa-int.key
sign tsaroot tsa/root.pem $W/tsa-root.key "/CN=varnel-test-tsa-intermediate-cs" tsa_intermediate_cs tsa/intermediate-cs.pem $W/tsa-int-cs.key
sign tsaint tsa/intermediate.pem $W/tsa-int.key "/CN=varnel-test-tsa" tsa_leaf tsa/leaf.pem $W/tsa.key
sign tsaint tsa/intermediate.pem $W/tsa-int.key "/CN=varnel-test-tsa" tsa_leaf_noncritical tsa/leaf-noncritical.pem $W/tsa.key
sign tsaint tsa/intermediate.pem $W/tsa-int.key "/CN=varnel-test-tsa" tsa_leaf_two_eku tsa/leaf-two-eku.pem $W/tsa.key
sign tsaintcs tsa/intermediate-cs.pem $W/tsa-int-cs.key "/CN=varnel-test-tsa" tsa_leaf tsa/leaf-under-cs.pem $W/tsa.key

printf 'a signature to be time-stamped\n' > tsa/data.txt

cat > $W/tsa.cnf <<CNF
[tsa]
default_tsa = this
[this]
serial = $W/tsa-serial
crypto_device = builtin
signer_digest = sha256
default_policy = 1.3.6.1.4.1.57264.2.1
digests = sha256, sha384, sha512, sha3-256
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CNF
echo 01 > $W/tsa-serial

reply() { # QUERY SIGNER CHAIN OUT
  openssl ts -reply -config $W/tsa.cnf -queryfile "$1" -signer "$2" -inkey $W/tsa.key \
    -chain "$3" -out "$4" 2>/dev/null
}
# With the certificates embedded and a nonce; without certificates and nonce.
openssl ts -query -data tsa/data.txt -sha256 -cert -out $W/q-cert.tsq
openssl ts -query -data tsa/data.txt -sha384 -no_nonce -out $W/q-nocert.tsq
reply $W/q-cert.tsq tsa/leaf.pem tsa/intermediate.pem tsa/good.tsr
reply $W/q-nocert.tsq tsa/leaf.pem tsa/intermediate.pem tsa/good-nocerts.tsr
# Over a SHA3-256 digest, which the checks cannot compute.
openssl ts -query -data tsa/data.txt -sha3-256 -cert -out $W/q-sha3.tsq
reply $W/q-sha3.tsq tsa/leaf.pem tsa/intermediate.pem tsa/sha3.tsr
# The same authority key under an intermediate without time stamping.
reply $W/q-cert.tsq tsa/leaf-under-cs.pem tsa/intermediate-cs.pem tsa/under-cs.tsr
# The nonce of good.tsr, for the tests.
openssl ts -reply -in tsa/good.tsr -text 2>/dev/null | sed -n 's/^Nonce: 0x\(.*\)$/\1/p' > tsa/good.nonce

# openssl ts refuses to sign with these leaves, so their tokens are made
# with openssl cms over the TSTInfo of good.tsr.
openssl ts -reply -in tsa/good.tsr -token_out -out $W/good.tst 2>/dev/null
openssl cms -verify -noverify -inform DER -in $W/good.tst -out $W/tstinfo.der 2>/dev/null
cms_token() { # SIGNER OUT [extra cms flags]
  _s=$1 _o=$2; shift 2
  openssl cms -sign -binary -nodetach -md sha256 -econtent_type id-smime-ct-TSTInfo \
    -in $W/tstinfo.der -signer "$_s" -inkey $W/tsa.key -outform DER -out "$_o" "$@"
}
cms_token tsa/leaf-noncritical.pem tsa/noncritical.tst
cms_token tsa/leaf-two-eku.pem tsa/two-eku.tst
# Signed by the good leaf but carrying only the intermediate.
cms_token tsa/leaf.pem tsa/ca-only.tst -nocerts -certfile tsa/intermediate.pem

# --- log keys ----------------------------------------------------------------
pub() { openssl pkey -in "$1" -pubout -out "$2"; }
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $W/k.pem && pub $W/k.pem keys/ec-p256.pem
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out $W/k.pem && pub $W/k.pem keys/ec-p384.pem
openssl genpkey -algorithm ED25519 -out $W/k.pem && pub $W/k.pem keys/ed25519.pem
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out $W/k.pem 2>/dev/null && pub $W/k.pem keys/rsa-2048.pem
openssl rsa -in $W/k.pem -RSAPublicKey_out -outform DER -out keys/rsa-2048.pkcs1.der 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out $W/k.pem 2>/dev/null && pub $W/k.pem keys/rsa-1024.pem

rm -rf $W
