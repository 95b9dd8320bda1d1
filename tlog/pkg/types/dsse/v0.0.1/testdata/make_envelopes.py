#!/usr/bin/python3
# Makes the DSSE fixtures of the dsse and intoto entry tests with an
# implementation independent of ours: keys and signatures from
# python3-cryptography, the pre-authentication encoding written out here.
# Run from this folder: /usr/bin/python3 make_envelopes.py
import base64, datetime, json
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


def pae(payload_type: bytes, payload: bytes) -> bytes:
    return b"DSSEv1 %d %s %d %s" % (len(payload_type), payload_type, len(payload), payload)


def write(name, data):
    with open(name, "wb") as f:
        f.write(data)


def key(name):
    k = ec.generate_private_key(ec.SECP256R1())
    write(name + "_key.pem", k.private_bytes(serialization.Encoding.PEM,
                                             serialization.PrivateFormat.PKCS8,
                                             serialization.NoEncryption()))
    write(name + "_pub.pem", k.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
    return k


def cert(k, name):
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "dsse signer")])
    now = datetime.datetime(2026, 1, 1)
    c = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject)
         .public_key(k.public_key()).serial_number(7)
         .not_valid_before(now).not_valid_after(now + datetime.timedelta(days=36500))
         .add_extension(x509.SubjectAlternativeName([
             x509.RFC822Name("dsse@example.com"),
             x509.UniformResourceIdentifier("https://example.com/dsse")]), critical=False)
         .sign(k, hashes.SHA256()))
    write(name + "_cert.pem", c.public_bytes(serialization.Encoding.PEM))


def sign(k, payload_type, payload):
    return base64.b64encode(k.sign(pae(payload_type.encode(), payload),
                                   ec.ECDSA(hashes.SHA256()))).decode()


def envelope(name, payload_type, payload, signers):
    env = {"payloadType": payload_type,
           "payload": base64.b64encode(payload).decode(),
           "signatures": [{"keyid": kid, "sig": sign(k, payload_type, payload)}
                          for k, kid in signers]}
    write(name, json.dumps(env).encode())


a = key("a")
b = key("b")
cert(b, "b")
statement = json.dumps({
    "_type": "https://in-toto.io/Statement/v0.1",
    "predicateType": "https://slsa.dev/provenance/v0.2",
    "subject": [{"name": "artifact <one>", "digest": {"sha256": "a" * 64}},
                {"name": "two", "digest": {"sha512": "b" * 128}}],
    "predicate": {"builder": {"id": "https://example.com/builder"},
                  "buildType": "https://example.com/type",
                  "materials": [{"uri": "git+https://example.com/src", "digest": {"sha1": "c" * 40}}]},
}).encode()
intoto = "application/vnd.in-toto+json"
envelope("intoto_two_keys.json", intoto, statement, [(a, "key <a> & co"), (b, "")])
envelope("intoto_same_key_twice.json", intoto, statement, [(a, ""), (a, "")])
envelope("plain_one_key.json", "text/plain", b"hello <dsse>\n", [(a, "")])
envelope("intoto_not_json.json", intoto, b"not json", [(a, "")])
