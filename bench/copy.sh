#!/usr/bin/env bash
# `varnel copy` of an image with one 1 GiB layer to another repository of the
# loopback registry, beside `skopeo copy docker://… docker://…` of the same
# image, timed with hyperfine in one run; then the peak memory of one copy
# to a fresh repository. Each timed copy goes to a repository of its own, so
# neither tool finds the manifest already there. Run by scripts/bench with
# the registry of scripts/registry started.
#   bench/copy.sh VARNEL
set -euo pipefail
varnel="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
if [ -z "${VARNEL_TEST_REGISTRY:-}" ]; then
  echo "copy.sh: no loopback registry (VARNEL_TEST_REGISTRY); skipped" >&2
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export no_proxy='*' NO_PROXY='*'
reg="$VARNEL_TEST_REGISTRY"
src="$reg/bench/copy-src-$$"

# An OCI layout of one image whose single layer is 1 GiB of random bytes
# (stored as it is: the registry does not look inside).
layout="$work/layout"
mkdir -p "$layout/blobs/sha256"
head -c $((1 << 30)) /dev/urandom >"$work/layer"
layer_digest="$(sha256sum "$work/layer" | cut -d' ' -f1)"
mv "$work/layer" "$layout/blobs/sha256/$layer_digest"
config='{"architecture":"amd64","os":"linux","rootfs":{"type":"layers","diff_ids":["sha256:'"$layer_digest"'"]}}'
config_digest="$(printf '%s' "$config" | sha256sum | cut -d' ' -f1)"
printf '%s' "$config" >"$layout/blobs/sha256/$config_digest"
manifest='{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":"application/vnd.oci.image.config.v1+json","digest":"sha256:'"$config_digest"'","size":'"${#config}"'},"layers":[{"mediaType":"application/vnd.oci.image.layer.v1.tar","digest":"sha256:'"$layer_digest"'","size":'$((1 << 30))'}]}'
manifest_digest="$(printf '%s' "$manifest" | sha256sum | cut -d' ' -f1)"
printf '%s' "$manifest" >"$layout/blobs/sha256/$manifest_digest"
printf '%s' '{"imageLayoutVersion":"1.0.0"}' >"$layout/oci-layout"
printf '%s' '{"schemaVersion":2,"manifests":[{"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":"sha256:'"$manifest_digest"'","size":'"${#manifest}"',"annotations":{"org.opencontainers.image.ref.name":"v1"}}]}' >"$layout/index.json"
printf '%s' '{"default":[{"type":"insecureAcceptAnything"}]}' >"$work/policy.json"
skopeo --policy "$work/policy.json" copy --quiet --dest-tls-verify=false "oci:$layout:v1" "docker://$src:v1"
rm -rf "$layout"

cat >"$work/varnel-copy" <<SH
#!/bin/sh
exec "$varnel" copy --allow-http-registry "$src:v1" "$reg/bench/copy-varnel-$$-\$(date +%s%N):v1" 2>/dev/null
SH
cat >"$work/skopeo-copy" <<SH
#!/bin/sh
exec skopeo --policy "$work/policy.json" copy --quiet --src-tls-verify=false --dest-tls-verify=false "docker://$src:v1" "docker://$reg/bench/copy-skopeo-$$-\$(date +%s%N):v1"
SH
chmod +x "$work/varnel-copy" "$work/skopeo-copy"
hyperfine --warmup 1 --runs 5 -N "$work/varnel-copy" "$work/skopeo-copy"
echo "peak memory (KiB) of one copy:"
for tool in varnel-copy skopeo-copy; do
  /usr/bin/time -f "  $tool %M" "$work/$tool"
done
