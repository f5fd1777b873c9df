#!/usr/bin/env bash
# Builds zav for 32- and 64-bit Windows on Debian, and runs its tests.
#
#   ./build.sh          release artifacts in dist/
#   ./build.sh test     everything, then every test (Java, and both Wines)
#
# Installs what it needs through apt when it is missing.
set -euo pipefail

top=$(cd "$(dirname "$0")" && pwd)
cd "$top"
mode=${1:-release}
jobs=${ZAV_JOBS:-2}
arches=(x64 x86)
declare -A toolchain=([x64]=x86_64-w64-mingw32 [x86]=i686-w64-mingw32)
# One version for the jar, the POM, `zav --version` and the launcher (see version.sh).
ZAV_VERSION=$("$top/version.sh")
export ZAV_VERSION

# Installs the packages whose marker file is missing: need FILE PACKAGE...
need() {
    local marker=$1
    shift
    [ -e "$marker" ] && return 0
    echo "== installing $*" >&2
    if [ -z "${apt_updated:-}" ]; then
        DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
        apt_updated=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null
}

# What `./build.sh` uses, each by the Debian package that brings it; the README's
# "Building and testing" lists the same. Debian's essential tools (coreutils, findutils,
# sed, tar, mawk) are taken as given.
install_build_tools() {
    # The native builds of both architectures.
    need /usr/bin/cmake cmake
    need /usr/bin/x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
    need /usr/bin/i686-w64-mingw32-g++-posix g++-mingw-w64-i686-posix
    # windmc makes the launcher's message table; objdump checks the DLLs' exports.
    need /usr/bin/x86_64-w64-mingw32-windmc binutils-mingw-w64-x86-64
    need /usr/bin/i686-w64-mingw32-windmc binutils-mingw-w64-i686
    # jni.h for the natives; javac, jar and javadoc for the Java side.
    need /usr/lib/jvm/java-17-openjdk-amd64/include/jni.h openjdk-17-jdk-headless
    # The test programs are configured with the build, whether or not they are built.
    need /usr/src/googletest/CMakeLists.txt googletest
    # The jars the command line compiles against and carries.
    need /usr/share/java/picocli.jar libpicocli-java
    need /usr/share/java/jackson-core.jar libjackson2-core-java
    # The Windows zip, and the reading of jars' manifests and notices.
    need /usr/bin/zip zip
    need /usr/bin/unzip unzip
    # Maven, offline, relocates picocli and Jackson in zav.jar (jar, shade) and builds the
    # consumer check (install, resources, compiler).
    need /usr/share/maven/bin/mvn maven
    need /usr/share/maven-repo/org/apache/maven/plugins/maven-shade-plugin libmaven-shade-plugin-java
    need /usr/share/maven-repo/org/apache/maven/plugins/maven-jar-plugin libmaven-jar-plugin-java
    need /usr/share/maven-repo/org/apache/maven/plugins/maven-install-plugin libmaven-install-plugin-java
    need /usr/share/maven-repo/org/apache/maven/plugins/maven-resources-plugin libmaven-resources-plugin-java
    need /usr/share/maven-repo/org/apache/maven/plugins/maven-compiler-plugin libmaven-compiler-plugin-java
}

# What `./build.sh test` uses beyond the build; Wine and qemu come through the Wine rig's
# own list (`tests/support/wine-rig deps`).
install_test_tools() {
    # The Java tests; the definition file's schema is checked with Debian's validator.
    need /usr/share/java/junit-platform-console-standalone.jar junit5
    need /usr/lib/python3/dist-packages/jsonschema/__init__.py python3-jsonschema
    # The real-VM bridge: a Linux JNI library.
    need /usr/bin/g++ g++
    need /usr/bin/cppcheck cppcheck
    need /usr/bin/clang-tidy clang-tidy
    # Locale data for the tests under a double-byte ANSI code page.
    need /usr/share/i18n/locales/zh_CN locales
    tests/support/wine-rig deps
}

# build ARCH TESTS(ON|OFF)
build() {
    local arch=$1 dir=build/$1
    cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-${toolchain[$arch]}.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DZAV_BUILD_TESTS="$2" -DZAV_VERSION="$ZAV_VERSION" >/dev/null &&
        cmake --build "$dir" -j "$jobs"
}

# timed NAME COMMAND...: runs COMMAND, prints the seconds it took as
# "== NAME: N s", and gives its status.
timed() {
    local name=$1 t0=$SECONDS rc=0
    shift
    "$@" || rc=$?
    echo "== $name: $((SECONDS - t0)) s"
    return "$rc"
}

package() {
    rm -rf dist
    mkdir -p dist
    for arch in "${arches[@]}"; do
        mkdir -p "dist/$arch"
        cp "build/$arch/bin/zav.dll" "dist/$arch/"
        [ -e "build/$arch/bin/vokel.exe" ] && cp "build/$arch/bin/vokel.exe" "dist/$arch/"
    done
    # The launcher stays beside the jar, where the library's lookup finds it;
    # the 32-bit one runs on every Windows and starts a Java of either kind.
    [ -e dist/x86/vokel.exe ] && cp dist/x86/vokel.exe dist/
    # The API jar carries both DLLs and both launchers, for a Java build that
    # gets no launcher beside the jar.
    java/build.sh build/java dist/x86/zav.dll dist/x64/zav.dll dist/x86/vokel.exe dist/x64/vokel.exe
    cp build/java/zav.jar dist/
    # The Maven artifacts, under names a repository takes as they are.
    java/dist.sh build/java dist
    windows_zip
    /usr/lib/jvm/java-17-openjdk-amd64/bin/java tests/dist/CheckDist.java dist "$ZAV_VERSION"
}

# dist/zav-V-windows.zip: the jar with the launcher beside it, where it is looked for, and
# zav.cmd, which runs the jar as "zav ...".
windows_zip() {
    local name=zav-$ZAV_VERSION stage=build/windows-zip
    rm -rf "$stage"
    mkdir -p "$stage/$name/x64"
    cp dist/zav.jar "$stage/$name/"
    cp dist/x86/vokel.exe "$stage/$name/vokel.exe"
    cp dist/x64/vokel.exe "$stage/$name/x64/vokel.exe"
    sed "s/@VERSION@/$ZAV_VERSION/" packaging/windows-README.txt | sed 's/$/\r/' >"$stage/$name/README.txt"
    # cmd reads a batch file reliably only with CRLF line ends.
    sed "s/@VERSION@/$ZAV_VERSION/" packaging/zav.cmd | sed 's/$/\r/' >"$stage/$name/zav.cmd"
    sed 's/$/\r/' LICENSE >"$stage/$name/LICENSE.txt"
    (cd "$stage" && zip -qrX "../../dist/$name-windows.zip" "$name")
}

case "$mode" in
release)
    install_build_tools
    for arch in "${arches[@]}"; do build "$arch" OFF; done
    package
    echo "== release artifacts in $top/dist:"
    (cd dist && find . -type f | sort)
    ;;
test)
    started=$SECONDS
    install_build_tools
    install_test_tools
    for arch in "${arches[@]}"; do timed "build $arch" build "$arch" ON; done
    timed package package
    # The native x64 tests' prefix is made before the x86 real-VM run
    # registers qemu for 32-bit programs (where the kernel runs none): made
    # after it, wine64 runs the new prefix's 32-bit setup under emulation,
    # which takes minutes on this machine.
    timed "x64 prefix of the native tests" tests/support/wine-rig setup x64 "$top/build/x64/wineprefix"
    status=0
    # clang-tidy over src/, launcher/ and include/ as each architecture builds them (.clang-tidy).
    for arch in "${arches[@]}"; do
        timed "clang-tidy $arch" tests/clang-tidy.sh "build/$arch" "/usr/bin/${toolchain[$arch]}-g++-posix" || status=1
    done
    # A Java build's view of dist/, built offline: a module that requires the API and picocli,
    # and a service's module that requires only the lifecycle client.
    timed "consumer module (Maven, offline)" tests/dist/consumer.sh dist "$ZAV_VERSION" build/consumer || status=1
    timed java java/test.sh build/java dist/x86/zav.dll dist/x64/zav.dll || status=1
    # A report, not a test: the command line's start against a JVM that prints one line.
    timed "command line benchmark" tests/bench/cli_bench.sh build/java/zav.jar build/java/build/test-classes || status=1
    echo "== the Java API on a real VM, its natives from zav.dll in Wine: x64, then x86"
    timed "jvm (both architectures)" tests/jvm/run.sh build "${arches[@]}" || status=1
    for arch in "${arches[@]}"; do
        echo "== tests of the $arch build under Wine"
        timed "native $arch" ctest --test-dir "build/$arch" --output-on-failure || status=1
    done
    echo "== the whole test command: $((SECONDS - started)) s"
    exit $status
    ;;
*)
    echo "usage: ./build.sh [release|test]" >&2
    exit 2
    ;;
esac
