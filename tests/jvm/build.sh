#!/usr/bin/env bash
# Builds the bridge between a Java VM on Linux and zav.dll in Wine:
#
#   tests/jvm/build.sh OUTDIR ARCH...
#
# OUTDIR/libzavbridge.so          the Linux JNI library with the natives of the Java API
# and for each ARCH (x64, x86), the Windows programs of that architecture (static):
# OUTDIR/ARCH/host.exe            the host that runs zav.dll of ARCH and records its Windows calls
# OUTDIR/ARCH/standin-jdk/bin/java.exe   a stand-in Java for services started in the tests
# OUTDIR/ARCH/service_probe.exe   reads, starts and watches services for the tests
# OUTDIR/ARCH/double_bench.exe    times _getString through the JNI double, for the benchmark
#
# The x86 programs run in a 32-bit Wine prefix, which runs no 64-bit program.
# Each file is rebuilt only when a source is newer.
#
# When ZAV_CMAKE_BUILD_ROOT names the CMake builds of the native tests (as
# run.sh does), double_bench.exe links their GoogleTest library,
# ZAV_CMAKE_BUILD_ROOT/ARCH/lib/libgtest.a, instead of compiling GoogleTest
# once more: on this machine that compile costs about a minute per
# architecture.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 OUTDIR ARCH..." >&2; exit 2; }
out=$1
shift
arches=("$@")
declare -A compilers=([x64]=x86_64-w64-mingw32-g++-posix [x86]=i686-w64-mingw32-g++-posix)
mkdir -p "$out/generated"
out=$(cd "$out" && pwd)

jdk=${ZAV_JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}
windows_compilers=()
for arch in "${arches[@]}"; do
    [ -n "${compilers[$arch]:-}" ] || { echo "error: ARCH must be x64 or x86, not '$arch'" >&2; exit 2; }
    windows_compilers+=("$(command -v "${compilers[$arch]}" || true)")
done
for tool in "$jdk/include/jni.h" "${windows_compilers[@]}" "$(command -v g++ || true)"; do
    [ -n "$tool" ] && [ -e "$tool" ] || { echo "error: missing ${tool:-a compiler} (JDK 17 headers, MinGW-w64 g++ posix, g++)" >&2; exit 2; }
done

warnings=(-Wall -Wextra -Wshadow -Werror)

# The slot names of the JNI function table, in table order, from the jni.h
# both halves are built with.
slots=$out/generated/jni_slot_names.inc
if [ ! -e "$slots" ] || [ "$jdk/include/jni.h" -nt "$slots" ]; then
    awk '/^struct JNINativeInterface_ \{/ { inside = 1; next }
         inside && /^\};/ { exit }
         inside {
             while (match($0, /JNICALL \*[A-Za-z0-9_]+\)|void \*reserved[0-9]+/)) {
                 slot = substr($0, RSTART, RLENGTH)
                 sub(/^(JNICALL \*|void \*)/, "", slot); sub(/\)$/, "", slot)
                 printf "\"%s\",\n", slot
                 $0 = substr($0, RSTART + RLENGTH)
             }
         }' "$jdk/include/jni.h" >"$slots.tmp"
    mv "$slots.tmp" "$slots"
fi

# stale TARGET SOURCE...: true when TARGET is missing or older than a source.
stale() {
    local target=$1 source
    shift
    [ -e "$target" ] || return 0
    for source in "$@"; do
        [ "$source" -nt "$target" ] && return 0
    done
    return 1
}

if stale "$out/libzavbridge.so" "$here/bridge.cpp" "$here/protocol.h" "$slots"; then
    g++ -std=c++17 -O2 "${warnings[@]}" -fPIC -shared \
        -I"$out/generated" -I"$jdk/include" -I"$jdk/include/linux" \
        -o "$out/libzavbridge.so" "$here/bridge.cpp"
fi

# build_windows ARCH: the Windows programs of one architecture.
build_windows() {
    local arch=$1 cxx=${compilers[$1]} dir=$out/$1
    mkdir -p "$dir/standin-jdk/bin"

    # The host records zav.dll's Windows calls with the native tests' import interposer.
    local interposer=$top/tests/support/interposer
    if stale "$dir/host.exe" "$here/host.cpp" "$here/protocol.h" "$here/wine_path.h" "$slots" \
        "$interposer.cpp" "$interposer.h"; then
        "$cxx" -std=c++17 -O2 "${warnings[@]}" -static \
            -I"$out/generated" -I"$top/include" -I"$jdk/include" -I"$top/tests/support" \
            -o "$dir/host.exe" "$here/host.cpp" "$interposer.cpp" -ladvapi32
    fi

    if stale "$dir/standin-jdk/bin/java.exe" "$here/java_standin.cpp"; then
        "$cxx" -std=c++17 -O2 "${warnings[@]}" -static \
            -o "$dir/standin-jdk/bin/java.exe" "$here/java_standin.cpp"
    fi

    if stale "$dir/service_probe.exe" "$here/service_probe.cpp"; then
        "$cxx" -std=c++17 -O2 "${warnings[@]}" -static \
            -o "$dir/service_probe.exe" "$here/service_probe.cpp" -ladvapi32
    fi

    # The benchmark's counterpart in Wine: the JNI double of the native
    # tests, which reports through GoogleTest.
    local gtest=/usr/src/googletest/googletest
    local gtest_library=$dir/gtest-all.o
    local prebuilt=${ZAV_CMAKE_BUILD_ROOT:+$ZAV_CMAKE_BUILD_ROOT/$arch/lib/libgtest.a}
    [ -n "$prebuilt" ] && [ -e "$prebuilt" ] && gtest_library=$prebuilt
    local bench_sources=("$here/double_bench.cpp" "$here/wine_path.h" "$top/tests/support/jni_double.cpp"
        "$top/tests/support/jni_double.h" "$gtest_library")
    if [ -d "$gtest" ] && stale "$dir/double_bench.exe" "${bench_sources[@]}" "$slots"; then
        [ -e "$gtest_library" ] || "$cxx" -std=c++17 -O1 -c -I"$gtest" -I"$gtest/include" \
            -o "$gtest_library" "$gtest/src/gtest-all.cc"
        "$cxx" -std=c++17 -O2 "${warnings[@]}" -static \
            -I"$out/generated" -I"$top/include" -I"$jdk/include" -I"$gtest/include" -I"$top/tests/support" \
            -o "$dir/double_bench.exe" "$here/double_bench.cpp" "$top/tests/support/jni_double.cpp" "$gtest_library"
    fi
}

for arch in "${arches[@]}"; do
    build_windows "$arch"
done
