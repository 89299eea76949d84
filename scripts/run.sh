#!/usr/bin/env bash
# Installs what is missing, builds, and shows the service at work against a simulated device.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
if [ -x "$root/scripts/demo.sh" ]; then
    exec "$root/scripts/demo.sh"
fi
# Until the demo exists: the service on the example catalogue in a folder of its own.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$root/examples/devices.d" "$root/examples/datapoints.d" "$work/" 2>/dev/null || true
cd "$work"
"$root/build/vantrel-modbusd"
