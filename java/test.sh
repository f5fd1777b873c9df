#!/usr/bin/env bash
# Builds zav.jar and runs its tests.
#
#   java/test.sh [--java-only] OUTDIR [X86_DLL X64_DLL]
#
# Runs the JUnit 5 tests against the API and command-line jars (OUTDIR/zav-api.jar,
# OUTDIR/zav-cli.jar, with Debian's picocli and Jackson beside them) and prints the launcher's summary followed by
# one "java: N passed, N failed, N skipped" line. With the two DLLs, the jar carries them and
# check-bindings.sh also compares the natives with the DLLs' exports; --java-only (or
# ZAV_JAVA_ONLY=1) skips that comparison. Exits non-zero when a test or the comparison fails.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/common.sh"

java_only=${ZAV_JAVA_ONLY:-0}
if [ "${1:-}" = --java-only ]; then
    java_only=1
    shift
fi
[ $# -eq 1 ] || [ $# -eq 3 ] || die "usage: $0 [--java-only] OUTDIR [X86_DLL X64_DLL]"
out=$1
shift

"$here/build.sh" "$out" "$@"
out=$(cd "$out" && pwd)

launcher=/usr/share/java/junit-platform-console-standalone.jar
apt_need "$launcher" junit5
# The definition file's schema is checked against what export writes with Debian's validator.
apt_need /usr/lib/python3/dist-packages/jsonschema/__init__.py python3-jsonschema
# The split jars, as a Java build takes them: the tests see picocli under its own name.
jars=$out/zav-service.jar:$out/zav-api.jar:$out/zav-cli.jar:/usr/share/java/picocli.jar:/usr/share/java/jackson-core.jar

test_classes=$out/build/test-classes
rm -rf "$test_classes"
mkdir -p "$test_classes"
mapfile -t sources < <(find "$here/src/test/java" -name '*.java' | sort)
# Strings are joined as in the library's own classes, built for Java 8: the command line's
# benchmark runs the tests' fake of the Java API, whose first join would otherwise be timed
# as the command's own.
"$JAVA_HOME/bin/javac" --release 17 -XDstringConcat=inline -encoding UTF-8 -Xlint:all -Werror \
    -cp "$jars:$launcher" -d "$test_classes" "${sources[@]}"

report=$out/build/junit.txt
set +e
"$JAVA_HOME/bin/java" -Dzav.source="$(cd "$here/.." && pwd)" -jar "$launcher" --disable-banner --disable-ansi-colors \
    --fail-if-no-tests --details=tree --include-engine=junit-jupiter \
    --class-path "$jars:$test_classes" --scan-class-path "$test_classes" 2>&1 |
    tee "$report"
tests_status=${PIPESTATUS[0]}
set -e

bindings_status=0
if [ $# -eq 2 ] && [ "$java_only" != 1 ]; then
    "$here/check-bindings.sh" "$out/jni-headers" "$1" "$2" || bindings_status=$?
elif [ $# -eq 2 ]; then
    echo "bindings: not checked (--java-only)"
fi

# The launcher's summary counts as "[  N tests successful ]" and so on.
count() {
    sed -n "s/^\[ *\([0-9]*\) tests $1 *\].*/\1/p" "$report" | tail -n 1
}
skipped=$(( $(count skipped || echo 0) + $(count aborted || echo 0) ))
echo "java: $(count successful) passed, $(count failed) failed, $skipped skipped"

[ "$tests_status" -eq 0 ] || exit "$tests_status"
exit "$bindings_status"
