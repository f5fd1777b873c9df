# Helpers shared by build.sh, test.sh and check-bindings.sh; sourced, not run.

JAVA_HOME=${ZAV_JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}
export JAVA_HOME

# Installs Debian packages, only those whose marker file is missing: apt_need FILE PACKAGE ...
apt_need() {
    local marker=$1
    shift
    [ -e "$marker" ] && return 0
    local sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "installing $* (for $marker)" >&2
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2 &&
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >&2 ||
        { echo "error: could not install $*" >&2; return 1; }
    [ -e "$marker" ] || { echo "error: $* did not provide $marker" >&2; return 1; }
}

require_jdk() {
    apt_need "$JAVA_HOME/bin/javac" openjdk-17-jdk-headless
}

die() {
    echo "error: $*" >&2
    exit 2
}

# --- Maven, offline, from Debian's packages ---

DEBIAN_MAVEN_REPO=/usr/share/maven-repo

# Installs Debian's Maven and the plugins the build and the consumer check run.
require_maven() {
    apt_need /usr/share/maven/bin/mvn maven
    apt_need "$DEBIAN_MAVEN_REPO/org/apache/maven/plugins/maven-shade-plugin" libmaven-shade-plugin-java
    apt_need "$DEBIAN_MAVEN_REPO/org/apache/maven/plugins/maven-jar-plugin" libmaven-jar-plugin-java
    apt_need "$DEBIAN_MAVEN_REPO/org/apache/maven/plugins/maven-install-plugin" libmaven-install-plugin-java
    apt_need "$DEBIAN_MAVEN_REPO/org/apache/maven/plugins/maven-resources-plugin" libmaven-resources-plugin-java
    apt_need "$DEBIAN_MAVEN_REPO/org/apache/maven/plugins/maven-compiler-plugin" libmaven-compiler-plugin-java
}

# The newest numbered version of a Maven artifact Debian installed (not its "debian" or "2.x"
# aliases): debian_version GROUP_PATH ARTIFACT
debian_version() {
    find "$DEBIAN_MAVEN_REPO/$1/$2" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' |
        grep -E '^[0-9]+(\.[0-9]+)*$' | sort -V | tail -n 1
}

# Makes DIR a Maven local repository holding what Debian installed (as links) and writes
# DIR/settings.xml, which points Maven at it: maven_repo DIR
maven_repo() {
    local repo=$1
    rm -rf "$repo"
    mkdir -p "$repo"
    cp -rs "$DEBIAN_MAVEN_REPO/." "$repo/"
    cat >"$repo/settings.xml" <<XML
<settings xmlns="http://maven.apache.org/SETTINGS/1.0.0">
  <localRepository>$repo</localRepository>
  <offline>true</offline>
</settings>
XML
}

# Runs Maven offline against the repository maven_repo made: mvn_offline REPO ARGS...
mvn_offline() {
    local repo=$1
    shift
    # Maven prints bare colour resets even in batch mode; they go, and its status stays (pipefail).
    /usr/share/maven/bin/mvn -o -B -q -Dstyle.color=never -s "$repo/settings.xml" "$@" 2>&1 |
        sed -u 's/\x1b\[[0-9;]*m//g; /^$/d'
}

# Installs a jar and its POM in the repository, as a user would: install_file REPO JAR POM [ARGS...]
install_file() {
    local repo=$1 jar=$2 pom=$3
    shift 3
    mvn_offline "$repo" "org.apache.maven.plugins:maven-install-plugin:$(debian_version org/apache/maven/plugins maven-install-plugin):install-file" \
        -Dfile="$jar" -DpomFile="$pom" "$@"
}
