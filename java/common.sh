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
