#!/usr/bin/python3
"""Writes the RSA public keys that the weak-key policy must refuse.

Run from this directory: /usr/bin/python3 make_weak_keys.py
Moduli are built with plain integer arithmetic and written as PKIX PEM by
python3-cryptography (Debian package), which does not judge their strength.
"""
import random

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

rng = random.Random(20261217)  # fixed, so the files are reproducible


def is_probable_prime(n, rounds=40):
    if n < 2:
        return False
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for _ in range(rounds):
        a = rng.randrange(2, n - 1)
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def next_prime(n):
    n |= 1
    while not is_probable_prime(n):
        n += 2
    return n


def random_prime(bits):
    while True:
        p = next_prime(rng.getrandbits(bits) | (3 << (bits - 2)) | 1)
        if p.bit_length() == bits:
            return p


def write(name, n, e=65537):
    key = rsa.RSAPublicNumbers(e, n).public_key()
    pem = key.public_bytes(serialization.Encoding.PEM,
                           serialization.PublicFormat.SubjectPublicKeyInfo)
    with open(name, "wb") as f:
        f.write(pem)


def modulus(bits):
    while True:
        n = random_prime(bits // 2) * random_prime(bits - bits // 2)
        if n.bit_length() == bits:
            return n


# Sizes the policy does not allow.
write("weak_rsa_1024.pem", modulus(1024))
write("weak_rsa_2047.pem", modulus(2047))
# A sound 2048-bit modulus with exponent 3.
write("weak_rsa_e3.pem", modulus(2048), e=3)
# 2048 bits with the factor 751 (the largest prime the check tries).
while True:
    n = 751 * random_prime(2038)
    if n.bit_length() == 2048:
        break
write("weak_rsa_small_factor.pem", n)
# Two primes 2^20 apart: Fermat's method finds them in the first round.
while True:
    p = random_prime(1024)
    q = next_prime(p + (1 << 20))
    if (p * q).bit_length() == 2048:
        break
write("weak_rsa_close_primes.pem", p * q)
# Primes of the form k * M + (65537^a mod M), M the product of the primes up
# to 167: the structure of the vulnerable smart-card generator.
small = [q for q in range(2, 168) if is_probable_prime(q)]
M = 1
for q in small:
    M *= q


def roca_prime(bits):
    while True:
        k = rng.getrandbits(bits - M.bit_length() + 1)
        p = k * M + pow(65537, rng.randrange(1, 1 << 20), M)
        if p.bit_length() == bits and is_probable_prime(p):
            return p


while True:
    n = roca_prime(1024) * roca_prime(1024)
    if n.bit_length() == 2048:
        break
write("weak_rsa_roca.pem", n)
