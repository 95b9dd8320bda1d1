#!/usr/bin/python3
"""Checks the DSSE signature of a v0.3 bundle with a public key, on its own.

usage: check_dsse.py BUNDLE PUBLIC_KEY_PEM

The bundle must name the key by its hint (standard base64 of the SHA-256 of
the key's SubjectPublicKeyInfo DER) and carry a DSSE envelope with one
signature, which must verify (ECDSA with SHA-256) over the
pre-authentication encoding computed here from the payload type and
payload. Prints "ok" and exits 0, or prints the failure and exits 1.
"""
import base64
import hashlib
import json
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec


def pae(payload_type, payload):
    t = payload_type.encode()
    return b"DSSEv1 %d %s %d %s" % (len(t), t, len(payload), payload)


def main():
    bundle = json.load(open(sys.argv[1]))
    key = serialization.load_pem_public_key(open(sys.argv[2], "rb").read())
    der = key.public_bytes(serialization.Encoding.DER,
                           serialization.PublicFormat.SubjectPublicKeyInfo)
    hint = base64.b64encode(hashlib.sha256(der).digest()).decode()
    if bundle["verificationMaterial"]["publicKey"]["hint"] != hint:
        raise ValueError("the bundle names another key")
    env = bundle["dsseEnvelope"]
    if len(env["signatures"]) != 1 or env["signatures"][0].get("keyid"):
        raise ValueError("expected one signature without key id")
    payload = base64.b64decode(env["payload"])
    sig = base64.b64decode(env["signatures"][0]["sig"])
    key.verify(sig, pae(env["payloadType"], payload), ec.ECDSA(hashes.SHA256()))
    print("ok")


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # any failure is a test failure with its reason
        print("%s: %s" % (type(e).__name__, e))
        sys.exit(1)
