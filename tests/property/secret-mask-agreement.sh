#!/usr/bin/env bash
# Compiles the Java masking (SecretMask.java, on its own) with the comparison
# and runs it against the launcher's filter: secret-mask-agreement.sh
# WINE_RIG ARCH PREFIX mask_oracle.exe
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
jdk=/usr/lib/jvm/java-17-openjdk-amd64/bin
classes=$(mktemp -d)
trap 'rm -rf "$classes"' EXIT
"$jdk/javac" -d "$classes" "$top/java/src/main/java/com/tobrinel/zav/win32/SecretMask.java" \
    "$top/tests/property/SecretMaskAgreement.java"
exec "$jdk/java" -cp "$classes" SecretMaskAgreement "$1" run "$2" "$3" "$4"
