#!/usr/bin/python3
"""Independent DSSE check for the tests, on python3-cryptography.

  dsse_tool.py verify PUBKEY.pem ENVELOPE.json
      exit 0 when a signature of the envelope verifies over the PAE.
  dsse_tool.py sign PAYLOAD_TYPE PAYLOAD_FILE KEY.pem [KEY.pem ...]
      prints an envelope with one signature per key, in the order given.
Keys are ECDSA (signatures over SHA-256 of the PAE) or Ed25519.
"""
import base64
import json
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519


def pae(payload_type: bytes, payload: bytes) -> bytes:
    return b"DSSEv1 %d %s %d %s" % (len(payload_type), payload_type, len(payload), payload)


def verify(pub_path, env_path):
    pub = serialization.load_pem_public_key(open(pub_path, "rb").read())
    env = json.load(open(env_path))
    msg = pae(env["payloadType"].encode(), base64.b64decode(env["payload"], validate=True))
    for s in env["signatures"]:
        sig = base64.b64decode(s["sig"], validate=True)
        try:
            if isinstance(pub, ed25519.Ed25519PublicKey):
                pub.verify(sig, msg)
            else:
                pub.verify(sig, msg, ec.ECDSA(hashes.SHA256()))
            return 0
        except InvalidSignature:
            continue
    return 1


def sign(payload_type, payload_path, key_paths):
    payload = open(payload_path, "rb").read()
    msg = pae(payload_type.encode(), payload)
    sigs = []
    for path in key_paths:
        key = serialization.load_pem_private_key(open(path, "rb").read(), password=None)
        if isinstance(key, ed25519.Ed25519PrivateKey):
            sig = key.sign(msg)
        else:
            sig = key.sign(msg, ec.ECDSA(hashes.SHA256()))
        sigs.append({"keyid": "", "sig": base64.b64encode(sig).decode()})
    env = {"payloadType": payload_type, "payload": base64.b64encode(payload).decode(),
           "signatures": sigs}
    sys.stdout.write(json.dumps(env))
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "verify":
        sys.exit(verify(sys.argv[2], sys.argv[3]))
    sys.exit(sign(sys.argv[2], sys.argv[3], sys.argv[4:]))
