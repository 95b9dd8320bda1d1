#!/usr/bin/python3
"""Makes the SCT fixtures: a CA, a leaf issued by it that embeds one SCT
(RFC 6962 section 3.2, precertificate entry) signed by a test CT log key,
and that key. The SCT structure is written out here by hand; the only
library is python3-cryptography for keys, signatures and certificates.

Run from this folder: /usr/bin/python3 make_sct.py
Outputs: sct-ca.pem, sct-leaf.pem, sct-log-pub.pem, sct-other-ca.pem
"""
import datetime
import hashlib
import struct

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

SCT_LIST_OID = x509.ObjectIdentifier("1.3.6.1.4.1.11129.2.4.2")
NOT_BEFORE = datetime.datetime(2025, 1, 1, tzinfo=datetime.timezone.utc)
NOT_AFTER = datetime.datetime(2125, 1, 1, tzinfo=datetime.timezone.utc)
SCT_TIME_MS = 1735732800000  # 2025-01-01T12:00:00Z


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def ca(cn):
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder().subject_name(name(cn)).issuer_name(name(cn))
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(NOT_BEFORE).not_valid_after(NOT_AFTER)
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .sign(key, hashes.SHA256()))
    return key, cert


def der_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


ca_key, ca_cert = ca("sct test ca")
_, other_ca = ca("sct other ca")
log_key = ec.generate_private_key(ec.SECP256R1())
log_spki = log_key.public_key().public_bytes(serialization.Encoding.DER,
                                             serialization.PublicFormat.SubjectPublicKeyInfo)
log_id = hashlib.sha256(log_spki).digest()

leaf_key = ec.generate_private_key(ec.SECP256R1())
serial = x509.random_serial_number()


def leaf_builder():
    return (x509.CertificateBuilder().subject_name(name("sct leaf")).issuer_name(ca_cert.subject)
            .public_key(leaf_key.public_key()).serial_number(serial)
            .not_valid_before(NOT_BEFORE).not_valid_after(NOT_AFTER)
            .add_extension(x509.SubjectAlternativeName([x509.RFC822Name("signer@example.dev")]),
                           critical=False))


# The precertificate TBS is the final TBS without the SCT list extension.
tbs = leaf_builder().sign(ca_key, hashes.SHA256()).tbs_certificate_bytes
issuer_key_hash = hashlib.sha256(ca_cert.public_key().public_bytes(
    serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)).digest()
signed = (struct.pack(">BBQH", 0, 0, SCT_TIME_MS, 1) + issuer_key_hash +
          len(tbs).to_bytes(3, "big") + tbs + struct.pack(">H", 0))
signature = log_key.sign(signed, ec.ECDSA(hashes.SHA256()))
# SignedCertificateTimestamp: version, log id, timestamp, extensions,
# digitally-signed (SHA-256 = 4, ECDSA = 3).
sct = (bytes([0]) + log_id + struct.pack(">Q", SCT_TIME_MS) + struct.pack(">H", 0) +
       bytes([4, 3]) + struct.pack(">H", len(signature)) + signature)
sct_list = struct.pack(">H", len(sct) + 2) + struct.pack(">H", len(sct)) + sct
ext_value = bytes([0x04]) + der_len(len(sct_list)) + sct_list  # OCTET STRING

leaf = (leaf_builder().add_extension(x509.UnrecognizedExtension(SCT_LIST_OID, ext_value),
                                     critical=False).sign(ca_key, hashes.SHA256()))
assert leaf.tbs_certificate_bytes != tbs

for path, cert in (("sct-ca.pem", ca_cert), ("sct-leaf.pem", leaf), ("sct-other-ca.pem", other_ca)):
    with open(path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
with open("sct-log-pub.pem", "wb") as f:
    f.write(log_key.public_key().public_bytes(serialization.Encoding.PEM,
                                              serialization.PublicFormat.SubjectPublicKeyInfo))
