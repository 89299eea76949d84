#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each for FUZZ_SECONDS (default 60)
# on a copy of its seed corpus, so the corpus in the repository does not grow. Fails on the
# first crash, leak, timeout or out-of-memory; the input that caused it is kept in
# FUZZ_ARTIFACTS (default build-fuzz/artifacts) and belongs in the corpus as a regression case
# once fixed. Prints the executions of each target.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${BUILD_DIR:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
artifacts="${FUZZ_ARTIFACTS:-$dir/artifacts}"

# target:corpus folder:seconds one input may take (the request path waits for a silent
# device up to its response timeouts).
targets=(
    "connection_params_fuzz:connection_params:10"
    "block_decoding_fuzz:block_decoding:10"
    "catalogue_loading_fuzz:catalogue_loading:10"
    "request_path_fuzz:request_path:30"
)

CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTREL_FUZZ=ON -DVANTREL_TESTS=OFF >/dev/null
names=()
for entry in "${targets[@]}"; do
    names+=("${entry%%:*}")
done
# Only the fuzz targets (and the simulator they start): nothing else is needed to fuzz.
cmake --build "$dir" -j"$(nproc)" --target "${names[@]}" >/dev/null

work="$(mktemp -d)"
trap 'rm -rf --one-file-system "$work"' EXIT
mkdir -p "$artifacts"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

summary=()
for entry in "${targets[@]}"; do
    IFS=: read -r name corpus timeout <<<"$entry"
    cp -r "$root/fuzz/corpus/$corpus" "$work/$corpus"
    log="$work/$name.log"
    echo "-- $name: ${seconds} s"
    status=0
    "$dir/fuzz/$name" -max_total_time="$seconds" -timeout="$timeout" -print_final_stats=1 \
        -artifact_prefix="$artifacts/$name-" "$work/$corpus" >"$log" 2>&1 || status=$?
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$log"
        echo "FAIL: $name (exit $status); the input is in $artifacts"
        exit 1
    fi
    line="$name: ${runs:-?} executions in ${seconds} s"
    echo "$line"
    summary+=("$line")
done
echo "== fuzzing: no crash"
printf '%s\n' "${summary[@]}"
