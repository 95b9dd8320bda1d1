#!/usr/bin/env bash
# `varnel verify --key` of an image with 100 signatures, with one worker
# beside ten, timed with hyperfine in one run:
#   - with log bundles: each signature's log entry is checked offline;
#   - without them: each signature is searched in the loopback log, which
#     answers every request after 20 ms; there 10 workers must be at least
#     5 times faster than one.
# The fixture (both images in the loopback registry, the log) comes from
# varnel_bench_verify_image_seed. Run by scripts/bench after the build and
# with the registry of scripts/registry started.
#   bench/verify_image.sh VARNEL SEED_PROGRAM
# Prints one line with the ratio and PASS or FAIL.
set -euo pipefail
varnel="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
seed="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
if [ -z "${VARNEL_TEST_REGISTRY:-}" ]; then
  echo "verify_image.sh: no loopback registry (VARNEL_TEST_REGISTRY); skipped" >&2
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# The seeder serves the log until this script ends and closes its input.
exec 3> >("$seed" "$VARNEL_TEST_REGISTRY" "$work" >"$work/seed.log" 2>&1)
for _ in $(seq 600); do [ -f "$work/bench.env" ] && break; sleep 0.1; done
[ -f "$work/bench.env" ] || { echo "the image fixture was not made:"; cat "$work/seed.log"; exit 1; }
# shellcheck source=/dev/null
source "$work/bench.env"

# The log's key from a file (so no trust material is fetched over TUF),
# the log itself for the online search.
export BRAMWICK_PELTO_PUBLIC_KEY="$work/log.pub"
export no_proxy='*' NO_PROXY='*'
verify="$varnel verify --allow-http-registry --key $work/key.pub --pelto-url $LOG_URL -o text"
# Each command must verify all 100 signatures before it is timed.
for image in "$IMAGE_BUNDLED" "$IMAGE_BARE"; do
  lines="$($verify "$image" 2>/dev/null | wc -l)"
  [ "$lines" = 100 ] || { echo "verify of $image printed $lines signatures, not 100"; exit 1; }
done

echo "== verify --key, 100 signatures, 1 and 10 workers"
hyperfine -N --warmup 1 --runs 5 --export-json verify_image.json \
  "$verify --max-workers 1 $IMAGE_BUNDLED" \
  "$verify --max-workers 10 $IMAGE_BUNDLED" \
  "$verify --max-workers 1 $IMAGE_BARE" \
  "$verify --max-workers 10 $IMAGE_BARE"
mean() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["mean"])' "$@"; }
python3 - "$(mean verify_image.json 0)" "$(mean verify_image.json 1)" \
  "$(mean verify_image.json 2)" "$(mean verify_image.json 3)" <<'PY'
import sys
b1, b10, s1, s10 = map(float, sys.argv[1:])
print(f"verify with log bundles: 1 worker {b1*1000:.0f} ms, 10 workers {b10*1000:.0f} ms ({b1/b10:.2f}x)")
r = s1 / s10
print(f"verify with the log searched (20 ms answers): 1 worker / 10 workers: {r:.2f} (at least 5) {'PASS' if r >= 5 else 'FAIL'}")
PY
