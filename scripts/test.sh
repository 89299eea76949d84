#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
dir="${BUILD_DIR:-$root/build}"
BUILD_DIR="$dir" "$root/scripts/build.sh" "$@"
ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure --timeout 900
