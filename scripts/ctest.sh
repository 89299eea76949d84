#!/usr/bin/env bash
# Runs every test of a build folder under CTest: scripts/ctest.sh BUILD_DIR [ctest arguments].
# A skipped test did not run, so any skip ends the run with status 1 and one line: how many,
# the first one and why, and how to run them. VANTREL_ALLOW_SKIPS=1 turns that line into a
# warning. Run by an ordinary user, the tests that need root are the one exception: the run
# ends with a line that names them and says how to include them.
# Run as root, it also proves that the tests left the machine's /etc as they found it: a
# manifest is taken before and compared after (scripts/etc-guard.sh), and any difference fails
# the run and names the paths.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:?usage: scripts/ctest.sh BUILD_DIR [ctest arguments]}"
shift

output="$(mktemp)"
etc_manifest="$(mktemp)"
trap 'rm -f "$output" "$etc_manifest"' EXIT
# Root of the machine: uid 0 with the initial user namespace's identity map. Root of a user
# namespace (an ordinary user's run of this script inside a test) can change nothing of the
# machine's /etc, may not read all of it, and cannot run the tests that need root.
as_root=false
if [ "$(id -u)" -eq 0 ] &&
    [ "$(awk '{ print $1, $2, $3 }' /proc/self/uid_map)" = "0 0 4294967295" ]; then
    as_root=true
fi
if $as_root; then
    "$root/scripts/etc-guard.sh" record /etc "$etc_manifest"
fi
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
first=""
needs_root=()
while IFS=$'\t' read -r name reason; do
    if ! $as_root && [[ "$reason" == "needs root "* ]]; then
        needs_root+=("${name%%  # GetParam() = *}")
    else
        counted=$((counted + 1))
        [ -n "$first" ] || { first="$name: $reason"; first_reason="$reason"; }
    fi
done < <(skips)

total="$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$output")"
if [ "$counted" -gt 0 ]; then
    line="$(tests "$counted") skipped"
    [ -z "$total" ] || line="$counted of $total tests skipped"
    line+=", first $first; $(how_to_run "$first_reason")"
    if [ "${VANTREL_ALLOW_SKIPS:-}" = 1 ]; then
        echo "warning: $line (allowed by VANTREL_ALLOW_SKIPS=1)" >&2
    else
        echo "FAILED: $line; VANTREL_ALLOW_SKIPS=1 accepts skips" >&2
        [ "$status" -ne 0 ] || status=1
    fi
fi

if $as_root; then
    if ! changes="$("$root/scripts/etc-guard.sh" compare /etc "$etc_manifest")"; then
        echo "FAILED: the tests changed the machine's /etc:" >&2
        sed 's/^/    /' <<<"$changes" >&2
        status=1
    fi
fi

if [ ${#needs_root[@]} -gt 0 ]; then
    names="$(printf '%s, ' "${needs_root[@]}")"
    verb="need"
    [ ${#needs_root[@]} -ne 1 ] || verb="needs"
    echo "$(tests "${#needs_root[@]}") $verb root and did not run: ${names%, }; run sudo" \
        "scripts/test.sh to include them"
fi
exit "$status"
