#!/usr/bin/env bash
# Proves that a test run left a folder (the machine's /etc) as it found it:
#   scripts/etc-guard.sh record DIR MANIFEST    writes the manifest of DIR
#   scripts/etc-guard.sh compare DIR MANIFEST   exit 1 and one line a path when DIR differs
# The manifest has a line for every entry below DIR, mounts included: its path, type, mode,
# owner, size (files), link target (links) and content hash (files).
set -euo pipefail

manifest() {
    local dir="$1"
    {
        find "$dir" -mindepth 1 -printf '%P\t%y\t%m\t%U:%G\t%s\t%l\n' |
            awk -F'\t' -v OFS='\t' '$2 != "f" { $5 = "-" } { print }'
        find "$dir" -mindepth 1 -type f -printf '%P\0' |
            (cd "$dir" && xargs -0 -r sha256sum --) |
            sed 's/^\([0-9a-f]*\)  \(.*\)$/\2\thash\t\1/'
    } | LC_ALL=C sort
}

# "removed: P", "added: P" and "changed: P" for each path whose lines differ.
differences() {
    { LC_ALL=C diff "$1" "$2" || true; } | sed -n 's/^\([<>]\) \([^\t]*\)\t.*$/\1\t\2/p' |
        awk -F'\t' '
            { seen[$2] = seen[$2] $1; if (!($2 in order)) { order[$2] = ++n; paths[n] = $2 } }
            END {
                for (i = 1; i <= n; i++) {
                    p = paths[i]; s = seen[p]
                    kind = (s ~ /</ && s ~ />/) ? "changed" : (s ~ /</ ? "removed" : "added")
                    print kind ": " p
                }
            }' | LC_ALL=C sort -t' ' -k2 -u
}

command="${1:?usage: scripts/etc-guard.sh record|compare DIR MANIFEST}"
dir="${2:?usage: scripts/etc-guard.sh record|compare DIR MANIFEST}"
file="${3:?usage: scripts/etc-guard.sh record|compare DIR MANIFEST}"
case "$command" in
    record) manifest "$dir" >"$file" ;;
    compare)
        now="$(mktemp)"
        trap 'rm -f "$now"' EXIT
        manifest "$dir" >"$now"
        found="$(differences "$file" "$now")"
        if [ -n "$found" ]; then
            printf '%s\n' "$found"
            exit 1
        fi
        ;;
    *)
        echo "usage: scripts/etc-guard.sh record|compare DIR MANIFEST" >&2
        exit 2
        ;;
esac
