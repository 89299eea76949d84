#!/usr/bin/env bash
# Builds with the benchmarks and runs the HTTP front's table in one run: getSupportedModels
# throughput at 1 and 32 connections against the bare libmicrohttpd server and the library's
# connector, then getCurrentData latency and CPU per request against a bare libmodbus read,
# and getCurrentData while 32 connections flood the service. Extra arguments go to cmake.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${BUILD_DIR:-$root/build}"
BUILD_DIR="$dir" "$root/scripts/build.sh" -DVANTREL_BENCH=ON "$@"
"$dir/bench/http_connector_bench"
"$dir/bench/current_data_bench"
