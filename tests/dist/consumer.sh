#!/usr/bin/env bash
# Builds the consumer projects (tests/dist/consumer) offline with Debian's Maven against the
# artifacts in DIST, installed as the README tells a user to, and runs them:
#   app      a JPMS module that requires the zav API and picocli of its own, and uses the
#            lifecycle client the API's module gives it. It fails to compile when the API jar
#            carries a package of picocli or of the lifecycle client, and to run when the API's
#            POM or module descriptor lacks what the module path needs.
#   service  a service's own module that requires only com.tobrinel.zav.service, run with the
#            lifecycle client's jar alone on its module path.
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
for artifact in zav-service zav zav-cli; do
    base=$dist/$artifact-$version
    install_file "$repo" "$base.jar" "$base.pom" -Dsources="$base-sources.jar" -Djavadoc="$base-javadoc.jar"
done

# Jackson core on Maven Central names its module com.fasterxml.jackson.core, which the API's
# descriptor requires; Debian's jar names none. The repository gets a copy named as Central's.
jackson_version=$(debian_version com/fasterxml/jackson/core jackson-core)
jackson_jar=$repo/com/fasterxml/jackson/core/jackson-core/$jackson_version/jackson-core-$jackson_version.jar
cp --remove-destination "$(readlink -f "$jackson_jar")" "$jackson_jar"
printf 'Automatic-Module-Name: com.fasterxml.jackson.core\n' >"$work/jackson.MF"
"$JAVA_HOME/bin/jar" --update --file "$jackson_jar" --manifest "$work/jackson.MF"

project=$work/project
rm -rf "$project"
cp -r "$here/consumer" "$project"
picocli_version=$(debian_version info/picocli picocli)
(cd "$project" && mvn_offline "$repo" compile -Dzav.version="$version" -Dpicocli.version="$picocli_version" \
    -Dresources.plugin.version="$(debian_version org/apache/maven/plugins maven-resources-plugin)" \
    -Dcompiler.plugin.version="$(debian_version org/apache/maven/plugins maven-compiler-plugin)")

# Run on the module path, with what the POMs brought into the repository.
service_jar=$repo/com/tobrinel/zav-service/$version/zav-service-$version.jar
module_path=$project/app/target/classes:$repo/com/tobrinel/zav/$version/zav-$version.jar:$service_jar
module_path+=:$repo/info/picocli/picocli/$picocli_version/picocli-$picocli_version.jar
module_path+=:$jackson_jar
said=$("$JAVA_HOME/bin/java" --module-path "$module_path" -m com.example.app/com.example.app.App OrderFeed)
[ "$said" = "described OrderFeed" ] || die "the consumer module said: $said"
echo "consumer: a module requiring com.tobrinel.zav.win32 and picocli compiles and runs against zav $version"

# The service's module with the lifecycle client alone: Java 8 classes and its descriptor for 9.
said=$("$JAVA_HOME/bin/java" --module-path "$project/service/target/classes:$service_jar" \
    -m com.example.feed/com.example.feed.FeedService)
[ "$said" = "feed outside the launcher" ] || die "the service module said: $said"
echo "consumer: a service module requiring only com.tobrinel.zav.service compiles and runs against zav $version"
