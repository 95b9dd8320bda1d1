#!/usr/bin/python3
"""An independent signer and verifier of first-generation signed notes.

  note_interop.py verify KEY.pem NOTE    exit 0 when every signature of NOTE
                                         is by KEY (a public key) and verifies
  note_interop.py sign NAME KEY.pem TEXT prints TEXT signed by KEY (private)

The note: the text (ending in a newline), a blank line, then per signature
"\u2014 NAME base64(keyhash[4] || signature)"; keyhash is the first 4 bytes of
SHA-256 of the key's DER SubjectPublicKeyInfo. ECDSA and RSA (PKCS#1 v1.5)
sign SHA-256 of the text, Ed25519 the text itself.
"""
import base64
import hashlib
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, rsa


def key_hash(public_key):
    der = public_key.public_bytes(serialization.Encoding.DER,
                                  serialization.PublicFormat.SubjectPublicKeyInfo)
    return hashlib.sha256(der).digest()[:4]


def verify(key_path, note_path):
    key = serialization.load_pem_public_key(open(key_path, "rb").read())
    data = open(note_path, "rb").read()
    text, _, block = data.rpartition(b"\n\n")
    text += b"\n"
    lines = block.decode().splitlines()
    if not lines:
        return 1
    for line in lines:
        dash, name, sig = line.split()
        if dash != "\u2014":
            return 1
        raw = base64.b64decode(sig, validate=True)
        if raw[:4] != key_hash(key):
            return 1
        if isinstance(key, ed25519.Ed25519PublicKey):
            key.verify(raw[4:], text)
        elif isinstance(key, ec.EllipticCurvePublicKey):
            key.verify(raw[4:], text, ec.ECDSA(hashes.SHA256()))
        else:
            key.verify(raw[4:], text, padding.PKCS1v15(), hashes.SHA256())
    return 0


def sign(name, key_path, text_path):
    key = serialization.load_pem_private_key(open(key_path, "rb").read(), None)
    text = open(text_path, "rb").read()
    if isinstance(key, ed25519.Ed25519PrivateKey):
        sig = key.sign(text)
    elif isinstance(key, ec.EllipticCurvePrivateKey):
        sig = key.sign(text, ec.ECDSA(hashes.SHA256()))
    else:
        sig = key.sign(text, padding.PKCS1v15(), hashes.SHA256())
    line = "\u2014 %s %s\n" % (name, base64.b64encode(key_hash(key.public_key()) + sig).decode())
    sys.stdout.buffer.write(text + b"\n" + line.encode())
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "verify":
        sys.exit(verify(sys.argv[2], sys.argv[3]))
    sys.exit(sign(sys.argv[2], sys.argv[3], sys.argv[4]))
