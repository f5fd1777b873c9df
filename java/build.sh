#!/usr/bin/env bash
# Builds the Java side of zav.
#
#   java/build.sh OUTDIR [X86_DLL X64_DLL]
#
# Writes OUTDIR/zav.jar (classes compiled for Java 8) and OUTDIR/jni-headers/ (the JNI headers
# of the natives). With the two DLLs, the jar also carries them as
# com/tobrinel/zav/win32/native/{x86,x64}/zav.dll together with their SHA-256 sums, which the
# loader checks before it loads an extracted copy. The version recorded in the jar comes from
# version.sh ($ZAV_VERSION, else a tag, else VERSION and the commit). The classes of picocli
# (Debian's libpicocli-java) are carried inside the jar, with its license, so that
# `java -jar zav.jar` runs the command line with nothing else on the class path; so are those of
# Jackson's streaming JSON (Debian's libjackson2-core-java), which reads definition files.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/common.sh"

[ $# -eq 1 ] || [ $# -eq 3 ] || die "usage: $0 OUTDIR [X86_DLL X64_DLL]"
out=$1
x86_dll=${2:-}
x64_dll=${3:-}

# Prints the processor a PE file is built for (x86, x64), so that swapped DLLs are caught here
# rather than by a VM that refuses to load them.
pe_machine() {
    local file=$1 offset machine
    [ "$(head -c 2 "$file")" = MZ ] || { echo "not a Windows DLL"; return; }
    offset=$(od -An -t u4 -j 60 -N 4 "$file" | tr -d ' ')
    machine=$(od -An -t x2 -j $((offset + 4)) -N 2 "$file" | tr -d ' ')
    case $machine in
        014c) echo x86 ;;
        8664) echo x64 ;;
        *) echo "machine type 0x$machine" ;;
    esac
}

if [ -n "$x86_dll" ]; then
    for pair in "x86:$x86_dll" "x64:$x64_dll"; do
        arch=${pair%%:*}
        dll=${pair#*:}
        [ -f "$dll" ] || die "no $arch DLL at $dll"
        found=$(pe_machine "$dll")
        [ "$found" = "$arch" ] || die "$dll should be an $arch DLL but is: $found"
    done
fi

require_jdk
picocli=/usr/share/java/picocli.jar
apt_need "$picocli" libpicocli-java
# The definition files' JSON; the API compiles against it, the runnable jar carries it.
jackson=/usr/share/java/jackson-core.jar
apt_need "$jackson" libjackson2-core-java

version=$("$here/../version.sh")

mkdir -p "$out"
out=$(cd "$out" && pwd)
classes=$out/build/classes
rm -rf "$classes" "$out/jni-headers" "$out/zav.jar"
mkdir -p "$classes" "$out/jni-headers"

mapfile -t sources < <(find "$here/src/main/java" -name '*.java' | sort)
"$JAVA_HOME/bin/javac" --release 8 -encoding UTF-8 -Xlint:all -Xdoclint:all/protected -Werror \
    -cp "$picocli:$jackson" -d "$classes" -h "$out/jni-headers" "${sources[@]}"
(cd "$classes" && "$JAVA_HOME/bin/jar" xf "$picocli" picocli)
(cd "$classes" && "$JAVA_HOME/bin/jar" xf "$jackson" com/fasterxml)

# Every command's help, printed by its model now, so that --help needs no model at run time.
tools=$out/build/tools
rm -rf "$tools"
mkdir -p "$tools"
mapfile -t tool_sources < <(find "$here/src/build/java" -name '*.java' | sort)
"$JAVA_HOME/bin/javac" --release 17 -encoding UTF-8 -Xlint:all -Werror \
    -cp "$classes" -d "$tools" "${tool_sources[@]}"
"$JAVA_HOME/bin/java" -cp "$classes:$tools" com.tobrinel.zav.cli.HelpTexts \
    "$classes/com/tobrinel/zav/cli/help"
mkdir -p "$classes/META-INF"
cp /usr/share/doc/libpicocli-java/copyright "$classes/META-INF/LICENSE-picocli.txt"
cp /usr/share/doc/libjackson2-core-java/copyright "$classes/META-INF/LICENSE-jackson-core.txt"

native=$classes/com/tobrinel/zav/win32/native
mkdir -p "$native"
printf '%s\n' "$version" >"$native/VERSION"
if [ -n "$x86_dll" ]; then
    mkdir -p "$native/x86" "$native/x64"
    cp "$x86_dll" "$native/x86/zav.dll"
    cp "$x64_dll" "$native/x64/zav.dll"
    (cd "$native" && sha256sum x86/zav.dll x64/zav.dll >SHA256SUMS)
fi

manifest=$out/build/MANIFEST.MF
cat >"$manifest" <<MF
Main-Class: com.tobrinel.zav.cli.Main
Implementation-Title: zav
Implementation-Version: $version
Implementation-Vendor: Tobrinel
Automatic-Module-Name: com.tobrinel.zav.win32
MF
"$JAVA_HOME/bin/jar" --create --file "$out/zav.jar" --manifest "$manifest" -C "$classes" .

if [ -n "$x86_dll" ]; then
    echo "built $out/zav.jar (version $version, with x86 and x64 zav.dll)"
else
    echo "built $out/zav.jar (version $version, without native libraries)"
fi
