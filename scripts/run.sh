#!/usr/bin/env bash
# Installs what is missing, builds what the demo runs (the service, the simulator, the checker;
# not the tests), and shows the service at work against a simulated line: the demo serves until
# Ctrl-C, then ends what it started and removes its folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
exec "$root/scripts/demo.sh"
