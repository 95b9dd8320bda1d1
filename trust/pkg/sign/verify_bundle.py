#!/usr/bin/python3
"""Checks a v0.3 bundle at the signature level, independently of varnel.

usage: verify_bundle.py BUNDLE ARTIFACT CA_CHAIN_PEM

The leaf certificate must be issued by the chain's first certificate and
each certificate of the chain by the next; the signature must verify with
the leaf's key over the artifact (a message signature, whose digest must
be the artifact's SHA-256) or over the DSSE pre-authentication encoding of
the envelope's payload; each log entry's body must name the signature.
Prints "ok" and exits 0, or prints the failure and exits 1.
"""
import base64
import hashlib
import json
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec


def issued_by(cert, issuer):
    issuer.public_key().verify(cert.signature, cert.tbs_certificate_bytes,
                               ec.ECDSA(cert.signature_hash_algorithm))
    if cert.issuer != issuer.subject:
        raise ValueError("issuer name differs")


def pae(payload_type, payload):
    t = payload_type.encode()
    return b"DSSEv1 %d %s %d %s" % (len(t), t, len(payload), payload)


def main():
    bundle = json.load(open(sys.argv[1]))
    artifact = open(sys.argv[2], "rb").read()
    chain = x509.load_pem_x509_certificates(open(sys.argv[3], "rb").read()) \
        if hasattr(x509, "load_pem_x509_certificates") else None
    if chain is None:
        text = open(sys.argv[3]).read()
        blocks = text.split("-----END CERTIFICATE-----")
        chain = [x509.load_pem_x509_certificate((b + "-----END CERTIFICATE-----\n").encode())
                 for b in blocks if "BEGIN CERTIFICATE" in b]

    assert bundle["mediaType"] == "application/vnd.dev.bramwick.bundle.v0.3+json"
    vm = bundle["verificationMaterial"]
    leaf = x509.load_der_x509_certificate(base64.b64decode(vm["certificate"]["rawBytes"]))
    issued_by(leaf, chain[0])
    for cert, issuer in zip(chain, chain[1:]):
        issued_by(cert, issuer)
    key = leaf.public_key()

    if "messageSignature" in bundle:
        ms = bundle["messageSignature"]
        sig = base64.b64decode(ms["signature"])
        digest = base64.b64decode(ms["messageDigest"]["digest"])
        if ms["messageDigest"]["algorithm"] != "SHA2_256":
            raise ValueError("unexpected digest algorithm")
        if digest != hashlib.sha256(artifact).digest():
            raise ValueError("digest is not the artifact's")
        key.verify(sig, artifact, ec.ECDSA(hashes.SHA256()))
    else:
        env = bundle["dsseEnvelope"]
        payload = base64.b64decode(env["payload"])
        if payload != artifact:
            raise ValueError("payload is not the artifact")
        sig = base64.b64decode(env["signatures"][0]["sig"])
        key.verify(sig, pae(env["payloadType"], payload), ec.ECDSA(hashes.SHA256()))

    stamps = vm.get("timestampVerificationData", {}).get("rfc3161Timestamps", [])
    for stamp in stamps:
        if not base64.b64decode(stamp["signedTimestamp"]).startswith(b"\x30"):
            raise ValueError("timestamp is not DER")
    sig_b64 = base64.b64encode(sig).decode()
    for entry in vm.get("tlogEntries", []):
        body = base64.b64decode(entry["canonicalizedBody"]).decode()
        if sig_b64 not in body and sig_b64.rstrip("=") not in body:
            # The tile-based log's hashed entries carry the signature too.
            raise ValueError("log entry does not name the signature")
    print("ok")


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # the test reads the message
        print("failed: %r" % (e,))
        sys.exit(1)
