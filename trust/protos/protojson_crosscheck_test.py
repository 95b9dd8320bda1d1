#!/usr/bin/python3
"""Independent check of our protobuf JSON: Debian's python3-protobuf
(json_format) must read every sample document that our layer writes byte for
byte (protojson_test checks that), and write back the same values; member
order and spacing aside.

Usage: protojson_crosscheck_test.py PROTOC REPO_ROOT PROTOBUF_INCLUDE_DIR
"""
import glob
import json
import os
import subprocess
import sys
import tempfile

SAMPLES = {
    "bundle_dsse.json": ("bundle_pb2", "Bundle"),
    "bundle_message_signature.json": ("bundle_pb2", "Bundle"),
    "trusted_root.json": ("trustroot_pb2", "TrustedRoot"),
    "signing_config.json": ("trustroot_pb2", "SigningConfig"),
    "statement.json": ("statement_pb2", "Statement"),
}

# Edge cases of the mapping, exactly as protojson_test expects our writer to
# produce them.
EDGE_CASES = [
    ("common_pb2", "PublicKey", '{"rawBytes":""}'),
    ("common_pb2", "PublicKey", '{"keyDetails":"PKIX_ECDSA_P256_SHA_256"}'),
    ("common_pb2", "HashOutput", '{"algorithm":99}'),
    ("common_pb2", "SubjectAlternativeName", '{"regexp":""}'),
    ("common_pb2", "TimeRange", '{"start":"1970-01-01T00:00:00.000001Z"}'),
    ("common_pb2", "TimeRange",
     '{"start":"0001-01-01T00:00:00Z","end":"9999-12-31T23:59:59.999999999Z"}'),
    ("common_pb2", "ObjectIdentifier", '{"id":[1,3,6,-1]}'),
    ("pelto_pb2", "TransparencyLogEntry", '{"kindVersion":{"kind":"dsse"},"integratedTime":"-5"}'),
    ("pelto_pb2", "InclusionProof", '{"treeSize":"1","checkpoint":{"envelope":"a\\n"}}'),
    ("bundle_pb2", "VerificationMaterial",
     '{"certificate":{"rawBytes":"AQI="},"tlogEntries":[{"logIndex":"1234"}]}'),
    ("bundle_pb2", "Bundle", '{"dsseEnvelope":{}}'),
    ("envelope_pb2", "Signature", '{"sig":"+/8="}'),
    ("trustroot_pb2", "ServiceConfiguration", '{"selector":"ANY"}'),
    ("trustroot_pb2", "Service", '{"majorApiVersion":4294967295}'),
]


def main():
    protoc, root, include = sys.argv[1:4]
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as out:
        protos = sorted(
            os.path.relpath(p, root)
            for p in glob.glob(os.path.join(root, "trust/protos/*.proto")))
        subprocess.run([protoc, "-I", root, "-I", include, "--python_out", out] + protos,
                       check=True)
        sys.path.insert(0, out)
        import importlib
        from google.protobuf import json_format

        failures = 0
        for name, (module, message) in SAMPLES.items():
            with open(os.path.join(here, "testdata", name), encoding="utf-8") as f:
                ours = f.read()
            cls = getattr(importlib.import_module("trust.protos." + module), message)
            msg = json_format.Parse(ours, cls())  # rejects unknown members
            theirs = json_format.MessageToJson(msg)
            if json.loads(theirs) != json.loads(ours):
                print(f"FAIL {name}: json_format writes different values:\n{theirs}")
                failures += 1
            else:
                print(f"ok   {name}")
        for module, message, ours in EDGE_CASES:
            cls = getattr(importlib.import_module("trust.protos." + module), message)
            theirs = json_format.MessageToJson(json_format.Parse(ours, cls()))
            if json.loads(theirs) != json.loads(ours):
                print(f"FAIL {message} {ours}: json_format writes {theirs}")
                failures += 1
            else:
                print(f"ok   {message} {ours}")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
