#!/usr/bin/python3
"""Writes the TUF test repository of the metadata core's tests.

Every document is written by hand here and signed over the canonical JSON
form of its "signed" member as securesystemslib computes it
(securesystemslib.formats.encode_canonical); ed25519, ecdsa-sha2-nistp256
and rsassa-pss-sha256 signatures come from securesystemslib.keys. The
library cannot make ecdsa-sha2-nistp384 keys, so that one key is made and
used with python3-cryptography, the library securesystemslib itself signs
with. Key ids are the SHA-256 of the canonical form of each key object.

Run from this folder: /usr/bin/python3 make_repo.py
"""
import hashlib
import json
import os

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from securesystemslib import formats, keys

FUTURE = "2099-01-01T00:00:00Z"
PAST = "2001-01-01T00:00:00Z"
OUT = "repo"


def canonical(obj):
    return formats.encode_canonical(obj).encode("utf-8")


class Key:
    def __init__(self, kind):
        self.p384 = None
        if kind == "ed25519":
            self.ssl = keys.generate_ed25519_key()
        elif kind == "p256":
            self.ssl = keys.generate_ecdsa_key()
        elif kind == "rsa":
            self.ssl = keys.generate_rsa_key(2048)
        else:
            self.p384 = ec.generate_private_key(ec.SECP384R1())
        if self.p384 is None:
            self.obj = {
                "keytype": self.ssl["keytype"],
                "scheme": self.ssl["scheme"],
                "keyval": {"public": self.ssl["keyval"]["public"]},
            }
        else:
            pem = self.p384.public_key().public_bytes(
                serialization.Encoding.PEM,
                serialization.PublicFormat.SubjectPublicKeyInfo).decode()
            self.obj = {"keytype": "ecdsa", "scheme": "ecdsa-sha2-nistp384",
                        "keyval": {"public": pem}}
        self.id = hashlib.sha256(canonical(self.obj)).hexdigest()

    def sign(self, data):
        if self.p384 is not None:
            return self.p384.sign(data, ec.ECDSA(hashes.SHA384())).hex()
        return keys.create_signature(self.ssl, data)["sig"]


def envelope(signed, signers, ids=None):
    """Signs with each key of `signers`, listed under its own id or under
    the id at the same place in `ids`."""
    data = canonical(signed)
    sigs = []
    for i, k in enumerate(signers):
        kid = ids[i] if ids else k.id
        sigs.append({"keyid": kid, "sig": k.sign(data)})
    return {"signed": signed, "signatures": sigs}


def write(name, doc):
    # Indented and in insertion order: the reader must canonicalise itself.
    data = json.dumps(doc, indent=1, ensure_ascii=False).encode("utf-8")
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
    return data


def meta_entry(version, data=None):
    entry = {"version": version}
    if data is not None:
        entry["length"] = len(data)
        entry["hashes"] = {"sha256": hashlib.sha256(data).hexdigest(),
                           "sha512": hashlib.sha512(data).hexdigest()}
    return entry


def root_body(version, root_keys, root_threshold, others, expires=FUTURE):
    all_keys = {k.id: k.obj for k in root_keys}
    roles = {"root": {"keyids": [k.id for k in root_keys], "threshold": root_threshold}}
    for role, (ks, threshold) in others.items():
        for k in ks:
            all_keys[k.id] = k.obj
        roles[role] = {"keyids": [k.id for k in ks], "threshold": threshold}
    return {"_type": "root", "spec_version": "1.0.31", "version": version,
            "expires": expires, "consistent_snapshot": True,
            "keys": all_keys, "roles": roles}


def main():
    os.makedirs(OUT, exist_ok=True)
    r1, r2, r3, r4 = Key("ed25519"), Key("p256"), Key("ed25519"), Key("rsa")
    ts, snap = Key("p256"), Key("rsa")
    t1, t2 = Key("ed25519"), Key("p384")
    deleg = Key("ed25519")
    others = {"timestamp": ([ts], 1), "snapshot": ([snap], 1), "targets": ([t1, t2], 2)}

    # Root 1: root threshold 2 (r1, r2); targets threshold 2 (t1, t2).
    root1 = root_body(1, [r1, r2], 2, others)
    write("1.root.json", envelope(root1, [r1, r2]))
    # Rotation 1 -> 2 -> 3, each signed by the old and the new root keys.
    root2 = root_body(2, [r2, r3], 2, others)
    write("2.root.json", envelope(root2, [r1, r2, r3]))
    root3 = root_body(3, [r3, r4], 1, others)
    write("3.root.json", envelope(root3, [r2, r3, r4]))

    # Targets, a delegated role and the chain above them.
    content = b"hello tuf\n"
    os.makedirs(os.path.join(OUT, "targets", "sub"), exist_ok=True)
    with open(os.path.join(OUT, "targets", "file.txt"), "wb") as f:
        f.write(content)
    target = {"length": len(content),
              "hashes": {"sha256": hashlib.sha256(content).hexdigest()},
              "custom": {"note": "plain"}}
    deleg_body = {"_type": "targets", "spec_version": "1.0.31", "version": 1,
                  "expires": FUTURE, "targets": {"sub/file.txt": target}}
    write("deleg.json", envelope(deleg_body, [deleg]))
    targets = {"_type": "targets", "spec_version": "1.0.31", "version": 1,
               "expires": FUTURE, "targets": {"file.txt": target},
               "delegations": {"keys": {deleg.id: deleg.obj}, "roles": [
                   {"name": "deleg", "keyids": [deleg.id], "threshold": 1,
                    "terminating": True, "paths": ["sub/*"]}]}}
    # The snapshot lists targets without hashes (they are optional there), so
    # that the attacks on targets below meet the signature checks.
    write("targets.json", envelope(targets, [t1, t2]))
    snapshot = {"_type": "snapshot", "spec_version": "1.0.31", "version": 1,
                "expires": FUTURE,
                "meta": {"targets.json": meta_entry(1),
                         "deleg.json": meta_entry(1)}}
    snapshot_bytes = write("snapshot.json", envelope(snapshot, [snap]))

    def timestamp(version, expires=FUTURE):
        return {"_type": "timestamp", "spec_version": "1.0.31", "version": version,
                "expires": expires,
                "meta": {"snapshot.json": meta_entry(1, snapshot_bytes)}}
    write("timestamp.json", envelope(timestamp(2), [ts]))

    # Attacks, each otherwise well formed and signed.
    write("attack-timestamp-expired.json", envelope(timestamp(3, PAST), [ts]))
    write("attack-timestamp-rollback.json", envelope(timestamp(1), [ts]))
    write("attack-timestamp-wrong-key.json", envelope(timestamp(3), [snap]))
    write("attack-targets-one-signature.json", envelope(targets, [t1]))
    write("attack-targets-same-key-twice.json", envelope(targets, [t1, t1]))
    # t2's valid signature under an id that names no key of the role.
    unknown = hashlib.sha256(b"no such key").hexdigest()
    write("attack-targets-wrong-keyid.json",
          envelope(targets, [t1, t2], [t1.id, unknown]))
    # t1's signature under t2's id: the id exists but the key did not sign.
    write("attack-targets-keyid-of-other-key.json",
          envelope(targets, [t1, t1], [t1.id, t2.id]))
    tampered = envelope(targets, [t1, t2])
    tampered["signed"]["targets"]["file.txt"]["length"] = 11
    write("attack-targets-tampered.json", tampered)
    targets_v2 = dict(targets, version=2)
    write("attack-targets-unlisted-version.json", envelope(targets_v2, [t1, t2]))
    # Root 2 signed only by its own new keys.
    root2_new = root_body(2, [r3, r4], 2, others)
    write("attack-root-new-keys-only.json", envelope(root2_new, [r3, r4]))
    # Root 3 offered to a client on root 1: a skipped version.
    write("attack-root-skips-version.json",
          envelope(root_body(3, [r1, r2], 2, others), [r1, r2]))
    write("attack-root-expired.json",
          envelope(root_body(2, [r1, r2], 2, others, PAST), [r1, r2]))
    # Root 1 whose root keys sit under ids that are not their hashes.
    bad = root_body(1, [r1, r2], 1, others)
    bad["keys"] = {("0" * 64 if kid == r1.id else kid): obj for kid, obj in bad["keys"].items()}
    bad["roles"]["root"]["keyids"] = ["0" * 64 if kid == r1.id else kid
                                      for kid in bad["roles"]["root"]["keyids"]]
    write("attack-root-wrong-keyid.json",
          envelope(bad, [r1, r2], ["0" * 64, r2.id]))
    # Root 1 whose root threshold is 0.
    zero = root_body(1, [r1, r2], 2, others)
    zero["roles"]["root"]["threshold"] = 0
    write("attack-root-threshold-zero.json", envelope(zero, [r1, r2]))


if __name__ == "__main__":
    main()
