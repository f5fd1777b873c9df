#!/usr/bin/env bash
# Builds the Java side of zav.
#
#   java/build.sh OUTDIR [X86_DLL X64_DLL [X86_LAUNCHER X64_LAUNCHER]]
#
# Writes, in OUTDIR:
#   zav-api.jar, zav-api.pom   the Java API (com.tobrinel.zav.win32 and the other API packages,
#                              module com.tobrinel.zav.win32), nothing of another library inside;
#   zav-cli.jar, zav-cli.pom   the command line (com.tobrinel.zav.cli, module com.tobrinel.zav.cli),
#                              which needs the API, picocli and Jackson, as its POM says;
#   zav.jar                    the runnable command line (`java -jar zav.jar`): both jars with
#                              picocli and Jackson inside, relocated below com.tobrinel.zav.cli.shaded,
#                              made by Maven's shade plugin, offline, from Debian's packages;
#   jni-headers/               the JNI headers of the natives.
# Classes are compiled for Java 8. With the two DLLs, the API jar carries them as
# com/tobrinel/zav/win32/native/{x86,x64}/zav.dll, and with the two launchers as
# .../{x86,x64}/vokel.exe, together with their SHA-256 sums, which the library checks before it
# uses an extracted copy. The version recorded comes from version.sh ($ZAV_VERSION, else a tag,
# else VERSION and the commit). Each jar carries zav's licence (META-INF/LICENSE); zav.jar also
# the full licence text of each library inside and a NOTICE naming them.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
. "$here/common.sh"

[ $# -eq 1 ] || [ $# -eq 3 ] || [ $# -eq 5 ] || die "usage: $0 OUTDIR [X86_DLL X64_DLL [X86_LAUNCHER X64_LAUNCHER]]"
out=$1
x86_dll=${2:-}
x64_dll=${3:-}
x86_launcher=${4:-}
x64_launcher=${5:-}

# Prints the processor a PE file is built for (x86, x64), so that swapped files are caught here
# rather than by a VM that refuses to load them.
pe_machine() {
    local file=$1 offset machine
    [ "$(head -c 2 "$file")" = MZ ] || { echo "not a Windows program or DLL"; return; }
    offset=$(od -An -t u4 -j 60 -N 4 "$file" | tr -d ' ')
    machine=$(od -An -t x2 -j $((offset + 4)) -N 2 "$file" | tr -d ' ')
    case $machine in
        014c) echo x86 ;;
        8664) echo x64 ;;
        *) echo "machine type 0x$machine" ;;
    esac
}

for pair in "x86:$x86_dll" "x64:$x64_dll" "x86:$x86_launcher" "x64:$x64_launcher"; do
    arch=${pair%%:*}
    file=${pair#*:}
    [ -n "$file" ] || continue
    [ -f "$file" ] || die "no $arch file at $file"
    found=$(pe_machine "$file")
    [ "$found" = "$arch" ] || die "$file should be built for $arch but is: $found"
done

require_jdk
require_maven
picocli=/usr/share/java/picocli.jar
apt_need "$picocli" libpicocli-java
jackson=/usr/share/java/jackson-core.jar
apt_need "$jackson" libjackson2-core-java
apache_licence=/usr/share/common-licenses/Apache-2.0
[ -f "$top/LICENSE" ] || die "no LICENSE at the top of the tree"

version=$("$here/../version.sh")

mkdir -p "$out"
out=$(cd "$out" && pwd)
api_classes=$out/build/api-classes
cli_classes=$out/build/cli-classes
rm -rf "$api_classes" "$cli_classes" "$out/jni-headers" "$out"/zav*.jar "$out"/zav*.pom
mkdir -p "$api_classes" "$cli_classes" "$out/jni-headers"

# The API is every package but the command line's; it compiles without picocli, so that it
# cannot come to need it unnoticed.
mapfile -t api_sources < <(find "$here/src/main/java" -name '*.java' -not -path '*/com/tobrinel/zav/cli/*' | sort)
mapfile -t cli_sources < <(find "$here/src/main/java/com/tobrinel/zav/cli" -name '*.java' | sort)
javac_options=(--release 8 -encoding UTF-8 -Xlint:all -Xdoclint:all/protected -Werror)
"$JAVA_HOME/bin/javac" "${javac_options[@]}" -cp "$jackson" -d "$api_classes" -h "$out/jni-headers" "${api_sources[@]}"
"$JAVA_HOME/bin/javac" "${javac_options[@]}" -cp "$api_classes:$picocli:$jackson" -d "$cli_classes" \
    -h "$out/jni-headers" "${cli_sources[@]}"

# Every command's help, printed by its model now, so that --help needs no model at run time.
tools=$out/build/tools
rm -rf "$tools"
mkdir -p "$tools"
mapfile -t tool_sources < <(find "$here/src/build/java" -name '*.java' | sort)
"$JAVA_HOME/bin/javac" --release 17 -encoding UTF-8 -Xlint:all -Werror \
    -cp "$api_classes:$cli_classes:$picocli:$jackson" -d "$tools" "${tool_sources[@]}"
"$JAVA_HOME/bin/java" -cp "$api_classes:$cli_classes:$picocli:$jackson:$tools" com.tobrinel.zav.cli.HelpTexts \
    "$cli_classes/com/tobrinel/zav/cli/help"

native=$api_classes/com/tobrinel/zav/win32/native
mkdir -p "$native"
printf '%s\n' "$version" >"$native/VERSION"
carried=()
if [ -n "$x86_dll" ]; then
    mkdir -p "$native/x86" "$native/x64"
    cp "$x86_dll" "$native/x86/zav.dll"
    cp "$x64_dll" "$native/x64/zav.dll"
    carried+=(x86/zav.dll x64/zav.dll)
fi
if [ -n "$x86_launcher" ]; then
    cp "$x86_launcher" "$native/x86/vokel.exe"
    cp "$x64_launcher" "$native/x64/vokel.exe"
    carried+=(x86/vokel.exe x64/vokel.exe)
fi
[ ${#carried[@]} -eq 0 ] || (cd "$native" && sha256sum "${carried[@]}" >SHA256SUMS)
for classes in "$api_classes" "$cli_classes"; do
    mkdir -p "$classes/META-INF"
    cp "$apache_licence" "$classes/META-INF/LICENSE"
done

# jar_with NAME MODULE CLASSES: OUTDIR/NAME.jar with the manifest every jar of zav carries.
jar_with() {
    local name=$1 module=$2 classes=$3 manifest=$out/build/$1.MF
    cat >"$manifest" <<MF
Implementation-Title: zav
Implementation-Version: $version
Implementation-Vendor: Tobrinel
Automatic-Module-Name: $module
MF
    "$JAVA_HOME/bin/jar" --create --file "$out/$name.jar" --manifest "$manifest" -C "$classes" .
}
jar_with zav-api com.tobrinel.zav.win32 "$api_classes"
jar_with zav-cli com.tobrinel.zav.cli "$cli_classes"

picocli_version=$(debian_version info/picocli picocli)
jackson_version=$(debian_version com/fasterxml/jackson/core jackson-core)
# pom TEMPLATE OUTPUT [EXTRA SED EXPRESSIONS...]
pom() {
    local template=$1 output=$2
    shift 2
    sed -e "s|@VERSION@|$version|g" -e "s|@PICOCLI_VERSION@|$picocli_version|g" \
        -e "s|@JACKSON_VERSION@|$jackson_version|g" "$@" "$top/packaging/maven/$template" >"$output"
}
pom zav.pom "$out/zav-api.pom"
pom zav-cli.pom "$out/zav-cli.pom"

# The runnable jar: built by Maven from the two artifacts as their POMs declare them, so that a
# dependency missing from a POM is missing from zav.jar too, and `java -jar zav.jar` fails.
repo=$out/build/m2
maven_repo "$repo"
# Laid out as install:install-file lays them, without two more starts of Maven.
for artifact in zav:zav-api zav-cli:zav-cli; do
    folder=$repo/com/tobrinel/${artifact%%:*}/$version
    mkdir -p "$folder"
    cp "$out/${artifact#*:}.jar" "$folder/${artifact%%:*}-$version.jar"
    cp "$out/${artifact#*:}.pom" "$folder/${artifact%%:*}-$version.pom"
done
runnable=$out/build/runnable
rm -rf "$runnable"
mkdir -p "$runnable/target/classes/META-INF"
pom runnable.pom "$runnable/pom.xml" -e "s|@OUTPUT@|$out/zav.jar|" \
    -e "s|@JAR_PLUGIN_VERSION@|$(debian_version org/apache/maven/plugins maven-jar-plugin)|" \
    -e "s|@SHADE_PLUGIN_VERSION@|$(debian_version org/apache/maven/plugins maven-shade-plugin)|"
meta=$runnable/target/classes/META-INF
cp "$apache_licence" "$meta/LICENSE"
cp "$apache_licence" "$meta/LICENSE-picocli.txt"
cp "$apache_licence" "$meta/LICENSE-jackson-core.txt"
{
    printf 'zav %s\nCopyright Tobrinel. Licensed under the Apache License, Version 2.0 (META-INF/LICENSE).\n\n' "$version"
    printf 'This jar carries, relocated below com.tobrinel.zav.cli.shaded:\n\n'
    printf 'picocli %s (https://picocli.info), Copyright Remko Popma and contributors,\n' "$picocli_version"
    printf 'licensed under the Apache License, Version 2.0 (META-INF/LICENSE-picocli.txt).\n\n'
    printf 'Jackson core %s (https://github.com/FasterXML/jackson-core),\n' "$jackson_version"
    printf 'licensed under the Apache License, Version 2.0 (META-INF/LICENSE-jackson-core.txt).\n'
    printf 'Its NOTICE follows.\n\n'
    unzip -p "$jackson" META-INF/NOTICE | tr -d '\r'
} >"$meta/NOTICE"
(cd "$runnable" && mvn_offline "$repo" jar:jar shade:shade)

if [ -n "$x86_dll" ]; then
    echo "built $out/zav.jar and its API and command-line jars (version $version, carrying ${carried[*]})"
else
    echo "built $out/zav.jar and its API and command-line jars (version $version, without native files)"
fi
