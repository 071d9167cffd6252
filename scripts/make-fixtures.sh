#!/usr/bin/env bash
# Makes the committed test fixtures and sample media again from Debian's
# tools (installs them first). Run it only to change the fixtures: encoder
# updates change bytes, so tests check decoded properties, not file hashes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --fixture-tools
for script in */tests/fixtures/make.sh; do
  echo "== $script"
  (cd "$(dirname "$script")" && bash ./make.sh)
done
