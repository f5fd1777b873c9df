#!/usr/bin/env bash
# Prints zav's version, the one string that the jar's manifest, the POM, `zav --version` and
# the launcher's version resource all carry: $ZAV_VERSION when set; else the tag v<version> of
# the commit checked out; else the base in VERSION followed by the short commit.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ -n "${ZAV_VERSION:-}" ]; then
    echo "$ZAV_VERSION"
    exit 0
fi
tag=$(git -C "$here" tag --points-at HEAD --list 'v[0-9]*' 2>/dev/null | sort -V | tail -n 1 || true)
if [ -n "$tag" ]; then
    echo "${tag#v}"
    exit 0
fi
base=$(tr -d ' \r\n' <"$here/VERSION")
commit=$(git -C "$here" rev-parse --short=8 HEAD 2>/dev/null || true)
echo "$base${commit:+-$commit}"
