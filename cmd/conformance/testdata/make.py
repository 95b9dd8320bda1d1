#!/usr/bin/python3
# Writes the bundle fixtures of conformance_test.cc from the schema fixture
# trust/protos/testdata/bundle_dsse.json (one RFC 3161 timestamp). Run from
# this folder: /usr/bin/python3 testdata/make.py
import json

with open("../../trust/protos/testdata/bundle_dsse.json") as f:
    base = json.load(f)
# Its log entry is schema only (its body is no log entry kind), which the
# bundle reader refuses; the adapter looks at timestamps only.
base["verificationMaterial"]["tlogEntries"] = []


def write(name, doc):
    with open("testdata/" + name, "w") as f:
        f.write(json.dumps(doc, separators=(",", ":"), ensure_ascii=False))


write("one_timestamp.json", base)

empty = json.loads(json.dumps(base))
empty["verificationMaterial"]["timestampVerificationData"] = {}
write("empty_timestamp_data.json", empty)

absent = json.loads(json.dumps(base))
del absent["verificationMaterial"]["timestampVerificationData"]
write("no_timestamp_data.json", absent)

bare = json.loads(json.dumps(base))
del bare["verificationMaterial"]
write("no_verification_material.json", bare)

with open("testdata/not_json.json", "w") as f:
    f.write('{"mediaType":')
