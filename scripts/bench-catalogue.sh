#!/usr/bin/env bash
# The catalogue's figures against a baseline revision (default: main), both built the same
# way and measured in turn in one run: resident memory and start-up at 10 to 10,000
# definitions, the discovery plan over 1000 definitions, the CPU per getCurrentData of 10
# registers and of 125 fields. The baseline is built into BUILD_DIR/baseline-REV (see
# scripts/bench-baseline.sh), once per commit. Run it pinned to the cores that are free, e.g.
#   taskset -c 2-14 scripts/bench-catalogue.sh 093b31c
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${BUILD_DIR:-$root/build}"
rev="${1:-main}"
commit="$(git -C "$root" rev-parse --verify "$rev^{commit}")"
baseline="$dir/baseline-${commit:0:12}"
cmake --build "$dir" -j"$(nproc)" --target catalogue_start_bench discovery_plan_bench \
    current_data_cpu_bench
if [ ! -x "$baseline/vantrel-modbusd" ]; then
    BUILD_DIR="$dir" "$root/scripts/bench-baseline.sh" "$commit" "$baseline"
fi
export VANTREL_BASELINE_BINARY="$baseline/vantrel-modbusd"
# Each one runs even when one before it failed (the start bench fails when a target is missed).
status=0
for bench in catalogue_start_bench discovery_plan_bench current_data_cpu_bench; do
    echo "== $bench"
    "$dir/bench/$bench" || status=1
done
exit "$status"
