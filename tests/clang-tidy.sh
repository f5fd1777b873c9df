#!/usr/bin/env bash
# clang-tidy over the library (src/) and the launcher (launcher/), and the
# headers of include/ they use, as one build compiles them (its compile
# database), with the checks of .clang-tidy. Fails on any finding.
#
#   tests/clang-tidy.sh BUILD_DIR COMPILER
#
# COMPILER is the build's MinGW-w64 g++: clang-tidy parses for its target
# with its C++ library headers.
set -euo pipefail
build=$(cd "$1" && pwd)
compiler=$2
top=$(cd "$(dirname "$0")/.." && pwd)
target=$("$compiler" -dumpmachine)
# The MinGW headers come with clang's own MinGW target; the C++ library's
# are those of the MinGW g++.
args=(-extra-arg=--target="$target" -extra-arg=-nostdinc++)
while read -r dir; do
    args+=(-extra-arg=-isystem"$dir")
done < <("$compiler" -xc++ -E -v /dev/null 2>&1 | sed -n '/<\.\.\.> search starts/,/End of/p' | grep '/c++')
# The launcher's message table header is made by the build.
[ -e "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: configure the build first" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
# Findings in the project's own headers, not in the JDK's or the system's.
run-clang-tidy -quiet -p "$build" -j "${ZAV_JOBS:-2}" -header-filter="^$top/(src|launcher|include)/" "${args[@]}" \
    "^$top/(src|launcher)/" >"$out" 2>&1 || status=$?
# Only the findings and the lines that show them, without colours or progress.
sed 's/\x1b\[[0-9;]*m//g' "$out" | grep -v -e '^clang-tidy-14 ' -e '^[0-9]* warnings* generated\.' -e '^Suppressed ' \
    -e '^Use -header-filter' -e '^Running clang-tidy' -e '^$' || true
[ "$status" -eq 0 ] && echo "clang-tidy ($target): no findings"
exit "$status"
