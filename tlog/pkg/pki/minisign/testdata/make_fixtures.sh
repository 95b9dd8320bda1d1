#!/bin/sh
# Makes the fixtures of minisign_test.cc with minisign 0.11. Run from this
# folder; the secret keys are not kept.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
minisign -G -W -p key.pub -s "$tmp/key.sec"
minisign -G -W -p other.pub -s "$tmp/other.sec"
printf 'the artifact\n' > message.txt
# Pre-hashed ("ED", BLAKE2b-512 of the file) is the default; -l is the
# plain legacy form ("Ed").
minisign -S -s "$tmp/key.sec" -t 'trusted: prehashed' -x message.prehashed.minisig -m message.txt
minisign -S -l -s "$tmp/key.sec" -t 'trusted: legacy' -x message.legacy.minisig -m message.txt
minisign -S -s "$tmp/other.sec" -x message.other.minisig -m message.txt
minisign -V -p key.pub -x message.prehashed.minisig -m message.txt
minisign -V -p key.pub -x message.legacy.minisig -m message.txt
