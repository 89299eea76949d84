#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; a skipped test fails the run (see
# scripts/ctest.sh; VANTREL_ALLOW_SKIPS=1 accepts skips).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
dir="${BUILD_DIR:-$root/build}"
BUILD_DIR="$dir" "$root/scripts/build.sh" "$@"
"$root/scripts/ctest.sh" "$dir"
