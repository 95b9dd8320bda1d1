#!/usr/bin/env bash
# Whole-command timings of the varnel executable against openssl, with
# hyperfine, and peak memory with GNU time. Run by scripts/bench after the
# build; the first argument is the varnel executable. Targets checked:
#   - start-up: `varnel version` takes at most 1.5 times `openssl version`;
#   - a 1 GiB sign-blob and verify-blob take at most 1.05 times
#     `openssl dgst -sign` / `-verify` (signing net of unlocking the scrypt
#     key file: both sides are also timed on an empty file and that time is
#     subtracted);
#   - peak memory of sign-blob and verify-blob is the same for 1 MiB and
#     1 GiB (the blob is streamed), and verify-blob's under 32 MiB;
#   - with the second argument (the varnel-test-services program), keyless
#     sign-blob with a signing configuration and --bundle of 1 GiB beside
#     `openssl dgst -sign` (reported, no limit: each run also obtains a
#     certificate, a timestamp and a log entry from the loopback services),
#     and its peak memory the same for 1 MiB and 1 GiB; then offline
#     verify-blob of a keyless bundle against the trusted root, per process,
#     median at most 5 ms, and which of libcurl/gRPC that road initialises.
# Prints one line per target with its ratio and PASS or FAIL.
set -euo pipefail
varnel="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
services="${2:+$(cd "$(dirname "$2")" && pwd)/$(basename "$2")}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
export VARNEL_PASSWORD=bench

"$varnel" generate-key-pair 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out peer.key 2>/dev/null
: > empty
head -c 1048576 /dev/urandom > mib
head -c 1073741824 /dev/urandom > gib
sign=("$varnel" sign-blob --key varnel.key --use-signing-config=false --tlog-upload=false)
"${sign[@]}" --output-signature gib.sig gib 2>/dev/null
base64 -d gib.sig > gib.der

mean() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["mean"])' "$@"; }
verdict() {  # name ratio limit
  python3 -c 'import sys; r=float(sys.argv[2]); l=float(sys.argv[3]); v="PASS" if r <= l else "FAIL"; print(f"{sys.argv[1]}: {r:.3f} (limit {l}) {v}")' "$@"
}

echo "== start-up"
hyperfine -N --warmup 20 --runs 300 --export-json startup.json "$varnel version" "openssl version"
verdict "varnel version / openssl version" \
  "$(python3 -c "print($(mean startup.json 0) / $(mean startup.json 1))")" 1.5

echo "== sign 1 GiB (and an empty file, for the key unlock)"
hyperfine -N --warmup 1 --runs 5 --export-json sign.json \
  "${sign[*]} --output-signature out.sig gib" \
  "openssl dgst -sha256 -sign peer.key -out peer.sig gib" \
  "${sign[*]} --output-signature out.sig empty" \
  "openssl dgst -sha256 -sign peer.key -out peer.sig empty"
verdict "sign-blob 1 GiB net / openssl dgst -sign net" \
  "$(python3 -c "print(($(mean sign.json 0) - $(mean sign.json 2)) / ($(mean sign.json 1) - $(mean sign.json 3)))")" 1.05

echo "== verify 1 GiB"
hyperfine -N --warmup 1 --runs 5 --export-json verify.json \
  "$varnel verify-blob --key varnel.pub --signature gib.sig --insecure-ignore-tlog gib" \
  "openssl dgst -sha256 -verify varnel.pub -signature gib.der gib"
verdict "verify-blob 1 GiB / openssl dgst -verify" \
  "$(python3 -c "print($(mean verify.json 0) / $(mean verify.json 1))")" 1.05

echo "== peak memory (KiB) at 1 MiB and 1 GiB"
rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
for what in sign verify; do
  if [ "$what" = sign ]; then
    small=$(rss "${sign[@]}" --output-signature out.sig mib); large=$(rss "${sign[@]}" --output-signature out.sig gib)
  else
    small=$(rss "$varnel" verify-blob --key varnel.pub --signature gib.sig --insecure-ignore-tlog mib || true)
    large=$(rss "$varnel" verify-blob --key varnel.pub --signature gib.sig --insecure-ignore-tlog gib)
  fi
  # Equal within 2 MiB (allocator noise).
  verdict "$what-blob peak RSS 1 GiB - 1 MiB (KiB)" "$(( large - small ))" 2048
  if [ "$what" = verify ]; then
    verdict "verify-blob peak RSS at 1 GiB (KiB)" "$large" 32768
  fi
done

if [ -n "$services" ]; then
  echo "== keyless sign-blob with a signing configuration, 1 GiB"
  # The services stop when this script ends and closes their standard input.
  exec 3> >("$services" --dir "$work/services" >/dev/null 2>&1)
  for _ in $(seq 300); do [ -f "$work/services/services.env" ] && break; sleep 0.1; done
  [ -f "$work/services/services.env" ] || { echo "varnel-test-services did not start"; exit 1; }
  keyless=("$varnel" sign-blob --signing-config "$work/services/signing_config.json"
    --trusted-root "$work/services/trusted_root.json"
    --identity-token "$work/services/token" --yes --bundle keyless.bundle)
  hyperfine -N --warmup 1 --runs 5 --export-json keyless.json \
    "${keyless[*]} gib" \
    "openssl dgst -sha256 -sign peer.key -out peer.sig gib"
  python3 -c "import sys; print(f'keyless sign-blob 1 GiB / openssl dgst -sign: {float(sys.argv[1]):.3f} (reported)')" \
    "$(python3 -c "print($(mean keyless.json 0) / $(mean keyless.json 1))")"
  small=$(rss "${keyless[@]}" mib); large=$(rss "${keyless[@]}" gib)
  echo "keyless sign-blob peak RSS: 1 MiB ${small} KiB, 1 GiB ${large} KiB"
  verdict "keyless sign-blob peak RSS 1 GiB - 1 MiB (KiB)" "$(( large - small ))" 2048

  echo "== offline verify-blob of a keyless bundle (1 KiB), per process"
  head -c 1024 /dev/urandom > kib
  "${keyless[@]}" kib 2>/dev/null
  # shellcheck disable=SC1091
  . "$work/services/services.env"
  offline=("$varnel" verify-blob --bundle keyless.bundle
    --trusted-root "$work/services/trusted_root.json" --certificate-identity user@example.com
    --certificate-oidc-issuer "$VARNEL_TEST_OIDC_ISSUER" kib)
  hyperfine -N --warmup 10 --runs 100 --export-json offline.json \
    "${offline[*]}" "$varnel version" "openssl version"
  verdict "offline keyless verify-blob median (ms)" \
    "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"] * 1000)' offline.json)" 5
  # That road asks no service: neither the HTTP client nor the RPC stack
  # may be initialised (what the executable links at start-up is listed
  # too, for the record).
  loaded=$(LD_DEBUG=libs "${offline[@]}" 2>&1 >/dev/null | grep -c 'calling init: .*\(libcurl\|libgrpc\)' || true)
  echo "libraries initialised by the offline road among libcurl/libgrpc: $loaded"
fi
