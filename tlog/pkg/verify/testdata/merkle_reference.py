#!/usr/bin/python3
"""An independent RFC 6962 Merkle tree, written from the RFC's definitions
(MTH, PATH, PROOF/SUBPROOF in section 2.1) with hashlib alone.

  merkle_reference.py LEAF_FILE...

Reads each file as one leaf, in order, and prints one JSON object:
  "roots":       {"n": hex root of the first n leaves}            n = 1..N
  "paths":       {"i/n": [hex audit path of leaf i in tree n]}
  "consistency": {"m/n": [hex proof that tree m is a prefix of n]} 0 < m < n
"""
import hashlib
import json
import sys


def leaf_hash(data):
    return hashlib.sha256(b"\x00" + data).digest()


def node_hash(left, right):
    return hashlib.sha256(b"\x01" + left + right).digest()


def split(n):
    k = 1
    while k * 2 < n:
        k *= 2
    return k


def mth(leaves):
    if not leaves:
        return hashlib.sha256(b"").digest()
    if len(leaves) == 1:
        return leaf_hash(leaves[0])
    k = split(len(leaves))
    return node_hash(mth(leaves[:k]), mth(leaves[k:]))


def path(m, leaves):
    if len(leaves) <= 1:
        return []
    k = split(len(leaves))
    if m < k:
        return path(m, leaves[:k]) + [mth(leaves[k:])]
    return path(m - k, leaves[k:]) + [mth(leaves[:k])]


def subproof(m, leaves, whole):
    n = len(leaves)
    if m == n:
        return [] if whole else [mth(leaves)]
    k = split(n)
    if m <= k:
        return subproof(m, leaves[:k], whole) + [mth(leaves[k:])]
    return subproof(m - k, leaves[k:], False) + [mth(leaves[:k])]


def main():
    leaves = [open(name, "rb").read() for name in sys.argv[1:]]
    out = {"roots": {}, "paths": {}, "consistency": {}}
    for n in range(1, len(leaves) + 1):
        tree = leaves[:n]
        out["roots"][str(n)] = mth(tree).hex()
        for i in range(n):
            out["paths"][f"{i}/{n}"] = [h.hex() for h in path(i, tree)]
        for m in range(1, n):
            out["consistency"][f"{m}/{n}"] = [h.hex() for h in subproof(m, tree, True)]
    json.dump(out, sys.stdout, indent=1, sort_keys=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
