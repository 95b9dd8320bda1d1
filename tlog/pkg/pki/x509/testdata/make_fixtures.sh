#!/bin/sh
# Makes the fixtures of x509_test.cc with the openssl command line. Run from
# this folder; it rewrites every file it names.
set -eu
ossl() { openssl "$@" 2>/dev/null; }

# Root CA, an intermediate, and a leaf with SANs (an e-mail partly in
# capitals, a string without an at-sign stored as e-mail, DNS, URI).
ossl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout root.key \
  -subj /CN=Fixture-Root -days 3650 -out root.pem \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
ossl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout inter.key \
  -subj /CN=Fixture-Intermediate -out inter.csr
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n' > inter.ext
ossl x509 -req -in inter.csr -CA root.pem -CAkey root.key -CAcreateserial -days 3650 \
  -extfile inter.ext -out inter.pem
ossl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key \
  -subj /CN=Fixture-Leaf -out leaf.csr
printf 'subjectAltName=email:Alice.Example@Example.COM,email:not-an-address,DNS:leaf.example.org,URI:https://ci.example.org/job/1\n' > leaf.ext
ossl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -CAcreateserial -days 3650 \
  -extfile leaf.ext -out leaf.pem
cat leaf.pem inter.pem root.pem > chain.pem
# A second root that signed nothing here: the chain ending in it is broken.
ossl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout other_root.key \
  -subj /CN=Other-Root -days 3650 -out other_root.pem
cat leaf.pem inter.pem other_root.pem > broken_chain.pem

# A leaf that expired long ago, issued with openssl ca by a root that was
# valid at the time (both made with backdated validity).
mkdir -p ca.d && : > ca.d/index.txt && echo 01 > ca.d/serial
cat > ca.cnf <<'CNF'
[ca]
default_ca = fixture
[fixture]
database = ca.d/index.txt
serial = ca.d/serial
new_certs_dir = ca.d
default_md = sha256
policy = any
copy_extensions = copy
unique_subject = no
[any]
commonName = supplied
[v3_ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign
CNF
ossl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout old_root.key \
  -subj /CN=Fixture-Old-Root -out old_root.csr
ossl ca -batch -config ca.cnf -selfsign -keyfile old_root.key -in old_root.csr -extensions v3_ca \
  -startdate 19990101000000Z -enddate 20301231000000Z -notext -out old_root.pem
ossl req -new -newkey rsa:2048 -nodes -keyout expired.key -subj /CN=Fixture-Expired \
  -addext subjectAltName=email:expired@example.org -out expired.csr
ossl ca -batch -config ca.cnf -cert old_root.pem -keyfile old_root.key -in expired.csr \
  -startdate 20000101000000Z -enddate 20000201000000Z -notext -out expired.pem
cat expired.pem old_root.pem > expired_chain.pem

# A bare key and the signatures over message.txt.
printf 'the artifact\n' > message.txt
ossl pkey -in leaf.key -pubout -out leaf_pub.pem
ossl dgst -sha256 -sign leaf.key -out message.leaf.sig message.txt
ossl dgst -sha256 -sign expired.key -out message.expired.sig message.txt

# The leaf certificate in PEM with a header line and 76-character lines.
{ echo '-----BEGIN CERTIFICATE-----'; echo 'Comment: with a header'; echo;
  ossl x509 -in leaf.pem -outform DER | base64 -w 76; echo '-----END CERTIFICATE-----'; } > leaf_76.pem

rm -rf ca.d ca.cnf *.csr *.ext *.srl *.key
