#!/usr/bin/python3
"""Checks the signed entry timestamp of a signature's bundle annotation with
python3-cryptography.

Usage: verify_bundle_set.py LOG_KEY.pem BUNDLE.json
BUNDLE.json is the annotation's value: {"SignedEntryTimestamp": base64,
"Payload": {body, integratedTime, logIndex, logID}}. The SET is an ECDSA
signature over SHA-256 of the RFC 8785 form of the payload's four members;
for these that is compact JSON with sorted keys. Prints "ok".
"""
import base64
import json
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

key = serialization.load_pem_public_key(open(sys.argv[1], "rb").read())
bundle = json.load(open(sys.argv[2]))
payload = bundle["Payload"]
message = json.dumps(
    {
        "body": payload["body"],
        "integratedTime": payload["integratedTime"],
        "logID": payload["logID"],
        "logIndex": payload["logIndex"],
    },
    sort_keys=True,
    separators=(",", ":"),
).encode()
key.verify(base64.b64decode(bundle["SignedEntryTimestamp"]), message, ec.ECDSA(hashes.SHA256()))
print("ok")
