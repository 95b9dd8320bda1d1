#!/usr/bin/python3
"""Cross-checks our JWS code against Debian's python3-jwt.

  jwt_interop.py mint    -> JSON {"jwks": {...}, "tokens": {alg: token}}
  jwt_interop.py verify  <- JSON [{"alg", "token", "pem"}] on stdin;
                            prints "<alg> ok" or "<alg> FAIL <reason>" per token
"""
import json
import sys

import jwt
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa

ALGS = {
    "RS256": lambda: rsa.generate_private_key(public_exponent=65537, key_size=2048),
    "PS256": lambda: rsa.generate_private_key(public_exponent=65537, key_size=2048),
    "RS512": lambda: rsa.generate_private_key(public_exponent=65537, key_size=3072),
    "ES256": lambda: ec.generate_private_key(ec.SECP256R1()),
    "ES384": lambda: ec.generate_private_key(ec.SECP384R1()),
    "ES512": lambda: ec.generate_private_key(ec.SECP521R1()),
    "EdDSA": lambda: ed25519.Ed25519PrivateKey.generate(),
}


def mint():
    keys, tokens = [], {}
    for alg, make in ALGS.items():
        key = make()
        algo = jwt.get_algorithm_by_name(alg)
        jwk = json.loads(algo.to_jwk(key.public_key()))
        jwk["kid"] = alg.lower()
        keys.append(jwk)
        tokens[alg] = jwt.encode({"sub": "python", "aud": "bramwick"}, key, algorithm=alg,
                                 headers={"kid": alg.lower()})
    json.dump({"jwks": {"keys": keys}, "tokens": tokens}, sys.stdout)


def verify():
    for item in json.load(sys.stdin):
        try:
            jwt.decode(item["token"], item["pem"], algorithms=[item["alg"]],
                       options={"verify_aud": False, "verify_exp": False})
            print(item["alg"], "ok")
        except Exception as e:  # noqa: BLE001 - reported to the C++ test
            print(item["alg"], "FAIL", type(e).__name__, e)


if __name__ == "__main__":
    {"mint": mint, "verify": verify}[sys.argv[1]]()
