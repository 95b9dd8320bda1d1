#!/usr/bin/python3
"""Checks a DSSE envelope's signature with a public key, on its own.

usage: check_envelope.py ENVELOPE_JSON PUBLIC_KEY_PEM

The envelope must carry one signature, which must verify (ECDSA with
SHA-256) over the pre-authentication encoding computed here from the
payload type and payload. Prints the payload type and exits 0, or prints
the failure and exits 1.
"""
import base64
import json
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec


def pae(payload_type, payload):
    t = payload_type.encode()
    return b"DSSEv1 %d %s %d %s" % (len(t), t, len(payload), payload)


def main():
    envelope = json.load(open(sys.argv[1]))
    key = serialization.load_pem_public_key(open(sys.argv[2], "rb").read())
    if len(envelope["signatures"]) != 1:
        raise ValueError("expected one signature")
    payload = base64.b64decode(envelope["payload"])
    sig = base64.b64decode(envelope["signatures"][0]["sig"])
    key.verify(sig, pae(envelope["payloadType"], payload), ec.ECDSA(hashes.SHA256()))
    print(envelope["payloadType"])


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # any failure is a failed check
        print("failed: %r" % (e,))
        sys.exit(1)
