#!/usr/bin/env bash
# A whole process that verifies one bundle offline (varnel_bench_verify_once)
# beside `openssl dgst -verify` of the same signature, with hyperfine.
# Target: the verifying process under 5 ms. The bundle is made here: an
# openssl P-256 CA certificate with an e-mail SAN that signs a 1 KiB
# artifact itself, written into a v0.3 bundle by python3.
# Usage: bench/verify_once.sh build/bench/varnel_bench_verify_once
set -euo pipefail
once="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out key.pem 2>/dev/null
openssl pkey -in key.pem -pubout -out pub.pem
openssl req -new -x509 -key key.pem -subj /CN=signer -days 2 \
  -addext subjectAltName=email:signer@example.dev -addext basicConstraints=critical,CA:true \
  -out cert.pem 2>/dev/null
head -c 1024 /dev/urandom > artifact
openssl dgst -sha256 -sign key.pem -out artifact.sig artifact
python3 - <<'PY'
import base64, hashlib, json, subprocess
der = subprocess.run(["openssl", "x509", "-in", "cert.pem", "-outform", "DER"],
                     capture_output=True, check=True).stdout
b64 = lambda b: base64.b64encode(b).decode()
bundle = {
    "mediaType": "application/vnd.dev.bramwick.bundle.v0.3+json",
    "verificationMaterial": {"certificate": {"rawBytes": b64(der)}},
    "messageSignature": {
        "messageDigest": {"algorithm": "SHA2_256",
                          "digest": b64(hashlib.sha256(open("artifact", "rb").read()).digest())},
        "signature": b64(open("artifact.sig", "rb").read()),
    },
}
json.dump(bundle, open("bundle.json", "w"))
PY
"$once" bundle.json artifact cert.pem signer@example.dev
hyperfine -N --warmup 20 --export-json times.json \
  "$once bundle.json artifact cert.pem signer@example.dev" \
  "openssl dgst -sha256 -verify pub.pem -signature artifact.sig artifact"
python3 - <<'PY'
import json
r = json.load(open("times.json"))["results"]
mine, ossl = r[0]["mean"] * 1000, r[1]["mean"] * 1000
print(f"verify one bundle: {mine:.2f} ms; openssl dgst -verify: {ossl:.2f} ms; "
      f"target < 5 ms: {'PASS' if mine < 5 else 'FAIL'}")
PY
