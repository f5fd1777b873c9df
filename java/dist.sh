#!/usr/bin/env bash
# Writes the Maven artifacts of zav from what java/build.sh built, under the names a repository
# takes as they are:
#
#   java/dist.sh BUILD_DIR OUTDIR
#
# For the lifecycle client of a service's own code, com.tobrinel:zav-service:V: OUTDIR/
# zav-service-V.jar, zav-service-V.pom, zav-service-V-sources.jar (with its module-info.java) and
# zav-service-V-javadoc.jar. For the API, com.tobrinel:zav:V: OUTDIR/zav-V.jar, zav-V.pom, zav-V-sources.jar and
# zav-V-javadoc.jar (with the overview page, every lint on and warnings as errors). For the
# command line, com.tobrinel:zav-cli:V: zav-cli-V.jar, zav-cli-V.pom, zav-cli-V-sources.jar and
# zav-cli-V-javadoc.jar. V is the version the jars' manifests carry. A Java build installs them
# with, for example:
#
#   mvn install:install-file -Dfile=zav-V.jar -DpomFile=zav-V.pom \
#       -Dsources=zav-V-sources.jar -Djavadoc=zav-V-javadoc.jar
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/common.sh"

[ $# -eq 2 ] || die "usage: $0 BUILD_DIR OUTDIR"
build=$(cd "$1" && pwd)
out=$2
require_jdk
picocli=/usr/share/java/picocli.jar
jackson=/usr/share/java/jackson-core.jar

version=$(unzip -p "$build/zav-api.jar" META-INF/MANIFEST.MF | sed -n 's/^Implementation-Version: *//p' | tr -d '\r')
[ -n "$version" ] || die "$build/zav-api.jar has no Implementation-Version in its manifest"
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# artifact NAME BUILT CLASS_PATH SOURCES_FOLDER JAVADOC_OPTIONS... -- SOURCE...
artifact() {
    local name=$out/$1-$version built=$2 class_path=$3 sources_folder=$4 options=() sources=()
    shift 4
    while [ "$1" != -- ]; do options+=("$1"); shift; done
    shift
    sources=("$@")
    cp "$build/$built.jar" "$name.jar"
    cp "$build/$built.pom" "$name.pom"
    mkdir -p "$work/$built-sources/META-INF"
    cp "$build/build/api-classes/META-INF/LICENSE" "$work/$built-sources/META-INF/LICENSE"
    (cd "$sources_folder" && tar cf - "${sources[@]#"$sources_folder"/}") | tar xf - -C "$work/$built-sources"
    "$JAVA_HOME/bin/jar" --create --file "$name-sources.jar" -C "$work/$built-sources" .
    "$JAVA_HOME/bin/javadoc" --release 8 -encoding UTF-8 -docencoding UTF-8 -charset UTF-8 -quiet \
        -Xdoclint:all -Werror -cp "$class_path" -d "$work/$built-javadoc" \
        -doctitle "zav $version" -windowtitle "zav $version" "${options[@]}" "${sources[@]}" \
        >"$work/$built-javadoc.log" 2>&1 ||
        { cat "$work/$built-javadoc.log" >&2; die "javadoc of $built failed"; }
    if grep -q 'warning' "$work/$built-javadoc.log"; then
        cat "$work/$built-javadoc.log" >&2
        die "javadoc of $built warned"
    fi
    mkdir -p "$work/$built-javadoc/META-INF"
    cp "$build/build/api-classes/META-INF/LICENSE" "$work/$built-javadoc/META-INF/LICENSE"
    "$JAVA_HOME/bin/jar" --create --file "$name-javadoc.jar" -C "$work/$built-javadoc" .
}

main=$here/src/main/java
mapfile -t service_sources < <(find "$main/com/tobrinel/zav/service" -name '*.java' | sort)
mapfile -t api_sources < <(find "$main" -name '*.java' -not -path '*/com/tobrinel/zav/cli/*' \
    -not -path '*/com/tobrinel/zav/service/*' | sort)
mapfile -t cli_sources < <(find "$main/com/tobrinel/zav/cli" -name '*.java' | sort)
artifact zav-service zav-service "" "$main" -- "${service_sources[@]}"
# Its module descriptor, for Java 9 and later, beside the package in the sources jar.
"$JAVA_HOME/bin/jar" --update --file "$out/zav-service-$version-sources.jar" \
    -C "$here/src/module/com.tobrinel.zav.service" module-info.java
artifact zav zav-api "$build/zav-service.jar:$jackson" "$main" -overview "$here/src/main/javadoc/overview.html" \
    -- "${api_sources[@]}"
"$JAVA_HOME/bin/jar" --update --file "$out/zav-$version-sources.jar" \
    -C "$here/src/module/com.tobrinel.zav.win32" module-info.java
artifact zav-cli zav-cli "$build/zav-service.jar:$build/zav-api.jar:$picocli:$jackson" "$main" -- "${cli_sources[@]}"
echo "wrote zav-service-$version, zav-$version and zav-cli-$version: .jar, -sources.jar, -javadoc.jar and .pom"
