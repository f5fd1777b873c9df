#!/usr/bin/env bash
# Runs the Java API's real-VM tests: this machine's OpenJDK 17 with
# -Xcheck:jni, its natives served through the bridge by zav.dll in Wine, once
# per architecture (x64, then x86), then the bridge benchmark of each.
#
#   tests/jvm/run.sh BUILD_ROOT [ARCH...]      (ARCH: x64, x86; default both)
#
# BUILD_ROOT holds ARCH/bin/zav.dll (the CMake build of each architecture;
# ARCH/bin/vokel.exe is used when it is there) and java/zav.jar
# (java/build.sh). The bridge and the test classes are built in
# BUILD_ROOT/jvm; everything of one architecture's run goes to
# BUILD_ROOT/jvm/ARCH, its Wine prefix included. The x86 run uses 32-bit Wine
# through the Wine rig, under qemu-user where the kernel runs no 32-bit code.
# Fails when a test fails or when the VM reports any JNI warning or error.
# ZAV_JVM_CLASSES=ServiceTest,OriginalContractTest runs only the classes named.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 BUILD_ROOT [x64|x86]..." >&2; exit 2; }
root=$(cd "$1" && pwd)
shift
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(x64 x86)
build_dir=$root/jvm
jar=$root/java/zav.jar
jdk=${ZAV_JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}
junit=/usr/share/java/junit-platform-console-standalone.jar
rig=$top/tests/support/wine-rig
declare -A wines=([x64]=/usr/lib/wine/wine64 [x86]=/usr/lib/wine/wine)
declare -A objdumps=([x64]=x86_64-w64-mingw32-objdump [x86]=i686-w64-mingw32-objdump)
# The VM's own reports of JNI misuse under -Xcheck:jni, and the bridge's.
jni_reports='WARNING in native method|FATAL ERROR in native method|WARNING: JNI local refs|zav bridge:'
bench_calls=${ZAV_JVM_BENCH_CALLS:-500}

# JAVA_HOME names the Linux JDK: Windows programs started in the prefix (the
# launcher among them, through Wine's service control manager) must not take
# it for a Java of theirs.
unset JAVA_HOME

for arch in "${arches[@]}"; do
    [ -n "${wines[$arch]:-}" ] || { echo "error: ARCH must be x64 or x86, not '$arch'" >&2; exit 2; }
    for file in "$root/$arch/bin/zav.dll" "${wines[$arch]}"; do
        [ -e "$file" ] || { echo "error: $file is missing" >&2; exit 2; }
    done
done
for file in "$jar" "$jdk/bin/java" "$junit"; do
    [ -e "$file" ] || { echo "error: $file is missing" >&2; exit 2; }
done

echo "== real-VM tests: building the bridge in $build_dir"
t0=$SECONDS
ZAV_CMAKE_BUILD_ROOT=$root "$here/build.sh" "$build_dir" "${arches[@]}"

classes=$build_dir/test-classes
rm -rf "$classes"
mkdir -p "$classes"
mapfile -t sources < <(find "$here/java" "$here/bench" -name '*.java' | sort)
"$jdk/bin/javac" --release 17 -encoding UTF-8 -Xlint:all -Werror -cp "$jar:$junit" -d "$classes" "${sources[@]}"
echo "== jvm build (bridge, hosts, test classes): $((SECONDS - t0)) s"

# The launcher's summary counts, 0 when there is none (the VM ended early):
# count LOG successful|failed|skipped|aborted
count() {
    local n
    n=$(sed -n "s/^\[ *\([0-9]*\) tests $2 *\].*/\1/p" "$1" | tail -n 1)
    echo "${n:-0}"
}

# run_arch ARCH: the tests, then the benchmark, of one architecture; the
# benchmark's figures go to its bench.txt for the end. Sets status to 1 when
# either fails. (Called plainly, not in a condition, so that set -e still
# ends the script on any other failure.)
status=0
run_arch() {
    local arch=$1
    local out=$build_dir/$arch
    local zav_dll=$root/$arch/bin/zav.dll wine=${wines[$arch]} prefix=$out/wineprefix
    local tests_status t0=$SECONDS

    # The natives zav.dll exports, by their JNI names (a 32-bit export loses
    # its decoration here): tests of the others are skipped. The host looks
    # each one up as a VM of its kind does, so a 32-bit export with the wrong
    # argument size fails its tests rather than skipping them.
    local exports
    exports=$("${objdumps[$arch]}" -p "$zav_dll" |
        sed -n 's/^[[:space:]]*\[ *[0-9]*\] _\{0,1\}\(Java_com_tobrinel_zav_win32_[A-Za-z0-9_]*\)\(@[0-9]*\)\{0,1\}$/\1/p' |
        paste -sd, -)

    # A fresh scratch folder and no records of stand-in runs from before.
    rm -rf "$out/scratch" "$out"/standin-jdk/bin/run-*.txt
    mkdir -p "$out/scratch"

    "$rig" setup "$arch" "$prefix"
    "$rig" start "$arch" "$prefix"
    # shellcheck disable=SC2064  # the values of this run, now
    trap "\"$rig\" stop $arch \"$prefix\"" EXIT

    # The launcher is named explicitly, as the jar has none beside it; the
    # folders of the class path are never searched. The rig gives the VM, and
    # so every Wine process it starts, the prefix and the emulation settings.
    local class_path=$junit:$jar:$classes
    local vm=("$rig" exec "$arch" "$prefix"
        env ZAV_BRIDGE_HOST="$out/host.exe" ZAV_BRIDGE_LIBRARY="$zav_dll"
        "$jdk/bin/java" -Xcheck:jni -XX:ErrorFile="$out/hs_err_pid%p.log" -XX:-CreateCoredumpOnCrash
        -Dzav.test.arch="$arch"
        -Dzav.launcher="$root/$arch/bin/vokel.exe"
        -Dzav.test.bridge="$build_dir/libzavbridge.so"
        -Dzav.test.exports="$exports"
        -Dzav.test.wine="$wine"
        -Dzav.test.probe="$out/service_probe.exe"
        -Dzav.test.standinJdk="$out/standin-jdk"
        -Dzav.test.scratch="$out/scratch"
        -cp "$class_path")

    echo "== real-VM tests, natives from the $arch zav.dll in Wine"
    local log=$out/junit.txt
    set +e
    # ZAV_JVM_CLASSES (class names, comma-separated) runs those test classes alone.
    local select=(--scan-class-path "$classes")
    if [ -n "${ZAV_JVM_CLASSES:-}" ]; then
        select=()
        local name
        for name in ${ZAV_JVM_CLASSES//,/ }; do select+=(--select-class "com.tobrinel.zav.win32.realvm.$name"); done
    fi
    "${vm[@]}" org.junit.platform.console.ConsoleLauncher --disable-banner --disable-ansi-colors \
        --fail-if-no-tests --details=tree --include-engine=junit-jupiter "${select[@]}" \
        >"$log" 2>&1
    tests_status=$?
    set -e
    cat "$log"

    [ "$tests_status" -eq 0 ] || status=1
    if grep -aEq "$jni_reports" "$log"; then
        echo "== JNI misuse reported by the VM (-Xcheck:jni) or the bridge during the $arch tests:"
        echo "$(grep -aEc "$jni_reports" "$log") reports; the first ones with their Java stacks:"
        grep -aEn -A8 "$jni_reports" "$log" >"$log.reports" || true
        head -n 60 "$log.reports"
        status=1
    fi
    if grep -aq '^Test run finished' "$log"; then
        local skipped=$(($(count "$log" skipped) + $(count "$log" aborted)))
        echo "jvm $arch: $(count "$log" successful) passed, $(count "$log" failed) failed, $skipped skipped"
    else
        echo "jvm $arch: the VM ended (status $tests_status) before the test run finished"
    fi
    echo "== jvm $arch tests: $((SECONDS - t0)) s"

    t0=$SECONDS
    local bench_log=$out/bench.txt
    if "${vm[@]}" com.tobrinel.zav.win32.realvm.GetStringBench "$bench_calls" >"$bench_log" 2>&1 &&
        "$rig" run "$arch" "$prefix" "$out/double_bench.exe" "$zav_dll" "$bench_calls" >>"$bench_log" 2>&1; then
        if grep -aEq "$jni_reports" "$bench_log"; then
            echo "JNI misuse reported by the VM (-Xcheck:jni) or the bridge during the benchmark" >>"$bench_log"
            status=1
        fi
    else
        echo "the benchmark failed" >>"$bench_log"
        status=1
    fi
    echo "== jvm $arch benchmark: $((SECONDS - t0)) s"

    "$rig" stop "$arch" "$prefix"
    trap - EXIT
}

for arch in "${arches[@]}"; do
    run_arch "$arch"
done

echo "== benchmark: one getString through the bridge, and through the JNI double in Wine"
for arch in "${arches[@]}"; do
    sed "s/^/$arch /" "$build_dir/$arch/bench.txt"
done
exit $status
