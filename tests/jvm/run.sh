#!/usr/bin/env bash
# Runs the Java API's real-VM tests: this machine's OpenJDK 17 with
# -Xcheck:jni, its natives served by the x64 zav.dll in Wine through the
# bridge, then the bridge benchmark.
#
#   tests/jvm/run.sh BUILD_ROOT
#
# BUILD_ROOT holds x64/bin/zav.dll (the CMake x64 build; x64/bin/vokel.exe is
# used when it is there) and java/zav.jar (java/build.sh). Everything of this
# run goes to BUILD_ROOT/jvm, its Wine prefix included. Fails when a test
# fails or when the VM reports any JNI warning or error.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 BUILD_ROOT" >&2; exit 2; }
root=$(cd "$1" && pwd)
out=$root/jvm
zav_dll=$root/x64/bin/zav.dll
jar=$root/java/zav.jar
jdk=${ZAV_JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}
junit=/usr/share/java/junit-platform-console-standalone.jar
wine=/usr/lib/wine/wine64
rig=$top/tests/support/wine-rig
prefix=$out/wineprefix
# The VM's own reports of JNI misuse under -Xcheck:jni, and the bridge's.
jni_reports='WARNING in native method|FATAL ERROR in native method|WARNING: JNI local refs|zav bridge:'
bench_calls=${ZAV_JVM_BENCH_CALLS:-500}

# JAVA_HOME names the Linux JDK: Windows programs started in the prefix (the
# launcher among them, through Wine's service control manager) must not take
# it for a Java of theirs.
unset JAVA_HOME

for file in "$zav_dll" "$jar" "$jdk/bin/java" "$junit" "$wine"; do
    [ -e "$file" ] || { echo "error: $file is missing" >&2; exit 2; }
done

echo "== real-VM tests: building the bridge in $out"
"$here/build.sh" "$out"

# The natives zav.dll exports: tests of the others are skipped, saying so.
exports=$(x86_64-w64-mingw32-objdump -p "$zav_dll" |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(Java_com_tobrinel_zav_win32_[A-Za-z0-9_]*\)$/\1/p' | paste -sd, -)

classes=$out/test-classes
rm -rf "$classes"
mkdir -p "$classes"
mapfile -t sources < <(find "$here/java" "$here/bench" -name '*.java' | sort)
"$jdk/bin/javac" --release 17 -encoding UTF-8 -Xlint:all -Werror -cp "$jar:$junit" -d "$classes" "${sources[@]}"

# A fresh scratch folder and no records of stand-in runs from before.
rm -rf "$out/scratch" "$out"/standin-jdk/bin/run-*.txt
mkdir -p "$out/scratch"

"$rig" setup x64 "$prefix"
"$rig" start x64 "$prefix"
trap '"$rig" stop x64 "$prefix"' EXIT

# The launcher's folder is on the class path, where SCM.lookupForFile finds
# vokel.exe as it finds it beside the jar.
class_path=$junit:$jar:$classes:$root/x64/bin
vm=(env WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    ZAV_BRIDGE_HOST="$out/host.exe" ZAV_BRIDGE_LIBRARY="$zav_dll" ZAV_BRIDGE_WINE="$wine"
    "$jdk/bin/java" -Xcheck:jni -XX:ErrorFile="$out/hs_err_pid%p.log" -XX:-CreateCoredumpOnCrash
    -Dzav.test.bridge="$out/libzavbridge.so"
    -Dzav.test.exports="$exports"
    -Dzav.test.wine="$wine"
    -Dzav.test.probe="$out/service_probe.exe"
    -Dzav.test.standinJdk="$out/standin-jdk"
    -Dzav.test.scratch="$out/scratch"
    -cp "$class_path")

log=$out/junit.txt
set +e
"${vm[@]}" org.junit.platform.console.ConsoleLauncher --disable-banner --disable-ansi-colors \
    --fail-if-no-tests --details=tree --include-engine=junit-jupiter --scan-class-path "$classes" \
    >"$log" 2>&1
tests_status=$?
set -e
cat "$log"

status=0
[ "$tests_status" -eq 0 ] || status=1
if grep -aEq "$jni_reports" "$log"; then
    echo "== JNI misuse reported by the VM (-Xcheck:jni) or the bridge during the tests:"
    echo "$(grep -aEc "$jni_reports" "$log") reports; the first ones with their Java stacks:"
    grep -aEn -A8 "$jni_reports" "$log" >"$log.reports" || true
    head -n 60 "$log.reports"
    status=1
fi

# The launcher's summary counts, 0 when there is none (the VM ended early).
count() {
    local n
    n=$(sed -n "s/^\[ *\([0-9]*\) tests $1 *\].*/\1/p" "$log" | tail -n 1)
    echo "${n:-0}"
}
if grep -aq '^Test run finished' "$log"; then
    skipped=$(($(count skipped) + $(count aborted)))
    echo "jvm: $(count successful) passed, $(count failed) failed, $skipped skipped"
else
    echo "jvm: the VM ended (status $tests_status) before the test run finished"
fi

echo "== benchmark: one getString through the bridge, and through the JNI double in Wine"
bench_log=$out/bench.txt
if "${vm[@]}" com.tobrinel.zav.win32.realvm.GetStringBench "$bench_calls" >"$bench_log" 2>&1 &&
    WINEPREFIX=$prefix WINEDEBUG=-all "$wine" "$out/double_bench.exe" "$zav_dll" "$bench_calls" >>"$bench_log" 2>&1; then
    cat "$bench_log"
    if grep -aEq "$jni_reports" "$bench_log"; then
        echo "== JNI misuse reported by the VM (-Xcheck:jni) or the bridge during the benchmark"
        status=1
    fi
else
    cat "$bench_log"
    echo "== the benchmark failed"
    status=1
fi
exit $status
