#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets (see README). Run from anywhere;
# it rewrites only the seeds it makes and leaves regression inputs alone.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cd "$here"

# json: the protobuf JSON fixtures plus small documents for escapes, numbers,
# nesting and repeated members.
mkdir -p json
for f in bundle_dsse bundle_message_signature trusted_root signing_config; do
  cp "$root/trust/protos/testdata/$f.json" "json/$f.json"
done
printf '%s' '{"a":"\u00e9\ud83d\ude00\n\t\"\\\/","b":[1,-0,1.5e-3,1E400,18446744073709551616],"c":{"d":null,"e":true,"f":false}}' >json/escapes_numbers.json
printf '%s' '{"k":1,"K":2,"k":3}' >json/repeated_members.json
printf '%s' '[[[[[[[[[[{"x":[]}]]]]]]]]]]' >json/nested.json
printf '%s' ' "<b>&amp;</b>\u2028" ' >json/html_string.json

# encoding: first byte picks the codec (0 standard padded, 1 URL-safe padded,
# 2 standard unpadded, 3 URL-safe unpadded, 4 hex), the rest is the text.
mkdir -p encoding
for n in 1 2 3 32 65; do
  openssl rand "$n" >"/tmp/seed.$$"
  { printf '\x00'; base64 -w0 <"/tmp/seed.$$"; } >"encoding/b64_std_$n"
  { printf '\x01'; base64 -w0 <"/tmp/seed.$$" | tr '+/' '-_'; } >"encoding/b64_url_$n"
  { printf '\x02'; base64 -w0 <"/tmp/seed.$$" | tr -d '='; } >"encoding/b64_std_raw_$n"
  { printf '\x03'; base64 -w0 <"/tmp/seed.$$" | tr '+/' '-_' | tr -d '='; } >"encoding/b64_url_raw_$n"
  { printf '\x04'; od -An -tx1 -v <"/tmp/seed.$$" | tr -d ' \n'; } >"encoding/hex_$n"
done
rm -f "/tmp/seed.$$"

# protojson_*: the protobuf JSON fixtures of trust/protos/testdata.
mkdir -p protojson_bundle protojson_trusted_root protojson_signing_config
cp "$root/trust/protos/testdata/bundle_dsse.json" protojson_bundle/
cp "$root/trust/protos/testdata/bundle_message_signature.json" protojson_bundle/
cp "$root/trust/protos/testdata/trusted_root.json" protojson_trusted_root/
cp "$root/trust/protos/testdata/signing_config.json" protojson_signing_config/

# pem, certificate, certificate_der, public_key: keys and certificates made
# by openssl in a temporary folder.
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
  -keyout "$tmp/ca.key" -subj "/O=fuzz/CN=fuzz root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
  -out "$tmp/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes -keyout "$tmp/leaf.key" \
  -subj "/O=fuzz" -out "$tmp/leaf.csr" 2>/dev/null
printf '%s\n' \
  "subjectAltName=critical,email:signer@example.dev,DNS:signer.example.dev,URI:https://ci.example.dev/workflow@refs/heads/main,IP:127.0.0.1,IP:::1,otherName:1.3.6.1.4.1.57264.1.7;UTF8:signer!example.dev" \
  "extendedKeyUsage=codeSigning" "keyUsage=critical,digitalSignature" \
  "1.3.6.1.4.1.57264.1.8=ASN1:UTF8String:https://issuer.example.dev" >"$tmp/leaf.ext"
openssl x509 -req -in "$tmp/leaf.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -days 1 \
  -extfile "$tmp/leaf.ext" -out "$tmp/leaf.pem" 2>/dev/null
openssl req -x509 -newkey ed25519 -nodes -days 1 -keyout "$tmp/ed.key" -subj "/CN=ed25519" \
  -out "$tmp/ed.pem" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -keyout "$tmp/rsa.key" -subj "/CN=rsa" \
  -out "$tmp/rsa.pem" 2>/dev/null

mkdir -p pem certificate certificate_der public_key
cat "$tmp/leaf.pem" "$tmp/ca.pem" >certificate/chain.pem
cp "$tmp/ed.pem" certificate/ed25519.pem
cp "$tmp/rsa.pem" certificate/rsa.pem
for c in ca leaf ed rsa; do openssl x509 -in "$tmp/$c.pem" -outform DER -out "certificate_der/$c.der"; done
{ echo "text before the block"; cat "$tmp/leaf.pem"; } | sed 's/$/\r/' >pem/crlf_with_preamble.pem
openssl pkey -in "$tmp/leaf.key" -traditional -aes128 -passout pass:fuzz -out pem/headers.pem
cat "$tmp/ca.pem" "$tmp/ed.pem" >pem/two_blocks.pem
for k in ca leaf ed rsa; do
  openssl pkey -in "$tmp/$k.key" -pubout -out "public_key/$k.pem"
  openssl pkey -in "$tmp/$k.key" -pubout -outform DER -out "public_key/$k.der"
done
openssl rsa -in "$tmp/rsa.key" -RSAPublicKey_out -out public_key/rsa_pkcs1.pem 2>/dev/null
openssl rsa -in "$tmp/rsa.key" -RSAPublicKey_out -outform DER -out public_key/rsa_pkcs1.der 2>/dev/null
openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:P-224 2>/dev/null |
  openssl pkey -pubout -out public_key/p224.pem
openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:P-521 2>/dev/null |
  openssl pkey -pubout -out public_key/p521.pem

# secret_envelope: envelopes under the password "fuzz" (the one the target
# uses), scrypt N 32768, written by python3 with OpenSSL's scrypt and
# libsodium's secretbox, plus one that names unsupported parameters.
mkdir -p secret_envelope
/usr/bin/python3 - <<'PY'
import base64, hashlib, json, os
import nacl.secret
def envelope(plaintext, n):
    salt, nonce = os.urandom(32), os.urandom(24)
    key = hashlib.scrypt(b"fuzz", salt=salt, n=n, r=8, p=1, maxmem=256 << 20, dklen=32)
    sealed = nacl.secret.SecretBox(key).encrypt(plaintext, nonce).ciphertext
    b64 = lambda b: base64.b64encode(b).decode()
    return json.dumps({"kdf": {"name": "scrypt", "params": {"N": n, "r": 8, "p": 1}, "salt": b64(salt)},
                       "cipher": {"name": "nacl/secretbox", "nonce": b64(nonce)},
                       "ciphertext": b64(sealed)}, separators=(",", ":"))
open("secret_envelope/valid.json", "w").write(envelope(b"private key bytes", 32768))
open("secret_envelope/unsupported_cost.json", "w").write(
    envelope(b"x", 32768).replace('"N":32768', '"N":1073741824'))
PY

# proposed_entry, log_models, checkpoint: entries, log answers and signed
# checkpoints made with openssl keys and signatures (the P-384 leaf key signs
# the artifact, the P-256 root key plays the log).
b64() { base64 -w0; }
hex() { od -An -tx1 -v | tr -d ' \n'; }
printf 'artifact to sign\n' >"$tmp/artifact"
art_sha=$(openssl dgst -sha256 -r "$tmp/artifact" | cut -d' ' -f1)
art_sig=$(openssl dgst -sha256 -sign "$tmp/leaf.key" "$tmp/artifact" | b64)
leaf_pub=$(openssl pkey -in "$tmp/leaf.key" -pubout | b64)
leaf_cert=$(b64 <"$tmp/leaf.pem")
log_id=$(openssl pkey -in "$tmp/ca.key" -pubout -outform DER | openssl dgst -sha256 -r | cut -d' ' -f1)
payload=$(printf '{"_type":"https://in-toto.io/Statement/v1","subject":[{"name":"artifact","digest":{"sha256":"%s"}}]}' "$art_sha")
payload_b64=$(printf '%s' "$payload" | b64)
payload_sha=$(printf '%s' "$payload" | openssl dgst -sha256 -r | cut -d' ' -f1)
pae=$(printf 'DSSEv1 28 application/vnd.in-toto+json %d %s' "${#payload}" "$payload")
dsse_sig=$(printf '%s' "$pae" | openssl dgst -sha256 -sign "$tmp/leaf.key" | b64)
envelope=$(printf '{"payload":"%s","payloadType":"application/vnd.in-toto+json","signatures":[{"sig":"%s"}]}' "$payload_b64" "$dsse_sig")
env_json=$(printf '%s' "$envelope" | sed 's/\\/\\\\/g; s/"/\\"/g')
env_sha=$(printf '%s' "$envelope" | openssl dgst -sha256 -r | cut -d' ' -f1)

hashed=$(printf '{"apiVersion":"0.0.1","kind":"hashedpeltod","spec":{"data":{"hash":{"algorithm":"sha256","value":"%s"}},"signature":{"content":"%s","publicKey":{"content":"%s"}}}}' "$art_sha" "$art_sig" "$leaf_cert")
peltod=$(printf '{"apiVersion":"0.0.1","kind":"peltod","spec":{"data":{"hash":{"algorithm":"sha256","value":"%s"}},"signature":{"content":"%s","format":"x509","publicKey":{"content":"%s"}}}}' "$art_sha" "$art_sig" "$leaf_pub")
dsse=$(printf '{"apiVersion":"0.0.1","kind":"dsse","spec":{"envelopeHash":{"algorithm":"sha256","value":"%s"},"payloadHash":{"algorithm":"sha256","value":"%s"},"signatures":[{"signature":"%s","verifier":"%s"}]}}' "$env_sha" "$payload_sha" "$dsse_sig" "$leaf_cert")
dsse_proposed=$(printf '{"apiVersion":"0.0.1","kind":"dsse","spec":{"proposedContent":{"envelope":"%s","verifiers":["%s"]}}}' "$env_json" "$leaf_cert")
intoto=$(printf '{"apiVersion":"0.0.2","kind":"intoto","spec":{"content":{"envelope":{"payload":"%s","payloadType":"application/vnd.in-toto+json","signatures":[{"publicKey":"%s","sig":"%s"}]},"hash":{"algorithm":"sha256","value":"%s"},"payloadHash":{"algorithm":"sha256","value":"%s"}}}}' \
  "$(printf '%s' "$payload_b64" | b64)" "$leaf_cert" "$(printf '%s' "$dsse_sig" | b64)" "$env_sha" "$payload_sha")

mkdir -p proposed_entry log_models checkpoint
printf '%s' "$hashed" >proposed_entry/hashedpeltod.json
printf '%s' "$peltod" >proposed_entry/peltod.json
printf '%s' "$dsse" >proposed_entry/dsse.json
printf '%s' "$dsse_proposed" >proposed_entry/dsse_proposed.json
printf '%s' "$intoto" >proposed_entry/intoto.json
printf '[%s,%s]' "$hashed" "$dsse" >proposed_entry/slice.json

# The log's signed tree head over a made-up root: origin, size, root hash, a
# blank line, then "— name base64(key hash || signature)".
root_hash=$(printf 'root' | openssl dgst -sha256 -binary | b64)
note=$(printf 'pelto.example.dev - 1193050959916656506\n42\n%s\n' "$root_hash")
note_sig=$({ openssl pkey -in "$tmp/ca.key" -pubout -outform DER | openssl dgst -sha256 -binary | head -c 4
             printf '%s\n' "$note" | openssl dgst -sha256 -sign "$tmp/ca.key"; } | b64)
checkpoint=$(printf '%s\n\n\xe2\x80\x94 pelto.example.dev %s\n' "$note" "$note_sig")
printf '%s\n' "$checkpoint" >checkpoint/signed.txt
printf '%s\nextra line\n' "$note" >checkpoint/unsigned_with_extra.txt
checkpoint_json=$(printf '%s\n' "$checkpoint" | sed ':a;N;$!ba;s/\n/\\n/g')
h1=$(printf 'a' | openssl dgst -sha256 -r | cut -d' ' -f1)
h2=$(printf 'b' | openssl dgst -sha256 -r | cut -d' ' -f1)
root_hex=$(printf 'root' | openssl dgst -sha256 -r | cut -d' ' -f1)
set_sig=$(printf '%s' "$hashed" | openssl dgst -sha256 -sign "$tmp/ca.key" | b64)
proof=$(printf '{"checkpoint":"%s","hashes":["%s","%s"],"logIndex":41,"rootHash":"%s","treeSize":42}' "$checkpoint_json" "$h1" "$h2" "$root_hex")
anon=$(printf '{"body":"%s","integratedTime":1765000000,"logID":"%s","logIndex":41,"verification":{"inclusionProof":%s,"signedEntryTimestamp":"%s"}}' \
  "$(printf '%s' "$hashed" | b64)" "$log_id" "$proof" "$set_sig")
# First byte: the model the target reads (see log_models_fuzz.cc).
model() { { printf "\\x$(printf '%02x' "$1")"; printf '%s' "$2"; } >"log_models/$3"; }
model 0 "{\"$root_hex$h1\":$anon}" log_entry.json
model 1 "$anon" log_entry_anon.json
model 2 "{\"inactiveShards\":[{\"rootHash\":\"$h1\",\"signedTreeHead\":\"$checkpoint_json\",\"treeID\":\"1193050959916656505\",\"treeSize\":7}],\"rootHash\":\"$root_hex\",\"signedTreeHead\":\"$checkpoint_json\",\"treeID\":\"1193050959916656506\",\"treeSize\":42}" log_info.json
model 3 "$proof" inclusion_proof.json
model 4 "{\"hashes\":[\"$h1\",\"$h2\"],\"rootHash\":\"$root_hex\"}" consistency_proof.json
model 5 '{"code":404,"message":"entry not found"}' error.json
model 6 "{\"email\":\"signer@example.dev\",\"hash\":\"sha256:$art_sha\",\"operator\":\"and\",\"publicKey\":{\"content\":\"$leaf_pub\",\"format\":\"x509\"}}" search_index.json
model 7 "{\"entries\":[$hashed],\"entryUUIDs\":[\"$root_hex\"],\"logIndexes\":[41]}" search_log_query.json
model 8 "$(sed 's/.*"spec"://; s/}$//' <<<"$hashed")" hashedpeltod_schema.json
model 9 "$(sed 's/.*"spec"://; s/}$//' <<<"$peltod")" peltod_schema.json
model 10 "$(sed 's/.*"spec"://; s/}$//' <<<"$dsse")" dsse_schema.json
model 12 "$(sed 's/.*"spec"://; s/}$//' <<<"$intoto")" intoto_schema.json

# The targets' fixed Ed25519 key (fuzz/fixed_key.h): private key
# SHA-256("varnel fuzz key"), wrapped as PKCS#8 for openssl.
{ printf '\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20'
  printf 'varnel fuzz key' | openssl dgst -sha256 -binary; } >"$tmp/fixed.der"
openssl pkey -inform DER -in "$tmp/fixed.der" -out "$tmp/fixed.key"

# dsse: envelopes signed with the fixed key, one with a key id and URL-safe
# unpadded payload, and the P-384 leaf's envelope above.
mkdir -p dsse
dsse_type="application/vnd.in-toto+json"
printf 'DSSEv1 %d %s %d %s' "${#dsse_type}" "$dsse_type" "${#payload}" "$payload" >"$tmp/pae"
ed_sig=$(openssl pkeyutl -sign -rawin -inkey "$tmp/fixed.key" -in "$tmp/pae" | b64)
printf '{"payloadType":"%s","payload":"%s","signatures":[{"keyid":"","sig":"%s"}]}' \
  "$dsse_type" "$payload_b64" "$ed_sig" >dsse/ed25519.json
printf '{"payloadType":"%s","payload":"%s","signatures":[{"keyid":"fuzz-key","sig":"%s"},{"sig":"%s"}]}' \
  "$dsse_type" "$(printf '%s' "$payload_b64" | tr '+/' '-_' | tr -d '=')" "$ed_sig" "$dsse_sig" >dsse/two_signatures.json
printf '%s' "$envelope" >dsse/p384.json

# kms_plugin: one answer per method, as a plug-in prints them, with the
# P-384 leaf's public key and signature from above.
mkdir -p kms_plugin
pub_json=$(openssl pkey -in "$tmp/leaf.key" -pubout | sed ':a;N;$!ba;s/\n/\\n/g')
printf '{"errorMessage":"","defaultAlgorithm":{"defaultAlgorithm":"ecdsa-p384-sha384"}}' >kms_plugin/default_algorithm.json
printf '{"errorMessage":"","supportedAlgorithms":{"supportedAlgorithms":["ecdsa-p256-sha256","ecdsa-p384-sha384","ed25519","rsa-sign-pkcs1-2048-sha256"]}}' >kms_plugin/supported_algorithms.json
printf '{"errorMessage":"","createKey":{"publicKeyPEM":"%s\\n"}}' "$pub_json" >kms_plugin/create_key.json
printf '{"errorMessage":"","publicKey":{"publicKeyPEM":"%s\\n"}}' "$pub_json" >kms_plugin/public_key.json
printf '{"errorMessage":"","signMessage":{"signature":"%s"}}' "$art_sig" >kms_plugin/sign_message.json
printf '{"errorMessage":"","verifySignature":{}}' >kms_plugin/verify_signature.json
printf '{"errorMessage":"key not found: keys/\\u003ck1\\u003e"}' >kms_plugin/error.json

# oidc_token, jwks, oidc_discovery: ID tokens signed with the fixed key for
# the issuer the target plays (https://oidc.example.dev, client "varnel"),
# key sets with the fixed key and openssl's RSA and EC keys, and discovery
# documents ("$ISSUER" is the target's loopback URL).
b64url() { base64 -w0 | tr '+/' '-_' | tr -d '='; }
jwt() {  # header payload -> token signed with the fixed key
  local input
  input="$(printf '%s' "$1" | b64url).$(printf '%s' "$2" | b64url)"
  printf '%s' "$input" >"$tmp/jwt"
  printf '%s.%s' "$input" "$(openssl pkeyutl -sign -rawin -inkey "$tmp/fixed.key" -in "$tmp/jwt" | b64url)"
}
at_hash=$(printf 'access-token' | openssl dgst -sha512 -binary | head -c 32 | b64url)
mkdir -p oidc_token jwks oidc_discovery
jwt '{"alg":"EdDSA","kid":"fuzz-key","typ":"JWT"}' \
  "{\"iss\":\"https://oidc.example.dev\",\"sub\":\"1234\",\"aud\":\"varnel\",\"exp\":1893456000,\"iat\":1767225000,\"nonce\":\"n-0S6_WzA2Mj\",\"email\":\"signer@example.dev\",\"email_verified\":true,\"at_hash\":\"$at_hash\"}" >oidc_token/email.jwt
jwt '{"alg":"EdDSA","typ":"JWT"}' \
  '{"iss":"https://oidc.example.dev","sub":"repo:team/app:ref:refs/heads/main","aud":["other","varnel"],"exp":1893456000.5,"email_verified":"False"}' >oidc_token/subject_audiences.jwt
jwt '{"alg":"EdDSA","kid":"fuzz-key"}' \
  '{"iss":"https://oidc.example.dev","sub":"1234","aud":"varnel","exp":1700000000}' >oidc_token/expired.jwt

fixed_x=$(openssl pkey -in "$tmp/fixed.key" -pubout -outform DER | tail -c 32 | b64url)
rsa_n=$(openssl rsa -in "$tmp/rsa.key" -noout -modulus 2>/dev/null | cut -d= -f2 |
  /usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.stdin.read()))' | b64url)
openssl pkey -in "$tmp/ca.key" -pubout -outform DER | tail -c 64 >"$tmp/ec_point"
ec_x=$(head -c 32 "$tmp/ec_point" | b64url)
ec_y=$(tail -c 32 "$tmp/ec_point" | b64url)
printf '{"keys":[{"kty":"OKP","crv":"Ed25519","kid":"fuzz-key","alg":"EdDSA","use":"sig","x":"%s"}]}' "$fixed_x" >jwks/fixed.json
printf '{"keys":[{"kty":"RSA","kid":"r1","alg":"RS256","use":"sig","n":"%s","e":"AQAB"},{"kty":"EC","crv":"P-256","kid":"e1","alg":"ES256","x":"%s","y":"%s"},{"kty":"oct","k":"c2VjcmV0"}]}' \
  "$rsa_n" "$ec_x" "$ec_y" >jwks/rsa_ec.json
printf '{"issuer":"$ISSUER","authorization_endpoint":"$ISSUER/auth","token_endpoint":"$ISSUER/token","device_authorization_endpoint":"$ISSUER/device","jwks_uri":"$ISSUER/keys","response_types_supported":["code"],"id_token_signing_alg_values_supported":["EdDSA","ES256","RS256"]}' >oidc_discovery/full.json
printf '{"issuer":"$ISSUER/","jwks_uri":"$ISSUER/keys"}' >oidc_discovery/issuer_mismatch.json

# registry_answers: a referrers listing, a tag list, an image manifest (each
# is served as all three) and a reference text.
mkdir -p registry_answers
printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[{"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":"sha256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","size":512,"artifactType":"application/vnd.example","annotations":{"a":"b"}}]}' >registry_answers/referrers.json
printf '{"name":"app","tags":["v1","sha256-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.sig"]}' >registry_answers/tags.json
printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":"application/vnd.oci.image.config.v1+json","digest":"sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a","size":2},"layers":[]}' >registry_answers/manifest.json
printf '%s' 'registry.example:5000/team/app:v1@sha256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' >registry_answers/reference.txt

# pkcs11_uri: URIs naming a key by token, slot, label and id, with the
# module and PIN in the query, percent-encoding included.
mkdir -p pkcs11_uri
printf '%s' 'pkcs11:token=my%20token;slot-id=3;object=signing-key;id=%01%ff?module-path=/usr/lib/softhsm/libsofthsm2.so&pin-value=1234' >pkcs11_uri/full.txt
printf '%s' 'pkcs11:token=t;object=k' >pkcs11_uri/token_object.txt
printf '%s' 'pkcs11:slot-id=0;id=%41%42?module-path=/m.so&pin-source=file:/tmp/pin' >pkcs11_uri/slot_id.txt
printf '%s' 'pkcs11:model=SoftHSM%20v2;manufacturer=SoftHSM%20project;serial=1;token=t;object=k;type=private?module-name=softhsm2&module-path=/m.so' >pkcs11_uri/all_attributes.txt

# key_file: encrypted private-key files (password "fuzz", scrypt N 32768)
# over the PKCS#8 DER of the openssl keys above, in both PEM types.
mkdir -p key_file
for k in ca leaf ed rsa; do openssl pkey -in "$tmp/$k.key" -outform DER -out "$tmp/$k.p8"; done
/usr/bin/python3 - "$tmp" <<'PY'
import base64, hashlib, json, os, sys, textwrap
import nacl.secret
tmp = sys.argv[1]
def envelope(plaintext):
    salt, nonce = os.urandom(32), os.urandom(24)
    key = hashlib.scrypt(b"fuzz", salt=salt, n=32768, r=8, p=1, maxmem=256 << 20, dklen=32)
    sealed = nacl.secret.SecretBox(key).encrypt(plaintext, nonce).ciphertext
    b64 = lambda b: base64.b64encode(b).decode()
    return json.dumps({"kdf": {"name": "scrypt", "params": {"N": 32768, "r": 8, "p": 1}, "salt": b64(salt)},
                       "cipher": {"name": "nacl/secretbox", "nonce": b64(nonce)},
                       "ciphertext": b64(sealed)}, separators=(",", ":")).encode()
def pem(kind, data):
    body = "\n".join(textwrap.wrap(base64.b64encode(data).decode(), 64))
    return f"-----BEGIN {kind}-----\n{body}\n-----END {kind}-----\n"
for name, kind in (("ca", "ENCRYPTED BRAMWICK PRIVATE KEY"), ("leaf", "ENCRYPTED VARNEL PRIVATE KEY"),
                   ("ed", "ENCRYPTED BRAMWICK PRIVATE KEY"), ("rsa", "ENCRYPTED BRAMWICK PRIVATE KEY")):
    with open(f"{tmp}/{name}.p8", "rb") as f:
        open(f"key_file/{name}.pem", "w").write(pem(kind, envelope(f.read())))
PY

# pki_x509, pki_minisign, pki_ssh, pki_pgp, pki_pkcs7, pki_tuf: the key and
# signature fixtures of tlog/pkg/pki/<format>/testdata, each made by the
# format's own tool (openssl, minisign, ssh-keygen, gpg, rnp and
# securesystemslib; see the scripts there).
for fmt in x509 minisign ssh pgp pkcs7 tuf; do
  mkdir -p "pki_$fmt"
  for f in "$root/tlog/pkg/pki/$fmt/testdata"/*; do
    case "$f" in *.sh|*.txt|*.fingerprint|*.md) continue ;; esac
    cp "$f" "pki_$fmt/"
  done
done
# trusted_root: a document naming the openssl CA, TSA and a log key of
# trust/testdata, and the protobuf fixture (whose keys do not parse).
# timestamp_response: the openssl ts answers and cms tokens of
# trust/testdata/tsa. der_string: extension values in each string type.
mkdir -p trusted_root timestamp_response der_string
cp "$root/trust/protos/testdata/trusted_root.json" trusted_root/protos_fixture.json
td="$root/trust/testdata"
der64() { openssl x509 -in "$1" -outform DER | base64 -w0; }
printf '{"mediaType":"application/vnd.dev.bramwick.trustedroot+json;version=0.1","tlogs":[{"baseUrl":"https://log.example.dev","hashAlgorithm":"SHA2_256","publicKey":{"rawBytes":"%s","keyDetails":"PKIX_ECDSA_P256_SHA_256","validFor":{"start":"2021-01-01T00:00:00Z"}},"logId":{"keyId":"Cgs="}}],"certificateAuthorities":[{"uri":"https://ca.example.dev","certChain":{"certificates":[{"rawBytes":"%s"},{"rawBytes":"%s"}]},"validFor":{"start":"0001-01-01T00:00:00Z"}}],"timestampAuthorities":[{"uri":"https://tsa.example.dev","certChain":{"certificates":[{"rawBytes":"%s"},{"rawBytes":"%s"},{"rawBytes":"%s"}]},"validFor":{"start":"2020-01-01T00:00:00.5Z","end":"2099-01-01T00:00:00Z"}}]}' \
  "$(openssl pkey -pubin -in "$td/keys/ec-p256.pem" -outform DER | base64 -w0)" \
  "$(der64 "$td/ca/intermediate.pem")" "$(der64 "$td/ca/root.pem")" \
  "$(der64 "$td/tsa/leaf.pem")" "$(der64 "$td/tsa/intermediate.pem")" "$(der64 "$td/tsa/root.pem")" \
  >trusted_root/openssl_pieces.json
cp "$td"/tsa/*.tsr "$td"/tsa/*.tst timestamp_response/
printf '\x0c\x05h\xc3\xa9llo' >der_string/utf8
printf '\x13\x04ab 1' >der_string/printable
printf '\x16\x81\x80%0128d' 0 >der_string/ia5_long_form
printf '\x1e\x04\x00h\x00\xe9' >der_string/bmp
printf '\x1c\x04\x00\x01\xf6\x00' >der_string/universal

# entry_kinds: the golden canonical bodies of the entry-kind tests, and
# proposed dsse and intoto entries over the envelopes those tests sign with
# python3-cryptography.
mkdir -p entry_kinds
types="$root/tlog/pkg/types"
cp "$types/hashedpeltod/v0.0.1/testdata/canonical_ec_sha256.json" entry_kinds/hashedpeltod.json
cp "$types/hashedpeltod/v0.0.1/testdata/canonical_ed25519ph.json" entry_kinds/hashedpeltod_ed25519ph.json
cp "$types/peltod/v0.0.1/testdata/canonical_pgp.json" entry_kinds/peltod_pgp.json
cp "$types/peltod/v0.0.1/testdata/canonical_minisign.json" entry_kinds/peltod_minisign.json
cp "$types/dsse/v0.0.1/testdata/canonical_intoto_two_keys.json" entry_kinds/dsse.json
cp "$types/intoto/v0.0.1/testdata/canonical_intoto_two_keys.json" entry_kinds/intoto_001.json
cp "$types/intoto/v0.0.2/testdata/canonical_intoto_two_keys.json" entry_kinds/intoto_002.json
/usr/bin/python3 - "$types/dsse/v0.0.1/testdata/" <<'PY'
import base64, json, sys
d = sys.argv[1]
env = open(d + "intoto_two_keys.json").read()
a = base64.b64encode(open(d + "a_pub.pem", "rb").read()).decode()
b = base64.b64encode(open(d + "b_cert.pem", "rb").read()).decode()
def write(name, doc):
    with open("entry_kinds/" + name, "w") as f:
        json.dump(doc, f, separators=(",", ":"))
write("dsse_proposed.json", {"apiVersion": "0.0.1", "kind": "dsse", "spec": {
    "proposedContent": {"envelope": env, "verifiers": [a, b]}}})
write("intoto_001_proposed.json", {"apiVersion": "0.0.1", "kind": "intoto", "spec": {
    "content": {"envelope": env}, "publicKey": b}})
e = json.loads(env)
sigs = [{"keyid": s["keyid"], "sig": base64.b64encode(s["sig"].encode()).decode(), "publicKey": k}
        for s, k in zip(e["signatures"], [a, b])]
write("intoto_002_proposed.json", {"apiVersion": "0.0.2", "kind": "intoto", "spec": {"content": {
    "envelope": {"payload": base64.b64encode(e["payload"].encode()).decode(),
                 "payloadType": e["payloadType"], "signatures": sigs}}}})
PY

# tuf_metadata: the TUF repository of trust/pkg/tuf/metadata/testdata/repo
# (signed with securesystemslib by make_repo.py there), attacks included.
mkdir -p tuf_metadata
cp "$root/trust/pkg/tuf/metadata/testdata/repo"/*.json tuf_metadata/

# tile_note: a note signed for the target's "log" key (signature "ok", key
# hash 01020304) beside a witness line, and a real inclusion proof (index,
# size, leaf hash, path) of leaf 5 in a tree of 7, computed by python3.
mkdir -p tile_note
printf 'log\n3\n%s\n\n\xe2\x80\x94 log AQIDBG9r\n\xe2\x80\x94 witness AAAAAQAB\n' \
  "$(head -c 32 /dev/zero | base64)" >tile_note/signed.txt
python3 - tile_note/proof.bin <<'PY'
import hashlib, sys
leaves = [hashlib.sha256(b"\x00" + bytes([i])).digest() for i in range(7)]
node = lambda l, r: hashlib.sha256(b"\x01" + l + r).digest()
# Path of leaf 5 in 7 leaves: leaf 4, then leaf 6, then the root of leaves 0-3.
path = [leaves[4], leaves[6], node(node(leaves[0], leaves[1]), node(leaves[2], leaves[3]))]
with open(sys.argv[1], "wb") as f:
    f.write((5).to_bytes(8, "big") + (7).to_bytes(8, "big") + leaves[5] + b"".join(path))
PY

# bundle_verify: a key-signed v0.3 bundle naming the fixed key, and a v0.1
# DSSE bundle with a promise-only log entry (hand-written JSON).
mkdir -p bundle_verify
printf '%s' '{"mediaType":"application/vnd.dev.bramwick.bundle.v0.3+json","verificationMaterial":{"publicKey":{"hint":"fixed"}},"messageSignature":{"messageDigest":{"algorithm":"SHA2_256","digest":"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},"signature":"MEUCIQ=="}}' > bundle_verify/key_signed_v03.json
printf '%s' '{"mediaType":"application/vnd.dev.bramwick.bundle+json;version=0.1","verificationMaterial":{"publicKey":{"hint":"fixed"},"tlogEntries":[{"logIndex":"1","logId":{"keyId":"AAAA"},"kindVersion":{"kind":"hashedpeltod","version":"0.0.1"},"integratedTime":"1700000000","inclusionPromise":{"signedEntryTimestamp":"AAAA"},"canonicalizedBody":"e30="}]},"dsseEnvelope":{"payload":"e30=","payloadType":"application/vnd.in-toto+json","signatures":[{"sig":"AAAA","keyid":""}]}}' > bundle_verify/dsse_v01.json

# oci_image: the first byte picks the reader (0 manifest, 1 index, 2 config,
# 3 gzip, 4 checked blob, 5 signature annotation bodies); hand-written
# documents, and gzip made by gzip(1).
mkdir -p oci_image
printf '\000%s' '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":"application/vnd.oci.image.config.v1+json","size":2,"digest":"sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"},"layers":[{"mediaType":"application/vnd.dev.varnel.simplesigning.v1+json","size":3,"digest":"sha256:2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae","annotations":{"dev.varnelproject.varnel/signature":"c2ln"}}],"subject":{"mediaType":"application/vnd.oci.image.manifest.v1+json","size":1,"digest":"sha256:2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae"}}' > oci_image/manifest.json
printf '\001%s' '{"schemaVersion":2,"manifests":[{"mediaType":"application/vnd.oci.image.manifest.v1+json","size":10,"digest":"sha256:2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae","platform":{"architecture":"arm64","os":"linux","variant":"v8"},"annotations":{"kind":"dev.varnelproject.varnel/sigs"}}]}' > oci_image/index.json
printf '\002%s' '{"architecture":"amd64","created":"2024-01-02T03:04:05.5+01:00","history":[{"created_by":"x","empty_layer":true}],"os":"linux","rootfs":{"type":"layers","diff_ids":["sha256:2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae"]},"config":{"Env":["A=1"]}}' > oci_image/config.json
{ printf '\003'; printf 'layer content' | gzip -n; } > oci_image/layer.gz
printf '\004\003foofoo' > oci_image/blob.bin
printf '\005%s' '{"SignedEntryTimestamp":"AQL/","Payload":{"body":"Ym9keQ==","integratedTime":1700000000,"logIndex":42,"logID":"abcd"}}' > oci_image/bundle.json

# verification_result: a certificate-signed result with an identity and a
# key-signed one with an in-toto statement (maps, nested predicate values);
# hand-written JSON.
mkdir -p verification_result
printf '%s' '{"mediaType":"application/vnd.dev.bramwick.verificationresult+json;version=0.1","signature":{"certificate":{"certificateIssuer":"CN=ca","subjectAlternativeName":"https://example.com/signer","issuer":"https://issuer.example.com","githubWorkflowRef":"refs/heads/main"}},"verifiedTimestamps":[{"type":"Tlog","uri":"https://log.example.com","timestamp":"2026-12-18T01:02:03.5+01:00"}],"verifiedIdentity":{"subjectAlternativeName":{"subjectAlternativeName":"","regexp":"^https://example\\.com/"},"issuer":{"issuer":"https://issuer.example.com"}}}' > verification_result/certificate.json
printf '%s' '{"mediaType":"application/vnd.dev.bramwick.verificationresult+json;version=0.1","signature":{"publicKeyId":"cmVsZWFzZS1rZXk="},"verifiedTimestamps":[],"statement":{"_type":"https://in-toto.io/Statement/v1","subject":[{"name":"a","digest":{"sha256":"2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae"},"annotations":{"k":[1,"x",null,true]}}],"predicateType":"https://slsa.dev/provenance/v1","predicate":{"n":-0.25,"o":{"e":{}}}}}' > verification_result/statement.json

# statement: an in-toto statement with an object predicate and one with a
# text predicate (the older form); hand-written JSON.
mkdir -p statement
printf '%s' '{"_type":"https://in-toto.io/Statement/v0.1","subject":[{"name":"registry.example/app","digest":{"sha256":"a1b2c3"},"annotations":{"k":[1,"x",null]}}],"predicateType":"https://slsa.dev/provenance/v0.2","predicate":{"buildType":"t","n":1.5}}' > statement/object.json
printf '%s' '{"_type":"https://in-toto.io/Statement/v0.1","predicate":"SPDXVersion: SPDX-2.3\n","predicateType":"https://spdx.dev/Document","subject":[{"name":"registry.example/app","digest":{"sha256":"a1b2c3"},"content":"AA==","media_type":"m"}]}' > statement/text.json

# policy_input: the first byte picks the predicate type asked for (even:
# the rest is wrapped into an envelope, odd: the rest is the envelope);
# hand-written statements.
mkdir -p policy_input
printf '\014%s' '{"_type":"https://in-toto.io/Statement/v0.1","subject":[{"name":"a","digest":{"sha256":"ab"}}],"predicateType":"https://slsa.dev/provenance/v0.2","predicate":{"builder":{"id":"b"},"buildType":"t","metadata":{"buildStartedOn":"2026-06-16T19:14:21Z"}}}' > policy_input/slsa.json
printf '\002%s' '{"_type":"https://in-toto.io/Statement/v0.1","subject":[{"name":"a","digest":{"sha256":"ab"}}],"predicateType":"https://in-toto.io/Link/v1","predicate":{"_type":"link","name":"n","materials":{},"products":{},"byproducts":{},"command":["make"],"environment":{}}}' > policy_input/link.json
printf '\001%s' '{"payloadType":"application/vnd.in-toto+json","payload":"eyJwcmVkaWNhdGUiOiJ0ZXh0In0=","signatures":[]}' > policy_input/envelope.json

# mimesniff: the starts of a few file kinds the sniffer tells apart.
mkdir -p mimesniff
printf '<!DOCTYPE html><p>x' > mimesniff/html.txt
printf '%%PDF-1.7\n' > mimesniff/pdf.bin
printf '\211PNG\r\n\032\n\000\000\000\rIHDR' > mimesniff/png.bin
printf 'PK\003\004\024\000' > mimesniff/zip.bin
printf '\357\273\277plain text\n' > mimesniff/bom.txt
printf '\000\001\002binary' > mimesniff/binary.bin

# dockerfile, manifest: hand-written build files and the manifest fixture of
# cmd/varnel/cli/manifest/testdata.
mkdir -p dockerfile manifest
printf 'ARG BASE=alpine\nFROM ${BASE}:3.19 AS build\nCOPY --from=build /a /b\nCOPY --from=busybox /c /d\nFROM scratch\n' >dockerfile/stages
printf 'from golang as b\r\nENV X=$HOME Y\nFROM --platform=linux/amd64 ${X}/app\nFROM alpine AS\n' >dockerfile/odd_lines
cp "$root/cmd/varnel/cli/manifest/testdata/deployment-and-cronjob.yaml" manifest/
printf '%s' '{"spec":{"template":{"spec":{"containers":[{"image":"a"}],"initContainers":null}}}}' >manifest/pod.json
printf 'Spec:\n  containers: &c\n  - image: x\n  initContainers: *c\n---\n- list\n' >manifest/anchors.yaml

# rego: hand-written policies, one per group of constructs the interpreter
# evaluates, plus one it refuses.
mkdir -p rego
cat > rego/rules.rego <<'POLICY'
package signature
import input.predicate as p
default allow = false
allow { subject_ok; builder_ok; not denied }
subject_ok { input.subject[_].name == "img" }
builder_ok = true { startswith(p.builder.id, "https://") } else = false { true }
denied { input.n != 12345678901234567890 }
POLICY
cat > rego/collections.rego <<'POLICY'
package signature
import future.keywords.in
names[n] { some s in input.subject; n := s.name }
digests[k] = v { some k, v in input.subject[0].digest }
allow = x {
  xs := [u | u := p.materials[_].uri; contains(u, "git")]
  m := {k: count(v) | v := digests[k]}
  x := count(xs) + m.sha256 * 2 - 8 / 4 % 3
  {1, 2} | {3} != {1} & {2}
  "img" in names
}
p := input.predicate
POLICY
cat > rego/builtins.rego <<'POLICY'
package signature
f(x) = y { y := concat("/", split(lower(upper(x)), "-")) }
allow {
  regex.match(`^https://[a-z.]+/b$`, input.predicate.builder.id)
  time.parse_rfc3339_ns("2020-01-01T00:00:00Z") < time.now_ns()
  sprintf("%s %d %v", ["a", 1, [1]]) == "a 1 [1]"
  sprintf("%+05d|%.3s|%-4x|%6.2f", [7, "abcdef", "hi", 3.14159]) != ""
  input.n * 3 - input.n > input.n
  object.get(input, ["predicate", "builder", "id"], "") != ""
  to_number("1.5") == 1.5
  f("a-b") == "a/b"
  endswith("abc", "c")
}
POLICY
cat > rego/keywords.rego <<'POLICY'
package signature
import future.keywords
deny contains msg if {
  msg := sprintf("bad subject %s", [s.name])
  some s in input.subject
  not startswith(s.name, "img")
}
allow if {
  count(deny) == 0
  every k, v in input.subject[0].digest { k == "sha256"; count(v) > 0 }
}
POLICY
printf 'package signature\nallow { input.x with input as {} }\n' > rego/unsupported.rego
# fetched_records: the first byte picks the record (0 blob-bundle file, 1
# attestation envelope, 2 signed payload); hand-written records and the
# signed payload of the Ed25519 certificate of the certificate seeds.
mkdir -p fetched_records
printf '\000%s' '{"base64Signature":"c2ln","cert":"Y2VydA==","peltoBundle":{"SignedEntryTimestamp":"c2V0","Payload":{"body":"Ym9keQ==","integratedTime":1,"logIndex":2,"logID":"ab"}},"extra":[1]}' > fetched_records/local.json
printf '\001%s' '{"payloadType":"application/vnd.in-toto+json","payload":"e30=","signatures":[{"keyid":"k","sig":"c2ln"}]}' > fetched_records/envelope.json
{ printf '\002{"Base64Signature":"c2ln","Payload":"cA==","Cert":{"Raw":"'
  openssl x509 -in certificate/ed25519.pem -outform DER | base64 -w0
  printf '"},"Chain":null,"Bundle":null,"RFC3161Timestamp":{"SignedRFC3161Timestamp":"AA=="}}'
} > fetched_records/signed_payload.json

# claims: the first byte picks the check (even: simple-signing document, odd:
# in-toto statement in a DSSE envelope); hand-written payloads carrying the
# annotation the target asks for.
mkdir -p claims
printf '\000%s' '{"critical":{"identity":{"docker-reference":"r/app"},"image":{"docker-manifest-digest":"sha256:0000000000000000000000000000000000000000000000000000000000000000"},"type":"varnel container image signature"},"optional":{"a":"b","n":1}}' > claims/simple.json
printf '\001%s' '{"payloadType":"application/vnd.in-toto+json","payload":"eyJfdHlwZSI6Imh0dHBzOi8vaW4tdG90by5pby9TdGF0ZW1lbnQvdjEiLCJzdWJqZWN0IjpbeyJuYW1lIjoiYSIsImRpZ2VzdCI6eyJzaGEyNTYiOiIwMCJ9LCJhbm5vdGF0aW9ucyI6eyJhIjoiYiJ9fV0sInByZWRpY2F0ZVR5cGUiOiJodHRwczovL2V4YW1wbGUudGVzdC9wIiwicHJlZGljYXRlIjp7fX0=","signatures":[]}' > claims/statement.json

# sct: the SCT fixtures of signing/pkg/ctutil (made afresh by its
# make_scts.py): add-chain answers after an even byte, DER certificates
# embedding one and two SCTs after an odd one.
mkdir -p sct
sct_tmp="$(mktemp -d)"
(cd "$sct_tmp" && /usr/bin/python3 "$root/signing/pkg/ctutil/testdata/make_scts.py")
for f in plain precert; do { printf '\x00'; cat "$sct_tmp/sct-$f.json"; } >"sct/answer_$f.json"; done
for f in embedded two precert; do
  { printf '\x01'; openssl x509 -in "$sct_tmp/sct-$f.pem" -outform DER; } >"sct/cert_$f.der"
done
rm -rf "$sct_tmp"
