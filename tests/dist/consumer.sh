#!/usr/bin/env bash
# Builds the consumer project (tests/dist/consumer) offline with Debian's Maven against the
# artifacts in DIST, installed as the README tells a user to, and runs it: a JPMS module that
# requires the zav API and picocli of its own. It fails to compile when the API jar carries a
# package of picocli, and to run when the API's POM lacks what the module path needs.
#
#   tests/dist/consumer.sh DIST VERSION WORK
#
# WORK receives the local repository (seeded from /usr/share/maven-repo) and the build.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../../java/common.sh"

[ $# -eq 3 ] || die "usage: $0 DIST VERSION WORK"
dist=$(cd "$1" && pwd)
version=$2
mkdir -p "$3"
work=$(cd "$3" && pwd)
require_jdk
require_maven

repo=$work/m2
maven_repo "$repo"
for artifact in zav zav-cli; do
    base=$dist/$artifact-$version
    install_file "$repo" "$base.jar" "$base.pom" -Dsources="$base-sources.jar" -Djavadoc="$base-javadoc.jar"
done

project=$work/project
rm -rf "$project"
cp -r "$here/consumer" "$project"
picocli_version=$(debian_version info/picocli picocli)
(cd "$project" && mvn_offline "$repo" compile -Dzav.version="$version" -Dpicocli.version="$picocli_version" \
    -Dresources.plugin.version="$(debian_version org/apache/maven/plugins maven-resources-plugin)" \
    -Dcompiler.plugin.version="$(debian_version org/apache/maven/plugins maven-compiler-plugin)")

# Run on the module path, with what the POMs brought into the repository.
jackson_version=$(debian_version com/fasterxml/jackson/core jackson-core)
module_path=$project/target/classes:$repo/com/tobrinel/zav/$version/zav-$version.jar
module_path+=:$repo/info/picocli/picocli/$picocli_version/picocli-$picocli_version.jar
module_path+=:$repo/com/fasterxml/jackson/core/jackson-core/$jackson_version/jackson-core-$jackson_version.jar
said=$("$JAVA_HOME/bin/java" --module-path "$module_path" -m com.example.app/com.example.app.App OrderFeed)
[ "$said" = "described OrderFeed" ] || die "the consumer module said: $said"
echo "consumer: a module requiring com.tobrinel.zav.win32 and picocli compiles and runs against zav $version"
