#!/usr/bin/env bash
# The command line's start against the floor of the same JVM running a class that prints one
# line: each command and the floor run in turn, round by round, each a fresh JVM.
#
#   tests/bench/cli_bench.sh JAR TEST_CLASSES [ROUNDS]
#
# TEST_CLASSES are the compiled Java tests (java/test.sh makes them), whose fake of the Java API
# answers the "status" rows. "picocli alone" is the floor of any command line built on picocli:
# one annotated command with one option, parsed by the picocli that zav.jar carries. The rows
# marked CDS map the class-data sharing archive made as zav.cmd makes it. Prints, per command,
# the median wall time of a run, the spread of the rounds (lowest - highest) and the ratio of
# the medians to the floor's.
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
"$javac" --release 17 -XDstringConcat=inline -encoding UTF-8 -cp "$jar:$test_classes" -d "$work" "${sources[@]}"

# The class-data sharing archive that zav.cmd makes once per version of zav and of Java: the
# training run loads every class of the jar and exercises every command's model. Its class path
# (the jar alone) begins every class path below, so the fake's and the floors' rows map it too.
"$java" -XX:ArchiveClassesAtExit="$work/jar.jsa" -Xlog:cds=off -Xlog:cds+dynamic=off -cp "$jar" \
    com.tobrinel.zav.cli.ClassDataTraining >/dev/null 2>&1 || true
cds="-XX:SharedArchiveFile=$work/jar.jsa -Xshare:auto"
fake="-cp $jar:$test_classes:$work com.tobrinel.zav.cli.FakeApiMain"

rows=("floor|$java -cp $work Hello"
    "--version|$java -jar $jar --version"
    "--help|$java -jar $jar --help"
    "status --help|$java -jar $jar status --help"
    "install --help|$java -jar $jar install --help"
    "status svc (fake API)|$java $fake status svc"
    "install usage error|$java -jar $jar install svc"
    "picocli alone|$java -cp $jar:$work PicocliAlone status svc"
    "--version, CDS|$java $cds -jar $jar --version"
    "status svc (fake API), CDS|$java $cds $fake status svc"
    "install usage error, CDS|$java $cds -jar $jar install svc"
    "picocli alone, CDS|$java $cds -cp $jar:$work PicocliAlone status svc")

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
