#!/bin/sh
# Checks the loopback registry that scripts/test starts: builds a minimal
# OCI image layout by hand, pushes it with skopeo, pulls it back and
# compares manifest digests. Exits 77 (skipped) without a registry.
set -eu

if [ -z "${VARNEL_TEST_REGISTRY:-}" ]; then
  echo "VARNEL_TEST_REGISTRY is not set; skipping" >&2
  exit 77
fi
case "$VARNEL_TEST_REGISTRY" in
  127.*|localhost:*|\[::1\]:*) ;;
  *) echo "VARNEL_TEST_REGISTRY must be on loopback, got $VARNEL_TEST_REGISTRY" >&2; exit 1 ;;
esac
if ! command -v skopeo >/dev/null 2>&1; then
  echo "skopeo not installed; skipping" >&2
  exit 77
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
layout="$work/layout"
blobs="$layout/blobs/sha256"
mkdir -p "$blobs" "$work/rootfs"

sha() { sha256sum "$1" | cut -d' ' -f1; }
size() { wc -c <"$1" | tr -d ' '; }
# Stores a file as a blob and prints its digest.
store() {
  d="$(sha "$1")"
  cp "$1" "$blobs/$d"
  echo "$d"
}

# One layer holding one file; fixed owner and times keep it reproducible.
printf 'varnel registry smoke test\n' >"$work/rootfs/hello.txt"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 \
  -C "$work/rootfs" -cf "$work/layer.tar" hello.txt
diff_id="$(sha "$work/layer.tar")"
gzip -n -c "$work/layer.tar" >"$work/layer.tar.gz"
layer="$(store "$work/layer.tar.gz")"
layer_size="$(size "$work/layer.tar.gz")"

printf '{"architecture":"amd64","os":"linux","rootfs":{"type":"layers","diff_ids":["sha256:%s"]},"config":{}}' \
  "$diff_id" >"$work/config.json"
config="$(store "$work/config.json")"
config_size="$(size "$work/config.json")"

printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":"application/vnd.oci.image.config.v1+json","digest":"sha256:%s","size":%s},"layers":[{"mediaType":"application/vnd.oci.image.layer.v1.tar+gzip","digest":"sha256:%s","size":%s}]}' \
  "$config" "$config_size" "$layer" "$layer_size" >"$work/manifest.json"
manifest="$(store "$work/manifest.json")"
manifest_size="$(size "$work/manifest.json")"

printf '{"schemaVersion":2,"manifests":[{"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":"sha256:%s","size":%s,"annotations":{"org.opencontainers.image.ref.name":"tag"}}]}' \
  "$manifest" "$manifest_size" >"$layout/index.json"
printf '{"imageLayoutVersion":"1.0.0"}' >"$layout/oci-layout"

# Accept any image: this checks transport, not signatures.
printf '{"default":[{"type":"insecureAcceptAnything"}]}' >"$work/policy.json"
printf '{}' >"$work/auth.json"
skopeo_() { skopeo --policy "$work/policy.json" "$@"; }

ref="docker://$VARNEL_TEST_REGISTRY/smoke:1"
skopeo_ copy --quiet --preserve-digests --dest-tls-verify=false --dest-authfile "$work/auth.json" \
  "oci:$layout:tag" "$ref"

pushed="$(skopeo_ inspect --raw --tls-verify=false --authfile "$work/auth.json" "$ref" | sha256sum | cut -d' ' -f1)"
if [ "$pushed" != "$manifest" ]; then
  echo "registry holds manifest sha256:$pushed, pushed sha256:$manifest" >&2
  exit 1
fi

skopeo_ copy --quiet --preserve-digests --src-tls-verify=false --src-authfile "$work/auth.json" \
  "$ref" "oci:$work/back:tag"
back="$(sed -n 's/.*"digest":"sha256:\([0-9a-f]*\)".*/\1/p' "$work/back/index.json")"
if [ "$back" != "$manifest" ]; then
  echo "pulled manifest sha256:$back, pushed sha256:$manifest" >&2
  exit 1
fi
cmp "$work/back/blobs/sha256/$layer" "$blobs/$layer"
echo "pushed and pulled sha256:$manifest"
