#!/bin/sh
# Makes the fixtures of ssh_test.cc with ssh-keygen (OpenSSH 9.2). Run from
# this folder; private keys are not kept.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'the artifact\n' > message.txt
cp message.txt "$tmp/message.txt"
for t in ed25519 ecdsa rsa; do
  ssh-keygen -q -t $t -N '' -C "Build.Bot@Example.org" -f "$tmp/$t"
  cp "$tmp/$t.pub" $t.pub
  ssh-keygen -q -Y sign -f "$tmp/$t" -n file "$tmp/message.txt"
  mv "$tmp/message.txt.sig" message.$t.sig
done
# ECDSA on P-384 and P-521, RSA signed with SHA-256 instead of SHA-512.
ssh-keygen -q -t ecdsa -b 384 -N '' -C 'not an address' -f "$tmp/p384"
cp "$tmp/p384.pub" p384.pub
ssh-keygen -q -Y sign -f "$tmp/p384" -n file "$tmp/message.txt"
mv "$tmp/message.txt.sig" message.p384.sig
ssh-keygen -q -t ecdsa -b 521 -N '' -C '' -f "$tmp/p521"
cp "$tmp/p521.pub" p521.pub
ssh-keygen -q -Y sign -f "$tmp/p521" -n file "$tmp/message.txt"
mv "$tmp/message.txt.sig" message.p521.sig
ssh-keygen -q -Y sign -f "$tmp/rsa" -n file -O hashalg=sha256 "$tmp/message.txt"
mv "$tmp/message.txt.sig" message.rsa_sha256.sig
# Another namespace.
ssh-keygen -q -Y sign -f "$tmp/ed25519" -n other "$tmp/message.txt"
mv "$tmp/message.txt.sig" message.other_namespace.sig
# A user certificate for the ed25519 key, signed by a CA key.
ssh-keygen -q -t ed25519 -N '' -f "$tmp/ca"
cp "$tmp/ed25519.pub" "$tmp/user.pub"
ssh-keygen -q -s "$tmp/ca" -I build-bot -n bot -V +520w "$tmp/user.pub"
cp "$tmp/user-cert.pub" ed25519-cert.pub
# An authorized-keys line with options before the key.
printf 'from="10.0.0.1,host.example",no-pty,command="echo a b" %s\n' "$(cat ed25519.pub)" > options.pub
for t in ed25519 ecdsa rsa p384 p521; do
  printf 'bot %s\n' "$(cut -d' ' -f1,2 $t.pub)" > "$tmp/allowed"
  ssh-keygen -Y verify -f "$tmp/allowed" -I bot -n file -s message.$t.sig < message.txt >/dev/null
done
# The fingerprint as ssh-keygen prints it.
for f in ed25519.pub; do ssh-keygen -lf $f | cut -d' ' -f2 > $f.fingerprint; done
