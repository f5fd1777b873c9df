#!/usr/bin/env bash
# Writes the Maven artifacts of zav beside a built zav.jar, under the names a repository
# takes as they are (mvn install:install-file -Dfile=zav-V.jar -DpomFile=zav-V.pom
# -Dsources=zav-V-sources.jar -Djavadoc=zav-V-javadoc.jar):
#
#   java/dist.sh JAR OUTDIR
#
# OUTDIR/zav-V.jar (the jar as it is), zav-V-sources.jar, zav-V-javadoc.jar (javadoc with
# every lint on and warnings as errors) and zav-V.pom (com.tobrinel:zav:V, no dependencies:
# picocli is inside the jar), V being the version the jar's manifest carries.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/common.sh"

[ $# -eq 2 ] || die "usage: $0 JAR OUTDIR"
jar=$1
out=$2
require_jdk
picocli=/usr/share/java/picocli.jar
apt_need "$picocli" libpicocli-java

version=$(unzip -p "$jar" META-INF/MANIFEST.MF | sed -n 's/^Implementation-Version: *//p' | tr -d '\r')
[ -n "$version" ] || die "$jar has no Implementation-Version in its manifest"
mkdir -p "$out"
out=$(cd "$out" && pwd)
name=$out/zav-$version
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$jar" "$name.jar"

"$JAVA_HOME/bin/jar" --create --file "$name-sources.jar" -C "$here/src/main/java" .

mapfile -t sources < <(find "$here/src/main/java" -name '*.java' | sort)
"$JAVA_HOME/bin/javadoc" --release 8 -encoding UTF-8 -docencoding UTF-8 -charset UTF-8 -quiet \
    -Xdoclint:all -Werror -cp "$picocli" -d "$work/javadoc" \
    -doctitle "zav $version" -windowtitle "zav $version" "${sources[@]}" >"$work/javadoc.log" 2>&1 ||
    { cat "$work/javadoc.log" >&2; die "javadoc failed"; }
if grep -q 'warning' "$work/javadoc.log"; then
    cat "$work/javadoc.log" >&2
    die "javadoc warned"
fi
"$JAVA_HOME/bin/jar" --create --file "$name-javadoc.jar" -C "$work/javadoc" .

cat >"$name.pom" <<POM
<?xml version="1.0" encoding="UTF-8"?>
<project xmlns="http://maven.apache.org/POM/4.0.0"
         xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
         xsi:schemaLocation="http://maven.apache.org/POM/4.0.0 https://maven.apache.org/xsd/maven-4.0.0.xsd">
  <modelVersion>4.0.0</modelVersion>
  <groupId>com.tobrinel</groupId>
  <artifactId>zav</artifactId>
  <version>$version</version>
  <packaging>jar</packaging>
  <name>zav</name>
  <description>Installs and controls Windows services that run a Java class, and reads and writes the Windows registry. The jar carries its native library for 32- and 64-bit Windows and the command line's picocli; it has no dependencies.</description>
</project>
POM
echo "wrote $name.jar, -sources.jar, -javadoc.jar and .pom (version $version)"
