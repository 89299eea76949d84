#!/usr/bin/env bash
# Builds the service and the simulator of another revision, the way the current build is
# built, for the benchmarks that measure the two side by side in one run:
#
#   scripts/bench-baseline.sh REV OUTDIR
#   VANTREL_BASELINE_BINARY=OUTDIR/vantrel-modbusd build/bench/catalogue_start_bench
#
# REV is checked out in a temporary git worktree under OUTDIR, built there with the build
# type, compilers and flags of the current build (BUILD_DIR, default: build; RelWithDebInfo
# and the default compilers when it has not been configured), and the worktree is removed
# again with `git worktree remove`. OUTDIR keeps vantrel-modbusd and vantrel-rtu-sim, and
# REVISION with the commit they were built from.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -ne 2 ]; then
    echo "usage: $0 REV OUTDIR" >&2
    exit 2
fi
rev="$1"
mkdir -p "$2"
out="$(cd "$2" && pwd)"
current="${BUILD_DIR:-$root/build}"
commit="$(git -C "$root" rev-parse --verify "$rev^{commit}")"

# A cache entry of the current build, or the default given.
cached() {
    local value=""
    if [ -f "$current/CMakeCache.txt" ]; then
        value="$(sed -n "s/^$1:[A-Z]*=//p" "$current/CMakeCache.txt" | head -n 1)"
    fi
    echo "${value:-$2}"
}

flags=(
    -DCMAKE_BUILD_TYPE="$(cached CMAKE_BUILD_TYPE RelWithDebInfo)"
    -DCMAKE_C_COMPILER="$(cached CMAKE_C_COMPILER "${CC:-cc}")"
    -DCMAKE_CXX_COMPILER="$(cached CMAKE_CXX_COMPILER "${CXX:-c++}")"
    -DCMAKE_C_FLAGS="$(cached CMAKE_C_FLAGS "")"
    -DCMAKE_CXX_FLAGS="$(cached CMAKE_CXX_FLAGS "")"
    -DVANTREL_SANITIZE="$(cached VANTREL_SANITIZE "")"
    -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF
)

tree="$(mktemp -d "$out/baseline-tree.XXXXXX")"
rmdir "$tree"  # git worktree add makes it
# The worktree goes with git's own command, which removes only what it checked out and the
# build folder inside it, and forgets the worktree in the repository.
cleanup() {
    if [ -d "$tree" ]; then
        git -C "$root" worktree remove --force "$tree" || echo "left behind: $tree" >&2
    fi
    git -C "$root" worktree prune
}
trap cleanup EXIT

git -C "$root" worktree add --detach "$tree" "$commit" >/dev/null
cmake -S "$tree" -B "$tree/build" "${flags[@]}" >/dev/null
cmake --build "$tree/build" -j"$(nproc)" --target vantrel-modbusd vantrel-rtu-sim
install -m 0755 "$tree/build/vantrel-modbusd" "$tree/build/vantrel-rtu-sim" "$out/"
echo "$commit" >"$out/REVISION"
echo "baseline $commit: $out/vantrel-modbusd, $out/vantrel-rtu-sim (${flags[*]})"
