#!/usr/bin/env bash
# The command line's start against the floor of the same JVM running a class that prints one
# line: each command and the floor run in turn, round by round, each a fresh JVM.
#
#   tests/bench/cli_bench.sh JAR TEST_CLASSES [ROUNDS]
#
# TEST_CLASSES are the compiled Java tests (java/test.sh makes them), whose fake of the Java API
# answers the "status" row. Prints, per command, the median wall time of a run, the spread of
# the rounds (lowest - highest) and the ratio of the medians to the floor's.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
jar=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
test_classes=$(cd "$2" && pwd)
rounds=${3:-15}
java=${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}/bin/java
javac=${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}/bin/javac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t sources < <(find "$here/cli" -name '*.java' | sort)
"$javac" --release 17 -encoding UTF-8 -cp "$jar:$test_classes" -d "$work" "${sources[@]}"

rows=("floor|$java -cp $work Hello"
    "--version|$java -jar $jar --version"
    "--help|$java -jar $jar --help"
    "status --help|$java -jar $jar status --help"
    "install --help|$java -jar $jar install --help"
    "status svc (fake API)|$java -cp $jar:$test_classes:$work com.tobrinel.zav.cli.FakeApiMain status svc"
    "install usage error|$java -jar $jar install svc"
    "--version, CDS|$java -XX:SharedArchiveFile=$work/jar.jsa -Xshare:auto -jar $jar --version"
    "install usage error, CDS|$java -XX:SharedArchiveFile=$work/jar.jsa -Xshare:auto -jar $jar install svc")

# The class-data sharing archive zav.cmd makes at its first run, made here the same way: the
# classes of a command that builds its model (a usage error of install), kept as the JVM ends.
# (An archive takes classes from jars only, so the fake's row, whose classes lie in folders,
# has none.)
"$java" -XX:ArchiveClassesAtExit="$work/jar.jsa" -Xlog:cds=off -Xlog:cds+dynamic=off -jar "$jar" install svc >/dev/null 2>&1 || true

# Milliseconds of one run of the command line given.
run_ms() {
    local start end
    start=$(date +%s%N)
    $1 >/dev/null 2>&1 || true
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}

declare -A times
for row in "${rows[@]}"; do
    run_ms "${row#*|}" >/dev/null # warm the file cache
done
for ((r = 0; r < rounds; r++)); do
    for row in "${rows[@]}"; do
        times[${row%%|*}]+="$(run_ms "${row#*|}") "
    done
done

# stats "T1 T2 ...": the median, lowest and highest.
stats() {
    tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)], v[1], v[NR]}'
}
read -r floor _ _ <<<"$(stats "${times[floor]}")"
printf '%-28s %10s %14s %8s\n' "command line ($rounds rounds)" "median ms" "spread ms" "x floor"
for row in "${rows[@]}"; do
    name=${row%%|*}
    read -r median low high <<<"$(stats "${times[$name]}")"
    printf '%-28s %10d %14s %8.2f\n' "$name" "$median" "$low-$high" "$(awk -v a="$median" -v b="$floor" 'BEGIN {print a / b}')"
done
