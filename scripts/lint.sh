#!/usr/bin/env bash
# Checks that every C++ file of the repository is formatted as .clang-format says, and runs
# the checks of .clang-tidy over src/ and tools/. clang-tidy needs the compile commands of a
# build: give its folder (default: build), built before. Fails on the first finding of either.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build}"
cd "$root"

if [ ! -f "$dir/compile_commands.json" ]; then
    echo "lint: no $dir/compile_commands.json; build there first (scripts/build.sh)" >&2
    exit 2
fi

echo "-- clang-format"
if ! git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror; then
    echo "lint: format the lines you changed (git clang-format)" >&2
    exit 1
fi

echo "-- clang-tidy over src/ and tools/"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
# run-clang-tidy colours its output whatever it writes to; the colours are taken out. The
# compile commands may be g++'s: -Wconversion then means what it means to g++, as in a clang
# build (see vantrel_warnings in CMakeLists.txt).
run-clang-tidy -quiet -p "$dir" -j "$(nproc)" -extra-arg=-Wno-sign-conversion \
    "^$root/(src|tools)/" 2>&1 |
    sed 's/\x1b\[[0-9;]*m//g' >"$log" || status=$?
# The summary lines ("N warnings generated") count the findings in library headers that the
# header filter suppresses; only the lines that name a file of ours are findings.
if grep -E "^$root/[^ ]+:[0-9]+:[0-9]+: (warning|error):" "$log"; then
    exit 1
fi
if [ "$status" -ne 0 ]; then
    tail -n 40 "$log"
    exit 1
fi
echo "lint: clean"
