#!/usr/bin/env bash
# Builds the Java side of zav.
#
#   java/build.sh OUTDIR [X86_DLL X64_DLL [X86_LAUNCHER X64_LAUNCHER]]
#
# Writes, in OUTDIR:
#   zav-service.jar, .pom      the lifecycle client of a service's own code (com.tobrinel.zav.service,
#                              module com.tobrinel.zav.service): Java 8 classes, its module
#                              descriptor in META-INF/versions/9, no native file, no dependency;
#   zav-api.jar, zav-api.pom   the Java API (com.tobrinel.zav.win32, module com.tobrinel.zav.win32,
#                              its descriptor in META-INF/versions/9), nothing of another library
#                              inside; it requires the lifecycle client and Jackson core;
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
service_classes=$out/build/service-classes
api_classes=$out/build/api-classes
cli_classes=$out/build/cli-classes
modules=$out/build/modules
rm -rf "$service_classes" "$api_classes" "$cli_classes" "$modules" "$out/jni-headers" "$out"/zav*.jar "$out"/zav*.pom
mkdir -p "$service_classes" "$api_classes" "$cli_classes" "$modules" "$out/jni-headers"

# The lifecycle client compiles alone, with nothing on its class path, so that it cannot come
# to need the API or a library unnoticed; the API compiles without picocli, likewise.
main=$here/src/main/java
mapfile -t service_sources < <(find "$main/com/tobrinel/zav/service" -name '*.java' | sort)
mapfile -t api_sources < <(find "$main" -name '*.java' -not -path '*/com/tobrinel/zav/cli/*' \
    -not -path '*/com/tobrinel/zav/service/*' | sort)
mapfile -t cli_sources < <(find "$main/com/tobrinel/zav/cli" -name '*.java' | sort)
javac_options=(--release 8 -encoding UTF-8 -Xlint:all -Xdoclint:all/protected -Werror)
"$JAVA_HOME/bin/javac" "${javac_options[@]}" -d "$service_classes" "${service_sources[@]}"
"$JAVA_HOME/bin/javac" "${javac_options[@]}" -cp "$service_classes:$jackson" -d "$api_classes" \
    -h "$out/jni-headers" "${api_sources[@]}"
"$JAVA_HOME/bin/javac" "${javac_options[@]}" -cp "$service_classes:$api_classes:$picocli:$jackson" \
    -d "$cli_classes" -h "$out/jni-headers" "${cli_sources[@]}"

# The module descriptors, for Java 9 and later, compiled with their modules' sources (javac
# checks what each exports and requires) and kept alone. Debian's Jackson core carries no module
# name; a copy named as the jar on Maven Central names its module stands in for it here.
jackson_module=$modules/jackson-core.jar
cp "$jackson" "$jackson_module"
printf 'Automatic-Module-Name: com.fasterxml.jackson.core\n' >"$modules/jackson.MF"
"$JAVA_HOME/bin/jar" --update --file "$jackson_module" --manifest "$modules/jackson.MF"
# The name com.tobrinel.zav.win32 is the one every release had; its digits stay.
module_options=(--release 9 -encoding UTF-8 -Xlint:all,-options,-module,-requires-automatic -Werror -implicit:none)
"$JAVA_HOME/bin/javac" "${module_options[@]}" -d "$modules/service" \
    "$here/src/module/com.tobrinel.zav.service/module-info.java" "${service_sources[@]}"
"$JAVA_HOME/bin/javac" "${module_options[@]}" --module-path "$modules/service:$jackson_module" -d "$modules/api" \
    "$here/src/module/com.tobrinel.zav.win32/module-info.java" "${api_sources[@]}"

# Every command's help, printed by its model now, so that --help needs no model at run time.
tools=$out/build/tools
rm -rf "$tools"
mkdir -p "$tools"
mapfile -t tool_sources < <(find "$here/src/build/java" -name '*.java' | sort)
"$JAVA_HOME/bin/javac" --release 17 -encoding UTF-8 -Xlint:all -Werror \
    -cp "$service_classes:$api_classes:$cli_classes:$picocli:$jackson" -d "$tools" "${tool_sources[@]}"
"$JAVA_HOME/bin/java" -cp "$service_classes:$api_classes:$cli_classes:$picocli:$jackson:$tools" com.tobrinel.zav.cli.HelpTexts \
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
for classes in "$service_classes" "$api_classes" "$cli_classes"; do
    mkdir -p "$classes/META-INF"
    cp "$apache_licence" "$classes/META-INF/LICENSE"
done

# jar_with NAME CLASSES [MODULE_NAME | --descriptor FOLDER]: OUTDIR/NAME.jar with the manifest
# every jar of zav carries, and its module's name or, for Java 9 and later, its descriptor.
jar_with() {
    local name=$1 classes=$2 manifest=$out/build/$1.MF descriptor=()
    cat >"$manifest" <<MF
Implementation-Title: zav
Implementation-Version: $version
Implementation-Vendor: Tobrinel
MF
    if [ "$3" = --descriptor ]; then
        descriptor=(--release 9 -C "$4" module-info.class)
    else
        printf 'Automatic-Module-Name: %s\n' "$3" >>"$manifest"
    fi
    "$JAVA_HOME/bin/jar" --create --file "$out/$name.jar" --manifest "$manifest" -C "$classes" . "${descriptor[@]}"
}
jar_with zav-service "$service_classes" --descriptor "$modules/service"
jar_with zav-api "$api_classes" --descriptor "$modules/api"
jar_with zav-cli "$cli_classes" com.tobrinel.zav.cli

picocli_version=$(debian_version info/picocli picocli)
jackson_version=$(debian_version com/fasterxml/jackson/core jackson-core)
# pom TEMPLATE OUTPUT [EXTRA SED EXPRESSIONS...]
pom() {
    local template=$1 output=$2
    shift 2
    sed -e "s|@VERSION@|$version|g" -e "s|@PICOCLI_VERSION@|$picocli_version|g" \
        -e "s|@JACKSON_VERSION@|$jackson_version|g" "$@" "$top/packaging/maven/$template" >"$output"
}
pom zav-service.pom "$out/zav-service.pom"
pom zav.pom "$out/zav-api.pom"
pom zav-cli.pom "$out/zav-cli.pom"

# The runnable jar: built by Maven from the two artifacts as their POMs declare them, so that a
# dependency missing from a POM is missing from zav.jar too, and `java -jar zav.jar` fails.
repo=$out/build/m2
maven_repo "$repo"
# Laid out as install:install-file lays them, without two more starts of Maven.
for artifact in zav-service:zav-service zav:zav-api zav-cli:zav-cli; do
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
