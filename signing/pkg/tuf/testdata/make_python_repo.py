#!/usr/bin/python3
"""Writes a TUF repository independently of our own code, for the TUF
clients' cross-check: root rotation 1 -> 2, a consistent snapshot layout
("N.role.json", "targets/<hash>.<name>"), keys of three types
(ed25519, ecdsa-sha2-nistp256, rsassa-pss-sha256), a delegated role, and
targets with the custom metadata the legacy client reads by usage.

Every document is signed over securesystemslib's canonical JSON of its
"signed" member (securesystemslib.formats.encode_canonical) with keys made
by securesystemslib.keys; key ids are the SHA-256 of each key object's
canonical form. Metadata expires one day after the run.

Usage: make_python_repo.py OUTPUT_DIR [--no-trusted-root]
(--no-trusted-root leaves the target trusted_root.json out, as repositories
made before it existed do.)
"""
import datetime
import hashlib
import json
import os
import sys

from securesystemslib import formats, keys


def canonical(obj):
    return formats.encode_canonical(obj).encode("utf-8")


class Key:
    def __init__(self, kind):
        if kind == "ed25519":
            self.ssl = keys.generate_ed25519_key()
        elif kind == "p256":
            self.ssl = keys.generate_ecdsa_key()
        else:
            self.ssl = keys.generate_rsa_key(2048)
        self.obj = {"keytype": self.ssl["keytype"], "scheme": self.ssl["scheme"],
                    "keyval": {"public": self.ssl["keyval"]["public"]}}
        self.id = hashlib.sha256(canonical(self.obj)).hexdigest()

    def sign(self, data):
        return keys.create_signature(self.ssl, data)["sig"]


EXPIRES = (datetime.datetime.now(datetime.timezone.utc) +
           datetime.timedelta(days=1)).strftime("%Y-%m-%dT%H:%M:%SZ")


def envelope(signed, signers):
    data = canonical(signed)
    return {"signatures": [{"keyid": k.id, "sig": k.sign(data)} for k in signers],
            "signed": signed}


def write(out, name, doc):
    data = json.dumps(doc, indent=2).encode("utf-8")
    path = os.path.join(out, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return data


def meta(version, data):
    return {"version": version, "length": len(data),
            "hashes": {"sha256": hashlib.sha256(data).hexdigest(),
                       "sha512": hashlib.sha512(data).hexdigest()}}


def common(kind, version):
    return {"_type": kind, "spec_version": "1.0.31", "version": version, "expires": EXPIRES}


def root(version, root_keys, threshold, roles):
    body = common("root", version)
    body["consistent_snapshot"] = True
    body["keys"] = {k.id: k.obj for k in root_keys}
    body["roles"] = {"root": {"keyids": [k.id for k in root_keys], "threshold": threshold}}
    for name, (ks, t) in roles.items():
        for k in ks:
            body["keys"][k.id] = k.obj
        body["roles"][name] = {"keyids": [k.id for k in ks], "threshold": t}
    return body


def add_target(out, targets, name, content, custom=None):
    sha256 = hashlib.sha256(content).hexdigest()
    sha512 = hashlib.sha512(content).hexdigest()
    entry = {"length": len(content), "hashes": {"sha256": sha256, "sha512": sha512}}
    if custom is not None:
        entry["custom"] = custom
    targets[name] = entry
    head, base = os.path.split(name)
    for h in (sha256, sha512):
        path = os.path.join(out, "targets", head, h + "." + base)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


def main():
    out = sys.argv[1]
    with_trusted_root = "--no-trusted-root" not in sys.argv[2:]
    r1, r2, r3 = Key("ed25519"), Key("p256"), Key("ed25519")
    ts, snap, tg, deleg = Key("p256"), Key("rsa"), Key("ed25519"), Key("ed25519")
    roles = {"timestamp": ([ts], 1), "snapshot": ([snap], 1), "targets": ([tg], 1)}
    write(out, "1.root.json", envelope(root(1, [r1, r2], 2, roles), [r1, r2]))
    write(out, "2.root.json", envelope(root(2, [r2, r3], 2, roles), [r1, r2, r3]))

    deleg_targets = {}
    add_target(out, deleg_targets, "sub/file.txt", b"delegated by python\n")
    deleg_body = common("targets", 1)
    deleg_body["targets"] = deleg_targets
    deleg_data = write(out, "1.deleg.json", envelope(deleg_body, [deleg]))

    top = {}
    if with_trusted_root:
        add_target(out, top, "trusted_root.json",
                   b'{"mediaType":"application/vnd.dev.bramwick.trustedroot+json;version=0.1"}')
    add_target(out, top, "pelto.pub", b"python pelto key\n",
               {"bramwick": {"usage": "Pelto", "status": "Active", "uri": "https://pelto.bramwick.dev"}})
    add_target(out, top, "ctfe.pub", b"python ctfe key\n",
               {"bramwick": {"usage": "CTFE", "status": "Expired"}})
    targets_body = common("targets", 1)
    targets_body["targets"] = top
    targets_body["delegations"] = {
        "keys": {deleg.id: deleg.obj},
        "roles": [{"name": "deleg", "keyids": [deleg.id], "threshold": 1,
                   "terminating": True, "paths": ["sub/*"]}]}
    targets_data = write(out, "1.targets.json", envelope(targets_body, [tg]))

    snapshot_body = common("snapshot", 1)
    snapshot_body["meta"] = {"targets.json": meta(1, targets_data),
                             "deleg.json": meta(1, deleg_data)}
    snapshot_data = write(out, "1.snapshot.json", envelope(snapshot_body, [snap]))

    timestamp_body = common("timestamp", 1)
    timestamp_body["meta"] = {"snapshot.json": meta(1, snapshot_data)}
    write(out, "timestamp.json", envelope(timestamp_body, [ts]))


if __name__ == "__main__":
    main()
