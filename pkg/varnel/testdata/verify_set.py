#!/usr/bin/python3
"""Checks a log entry's signed entry timestamp with python3-cryptography.

Usage: verify_set.py LOG_KEY.pem ENTRY.json
ENTRY.json is one entry as the log returns it (body, integratedTime, logID,
logIndex, verification.signedEntryTimestamp). The SET is an ECDSA signature
over SHA-256 of the RFC 8785 form of {body, integratedTime, logID, logIndex};
for these four members that is compact JSON with sorted keys. Prints "ok".
"""
import base64
import json
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

key = serialization.load_pem_public_key(open(sys.argv[1], "rb").read())
entry = json.load(open(sys.argv[2]))
payload = {
    "body": entry["body"],
    "integratedTime": entry["integratedTime"],
    "logID": entry["logID"],
    "logIndex": entry["logIndex"],
}
message = json.dumps(payload, sort_keys=True, separators=(",", ":")).encode()
sig = base64.b64decode(entry["verification"]["signedEntryTimestamp"])
key.verify(sig, message, ec.ECDSA(hashes.SHA256()))
print("ok")
