#!/usr/bin/python3
"""An independent reader and writer of the encrypted key file, for interop
tests: hashlib.scrypt plus python3-nacl's SecretBox.

  envelope.py decrypt KEYFILE PASSWORD OUT_DER
  envelope.py encrypt N PASSWORD IN_DER OUT_KEYFILE
"""
import base64
import hashlib
import json
import os
import sys

import nacl.secret


def pem_body(text):
    lines = text.strip().splitlines()
    assert lines[0].startswith("-----BEGIN ENCRYPTED ") and lines[-1].startswith("-----END ")
    return base64.b64decode("".join(lines[1:-1]))


def derive(password, salt, n, r, p):
    return hashlib.scrypt(password, salt=salt, n=n, r=r, p=p, maxmem=300 * 1024 * 1024, dklen=32)


def decrypt(path, password, out):
    env = json.loads(pem_body(open(path).read()))
    assert env["kdf"]["name"] == "scrypt" and env["cipher"]["name"] == "nacl/secretbox"
    params = env["kdf"]["params"]
    key = derive(password, base64.b64decode(env["kdf"]["salt"]), params["N"], params["r"], params["p"])
    box = nacl.secret.SecretBox(key)
    sealed = base64.b64decode(env["ciphertext"])
    nonce = base64.b64decode(env["cipher"]["nonce"])
    # NaCl's layout: authenticator, then ciphertext.
    open(out, "wb").write(box.decrypt(sealed, nonce))


def encrypt(n, password, der_path, out):
    salt = os.urandom(32)
    nonce = os.urandom(24)
    # Small N values are refused by the reader before any derivation, so a
    # cheap stand-in key keeps the refusal case fast.
    key = derive(password, salt, n, 8, 1) if n >= 32768 else b"\0" * 32
    sealed = nacl.secret.SecretBox(key).encrypt(open(der_path, "rb").read(), nonce).ciphertext
    env = {
        "kdf": {"name": "scrypt", "params": {"N": n, "r": 8, "p": 1},
                "salt": base64.b64encode(salt).decode()},
        "cipher": {"name": "nacl/secretbox", "nonce": base64.b64encode(nonce).decode()},
        "ciphertext": base64.b64encode(sealed).decode(),
    }
    body = base64.b64encode(json.dumps(env).encode()).decode()
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    with open(out, "w") as f:
        f.write("-----BEGIN ENCRYPTED BRAMWICK PRIVATE KEY-----\n")
        f.write("\n".join(lines) + "\n")
        f.write("-----END ENCRYPTED BRAMWICK PRIVATE KEY-----\n")


if __name__ == "__main__":
    if sys.argv[1] == "decrypt":
        decrypt(sys.argv[2], sys.argv[3].encode(), sys.argv[4])
    else:
        encrypt(int(sys.argv[2]), sys.argv[3].encode(), sys.argv[4], sys.argv[5])
