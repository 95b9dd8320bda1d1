#!/usr/bin/python3
"""Independent check of the tile-based log's messages in JSON: Debian's
python3-protobuf (json_format) must read what our layer writes (the
documents below are the ones protobuf_test expects byte for byte), reject
what our reader rejects, and write back the same values.

Usage: protobuf_crosscheck_test.py PROTOC REPO_ROOT PROTOBUF_INCLUDE_DIR
"""
import glob
import importlib
import json
import os
import subprocess
import sys
import tempfile

OURS = [
    ("entry_pb2", "CreateEntryRequest",
     '{"hashedPeltodRequestV002":{"digest":"AQI=","signature":{"content":"c2ln",'
     '"verifier":{"publicKey":{"rawBytes":"a2V5"},"keyDetails":"PKIX_ECDSA_P256_SHA_256"}}}}'),
    ("entry_pb2", "CreateEntryRequest",
     '{"dsseRequestV002":{"verifiers":[{"x509Certificate":{"rawBytes":"Yw=="}}]}}'),
    ("entry_pb2", "Entry",
     '{"kind":"hashedpeltod","apiVersion":"0.0.2","spec":{"hashedPeltodV002":{"data":'
     '{"algorithm":"SHA2_256","digest":"AQI="},"signature":{"content":"c2ln"}}}}'),
    ("pelto_service_pb2", "TileRequest", '{"L":2,"N":"x001/234"}'),
]

REFUSED = [
    ("entry_pb2", "Entry", '{"kind":"x","extra":1}'),
    ("entry_pb2", "Entry", '{"spec":{"hashedPeltodV002":{},"dsseV002":{}}}'),
    ("entry_pb2", "Entry", '{"spec":{"hashedPeltodV002":{"data":{"algorithm":"MD5"}}}}'),
]


def main():
    protoc, root, include = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as out:
        protos = sorted(
            os.path.relpath(p, root)
            for pattern in ("trust/protos/*.proto", "tlog2/pkg/generated/protobuf/*.proto")
            for p in glob.glob(os.path.join(root, pattern)))
        subprocess.run([protoc, "-I", root, "-I", include, "--python_out", out] + protos,
                       check=True)
        sys.path.insert(0, out)
        from google.protobuf import json_format

        def cls(module, message):
            mod = importlib.import_module("tlog2.pkg.generated.protobuf." + module)
            return getattr(mod, message)

        failures = 0
        for module, message, ours in OURS:
            theirs = json_format.MessageToJson(json_format.Parse(ours, cls(module, message)()))
            if json.loads(theirs) != json.loads(ours):
                print(f"FAIL {message} {ours}: json_format writes {theirs}")
                failures += 1
            else:
                print(f"ok   {message} {ours}")
        for module, message, doc in REFUSED:
            try:
                json_format.Parse(doc, cls(module, message)())
            except json_format.ParseError:
                print(f"ok   refused {doc}")
                continue
            print(f"FAIL json_format accepts {doc}")
            failures += 1
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
