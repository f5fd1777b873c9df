#!/usr/bin/env bash
# Checks that every native method of the Java classes is exported by both builds of zav.dll
# under the name the VM binds it to, and that the DLLs export no JNI function that Java lacks.
#
#   java/check-bindings.sh JNI_HEADERS_DIR X86_DLL X64_DLL
#
# JNI_HEADERS_DIR is the jni-headers/ folder that build.sh writes. Expected exports:
#   x64: Java_com_tobrinel_zav_win32_SCM__1createService
#   x86: _Java_com_tobrinel_zav_win32_SCM__1createService@12   (@ 8 + 4 per Java argument)
# Exits 1 and lists each missing or unexpected name, per DLL, when they differ.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/common.sh"

[ $# -eq 3 ] || die "usage: $0 JNI_HEADERS_DIR X86_DLL X64_DLL"
headers=$1
x86_dll=$2
x64_dll=$3
[ -d "$headers" ] || die "no JNI headers folder at $headers"
[ -f "$x86_dll" ] || die "no x86 DLL at $x86_dll"
[ -f "$x64_dll" ] || die "no x64 DLL at $x64_dll"

apt_need /usr/bin/i686-w64-mingw32-objdump binutils-mingw-w64-i686
apt_need /usr/bin/x86_64-w64-mingw32-objdump binutils-mingw-w64-x86-64

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "NAME BYTES" for each native declared in the headers; BYTES counts the JNIEnv pointer, the
# object and each Java argument at 4 bytes (8 for a long or a double), as 32-bit stdcall
# decoration does.
cat "$headers"/*.h | awk '
    /JNICALL Java_/ { name = $NF; next }
    name != "" {
        args = $0
        gsub(/[ ();]/, "", args)
        bytes = 0
        count = split(args, parts, ",")
        # A long or a double takes 8 bytes on the 32-bit stack, anything else 4.
        for (i = 1; i <= count; i++) bytes += (parts[i] == "jlong" || parts[i] == "jdouble") ? 8 : 4
        print name, bytes
        name = ""
    }' | sort >"$work/natives"
count=$(wc -l <"$work/natives")
[ "$count" -gt 0 ] || die "no natives found in $headers"

awk '{ print $1 }' "$work/natives" | sort >"$work/expected-x64"
awk '{ print "_" $1 "@" $2 }' "$work/natives" | sort >"$work/expected-x86"

# The JNI names in a DLL's export name table.
exports() {
    "$1" -p "$2" | awk '
        /^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
        table && /^[ \t]*\[ *[0-9]+\]/ { print $NF; next }
        table { table = 0 }' | grep -E '^_?Java_' | sort -u || true
}
exports i686-w64-mingw32-objdump "$x86_dll" >"$work/actual-x86"
exports x86_64-w64-mingw32-objdump "$x64_dll" >"$work/actual-x64"

status=0
for arch in x86 x64; do
    dll=$x86_dll
    [ "$arch" = x64 ] && dll=$x64_dll
    missing=$(comm -23 "$work/expected-$arch" "$work/actual-$arch")
    extra=$(comm -13 "$work/expected-$arch" "$work/actual-$arch")
    if [ -z "$missing$extra" ]; then
        echo "bindings $arch: all $count natives exported by $dll"
        continue
    fi
    status=1
    : >"$work/near-$arch"
    for name in $missing; do
        # Name the export that comes closest, so that a decoration or argument-count slip
        # shows as one mismatch rather than as a missing and an unexpected name.
        base=${name#_}
        base=${base%@*}
        near=$(grep -E "^_?${base}(@[0-9]+)?\$" "$work/actual-$arch" || true)
        printf '%s\n' $near >>"$work/near-$arch"
        echo "bindings $arch: declared in Java, not exported by $dll: $name${near:+ (exported as: $(echo $near))}"
    done
    for name in $extra; do
        grep -qxF "$name" "$work/near-$arch" ||
            echo "bindings $arch: exported by $dll, no such native in Java: $name"
    done
done
exit $status
