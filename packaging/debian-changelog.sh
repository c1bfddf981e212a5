#!/usr/bin/env bash
# Writes the Debian changelog made from CHANGELOG.md on stdout.
# Usage: debian-changelog.sh CHANGELOG.md "Maintainer <address>" "stamp of an unreleased entry"
set -euo pipefail
source=$1
maintainer=$2
unreleased_stamp=$3

entry_end() { # version stamp
    [ -n "$1" ] && printf '\n -- %s  %s\n' "$maintainer" "$2"
    return 0
}

version=""
stamp=""
item=""
flush_item() {
    if [ -n "$item" ]; then
        # Debian wraps its changelog lines before 80 columns.
        printf '%s\n' "$item" | fold -s -w 74 | sed '1s/^/  * /; 2,$s/^/    /; s/ *$//'
        item=""
    fi
}
while IFS= read -r line || [ -n "$line" ]; do
    case $line in
    "## "*)
        flush_item
        [ -n "$version" ] && entry_end "$version" "$stamp" && echo
        read -r _ version date <<<"$line"
        if [ "$date" = unreleased ]; then
            stamp=$unreleased_stamp
        else
            stamp=$(LC_ALL=C date -u -R -d "$date")
        fi
        printf 'zeltosonaro (%s) unstable; urgency=medium\n\n' "$version"
        ;;
    "- "*)
        flush_item
        [ -n "$version" ] && item=${line#- }
        ;;
    "  "*)
        [ -n "$item" ] && item="$item ${line#"${line%%[! ]*}"}"
        ;;
    *)
        flush_item
        ;;
    esac
done <"$source"
flush_item
entry_end "$version" "$stamp"
