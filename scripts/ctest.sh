#!/usr/bin/env bash
# Runs every test of a build folder under CTest: scripts/ctest.sh BUILD_DIR [ctest arguments].
# A skipped test did not run, so any skip ends the run with status 1 and one line: how many,
# the first one and why, and how to run them. VANTREL_ALLOW_SKIPS=1 turns that line into a
# warning. A skip for a missing tool that scripts/install-deps.sh does not install is only
# reported.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:?usage: scripts/ctest.sh BUILD_DIR [ctest arguments]}"
shift

output="$(mktemp)"
trap 'rm -f "$output"' EXIT
status=0
ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure --timeout 900 "$@" | tee "$output" ||
    status=$?

# "name<TAB>reason" for each skipped test, in CTest's order (by number).
skips() {
    local log="$dir/Testing/Temporary/LastTest.log"
    sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$output" | while IFS= read -r name; do
        local reason=""
        [ -f "$log" ] && reason="$(awk -v name="$name" '
            /^[0-9]+\/[0-9]+ Test: / { current = substr($0, index($0, "Test: ") + 6); next }
            grab { print; exit }
            current == name && /: Skipped$/ { grab = 1 }' "$log")"
        printf '%s\t%s\n' "$name" "${reason:-no reason given}"
    done
}

# True when the reason names a tool that scripts/install-deps.sh does not install.
tool_not_installed() {
    local package
    package="$(sed -n 's/^optional tool missing: .* (Debian package \([^)]*\))$/\1/p' <<<"$1")"
    [ -n "$package" ] && ! "$root/scripts/install-deps.sh" --list | grep -qx -- "$package"
}

how_to_run() {
    case "$1" in
        "needs root "*) echo "run them as root" ;;
        *namespaces*)
            echo "run them as root, or as a user where user namespaces are allowed (sysctl" \
                "user.max_user_namespaces above 0; in a chroot only root; in a container, one" \
                "allowed to make namespaces)"
            ;;
        "optional tool missing: "*) echo "scripts/install-deps.sh installs it" ;;
        *) echo "see $dir/Testing/Temporary/LastTest.log" ;;
    esac
}

tests() { if [ "$1" -eq 1 ]; then echo "1 test"; else echo "$1 tests"; fi; }

counted=0
uncounted=0
first=""
first_other=""
while IFS=$'\t' read -r name reason; do
    if tool_not_installed "$reason"; then
        uncounted=$((uncounted + 1))
        [ -n "$first_other" ] || first_other="$name: $reason"
    else
        counted=$((counted + 1))
        [ -n "$first" ] || { first="$name: $reason"; first_reason="$reason"; }
    fi
done < <(skips)

total="$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$output")"
others=""
if [ "$uncounted" -gt 0 ]; then
    others="$(tests "$uncounted") skipped for a tool that scripts/install-deps.sh does not install"
    others+=" (first $first_other)"
fi
if [ "$counted" -gt 0 ]; then
    line="$(tests "$counted") skipped"
    [ -z "$total" ] || line="$counted of $total tests skipped"
    line+=", first $first; $(how_to_run "$first_reason")"
    [ -z "$others" ] || line+="; also $others"
    if [ "${VANTREL_ALLOW_SKIPS:-}" = 1 ]; then
        echo "warning: $line (allowed by VANTREL_ALLOW_SKIPS=1)" >&2
    else
        echo "FAILED: $line; VANTREL_ALLOW_SKIPS=1 accepts skips" >&2
        [ "$status" -ne 0 ] || status=1
    fi
elif [ -n "$others" ]; then
    echo "note: $others" >&2
fi
exit "$status"
