#!/usr/bin/python3
"""Makes the SCT fixtures with python3-cryptography; the RFC 6962 structures
are written out by hand.

Run from this folder: /usr/bin/python3 make_scts.py
Outputs:
  sct-root.pem                 a root that issues the leaves directly
  sct-other-root.pem           an unrelated root
  sct-log1-pub.pem, sct-log2-pub.pem   two ECDSA P-256 CT-log keys
  sct-precert.pem              a precertificate (poison extension)
  sct-precert.json             log 1's add-chain answer for it (precert entry)
  sct-embedded.pem             the certificate re-issued from the precertificate
                               with log 1's SCT in its SCT list
  sct-two.pem                  a certificate embedding SCTs of log 1 and log 2
  sct-plain.pem                a certificate without SCTs
  sct-plain.json               log 1's add-chain answer for it (X.509 entry)
Every leaf has code signing and the e-mail SAN signer@example.dev.
"""
import base64
import datetime
import hashlib
import json
import struct

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

SCT_LIST_OID = x509.ObjectIdentifier("1.3.6.1.4.1.11129.2.4.2")
NOT_BEFORE = datetime.datetime(2025, 1, 1, tzinfo=datetime.timezone.utc)
NOT_AFTER = datetime.datetime(2125, 1, 1, tzinfo=datetime.timezone.utc)
SCT_TIME_MS = 1735732800000  # 2025-01-01T12:00:00Z


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def spki(key):
    return key.public_key().public_bytes(serialization.Encoding.DER,
                                         serialization.PublicFormat.SubjectPublicKeyInfo)


def der_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def make_root(cn):
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder().subject_name(name(cn)).issuer_name(name(cn))
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(NOT_BEFORE).not_valid_after(NOT_AFTER)
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .sign(key, hashes.SHA256()))
    return key, cert


root_key, root = make_root("sct root")
_, other_root = make_root("sct other root")
issuer_key_hash = hashlib.sha256(spki(root_key)).digest()
logs = [ec.generate_private_key(ec.SECP256R1()) for _ in range(2)]


def builder(cn):
    leaf_key = ec.generate_private_key(ec.SECP256R1())
    return (x509.CertificateBuilder().subject_name(name(cn)).issuer_name(root.subject)
            .public_key(leaf_key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(NOT_BEFORE).not_valid_after(NOT_AFTER)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CODE_SIGNING]),
                           critical=False)
            .add_extension(x509.SubjectAlternativeName([x509.RFC822Name("signer@example.dev")]),
                           critical=False))


def sct(log, entry_type, signed_entry):
    """The TLS SCT and the add-chain JSON answer of `log` over an entry."""
    data = (struct.pack(">BBQH", 0, 0, SCT_TIME_MS, entry_type) + signed_entry +
            struct.pack(">H", 0))
    sig = log.sign(data, ec.ECDSA(hashes.SHA256()))
    digitally_signed = bytes([4, 3]) + struct.pack(">H", len(sig)) + sig
    log_id = hashlib.sha256(spki(log)).digest()
    wire = bytes([0]) + log_id + struct.pack(">QH", SCT_TIME_MS, 0) + digitally_signed
    answer = {"sct_version": 0, "id": base64.b64encode(log_id).decode(),
              "timestamp": SCT_TIME_MS, "extensions": "",
              "signature": base64.b64encode(digitally_signed).decode()}
    return wire, answer


def precert_entry(precert):
    # The TBS without the poison equals the final TBS without the SCT list,
    # since both extensions sit in the same (last) place.
    b = builder_cache[precert.serial_number]
    plain_tbs = b.sign(root_key, hashes.SHA256()).tbs_certificate_bytes
    return issuer_key_hash + len(plain_tbs).to_bytes(3, "big") + plain_tbs


def sct_list_ext(scts):
    body = b"".join(struct.pack(">H", len(s)) + s for s in scts)
    lst = struct.pack(">H", len(body)) + body
    return x509.UnrecognizedExtension(SCT_LIST_OID, bytes([0x04]) + der_len(len(lst)) + lst)


builder_cache = {}


def embedded_leaf(cn, log_keys):
    b = builder(cn)
    pre = b.add_extension(x509.PrecertPoison(), critical=True).sign(root_key, hashes.SHA256())
    builder_cache[pre.serial_number] = b
    entry = precert_entry(pre)
    made = [sct(k, 1, entry) for k in log_keys]
    final = b.add_extension(sct_list_ext([w for w, _ in made]), critical=False)
    return pre, final.sign(root_key, hashes.SHA256()), made


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


write("sct-root.pem", pem(root))
write("sct-other-root.pem", pem(other_root))
for i, log in enumerate(logs, 1):
    write(f"sct-log{i}-pub.pem", log.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))

pre, embedded, made = embedded_leaf("sct embedded", [logs[0]])
write("sct-precert.pem", pem(pre))
write("sct-precert.json", json.dumps(made[0][1]).encode())
write("sct-embedded.pem", pem(embedded))

_, two, _ = embedded_leaf("sct two", logs)
write("sct-two.pem", pem(two))

plain = builder("sct plain").sign(root_key, hashes.SHA256())
der = plain.public_bytes(serialization.Encoding.DER)
_, answer = sct(logs[0], 0, len(der).to_bytes(3, "big") + der)
write("sct-plain.pem", pem(plain))
write("sct-plain.json", json.dumps(answer).encode())
