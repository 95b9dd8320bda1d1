#!/bin/sh
# Makes the peltod fixtures with the real tools. Run from this folder.
set -eu
printf 'peltod artifact <&>\n' > artifact.txt
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# OpenPGP: an Ed25519 key without passphrase, armored key and detached signature.
export GNUPGHOME="$tmp/gnupg"
mkdir -m 700 "$GNUPGHOME"
gpg --batch --quiet --passphrase '' --quick-gen-key 'Peltod Test <pgp@example.com>' ed25519 sign never
gpg --batch --quiet --armor --export pgp@example.com > pgp.pub.asc
gpg --batch --quiet --armor --detach-sign --output artifact.txt.asc artifact.txt

# minisign: a key without password.
minisign -G -W -f -p minisign.pub -s "$tmp/minisign.key" > /dev/null
minisign -S -s "$tmp/minisign.key" -m artifact.txt -x artifact.txt.minisig > /dev/null

# SSH: an Ed25519 key, signature in namespace "file".
ssh-keygen -q -t ed25519 -N '' -C peltod@test -f "$tmp/ssh"
cp "$tmp/ssh.pub" ssh.pub
ssh-keygen -q -Y sign -f "$tmp/ssh" -n file artifact.txt
mv artifact.txt.sig artifact.txt.sshsig

# x509: an ECDSA P-256 key and its SHA-256 signature.
openssl ecparam -name prime256v1 -genkey -noout -out "$tmp/ec.pem"
openssl ec -in "$tmp/ec.pem" -pubout -out x509.pub.pem 2> /dev/null
openssl dgst -sha256 -sign "$tmp/ec.pem" -out artifact.txt.x509sig artifact.txt
