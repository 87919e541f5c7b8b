#!/usr/bin/env bash
# The packages as a user gets them. Unpacks dist/Varnel-<version>-win32.zip into a
# fresh folder with a fresh Wine prefix of its own, checks that it holds exactly
# the files it should and that the DLL is stripped, PE32 i386, with the seventeen
# exports and system imports only; then runs the example host from there against
# the DLL from the zip and checks every export's status, and checks that Version,
# the tool's --version and the package names carry the same version. The same for
# the native tarball, without Wine.
# Usage: tests/package/unpack_and_run.sh  (after scripts/package, from the worktree)
set -uo pipefail
cd "$(dirname "$0")/../.."

passed=0 failed=0
check() {  # description, command...
  local description=$1; shift
  if "$@" >/dev/null 2>&1; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $description"; fi
}
same_lines() { [ "$(printf '%s\n' "$@" | sort)" = "$(sort)" ]; }  # expected lines..., actual on stdin
prints() {  # expected output, command...
  local expected=$1; shift
  [ "$("$@" 2>/dev/null | tr -d '\r')" = "$expected" ]
}
contains() { grep -qxF -- "$2" "$1"; }  # file, whole line

version=$(sed -n 's/.*kVersionText = "\(.*\)";/\1/p' build/native/generated/varnel_version.h)
exports=$(sed -n '/^EXPORTS/,$ s/^ \+\([A-Za-z]\+\) *$/\1/p' src/exports/exports.def)
zip_path="dist/Varnel-$version-win32.zip"
tar_path="dist/Varnel-$version-linux-x86_64.tar.gz"
objdump=i686-w64-mingw32-objdump

work="$PWD/build/package-test"
rm -rf "$work"
mkdir -p "$work/win32" "$work/linux"
export WINEPREFIX="$work/wine-prefix" WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true' EXIT

# ---- the zip
check "$zip_path exists" test -f "$zip_path"
check "the zip holds exactly its six files" same_lines Varnel.dll varnel.exe HOST-GUIDE.md LICENSE CHANGELOG.md \
    SHA256SUMS < <(unzip -Z1 "$zip_path")
unzip -q "$zip_path" -d "$work/win32"
dll="$work/win32/Varnel.dll"
check "the zip's checksums hold" bash -c "cd '$work/win32' && sha256sum --quiet -c SHA256SUMS"
check "Varnel.dll is PE32 i386" bash -c "$objdump -f '$dll' | grep -q 'file format pei-i386'"
check "Varnel.dll is stripped" bash -c "! $objdump -h '$dll' | grep -q '\.debug'"
dll_exports=$($objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/ s/^\s*\[ *[0-9]*\] \(\S*\)$/\1/p')
check "Varnel.dll exports exactly the seventeen" same_lines $exports <<< "$dll_exports"
imports=$($objdump -p "$dll" | sed -n 's/^\s*DLL Name: //p' | tr 'a-z' 'A-Z')
check "Varnel.dll imports system DLLs only" bash -c "! grep -qvxE 'KERNEL32.DLL|USER32.DLL|GDI32.DLL|ADVAPI32.DLL|MSVCRT.DLL' <<< '$imports'"

# A fresh prefix; the example host beside the DLL from the zip, run from there.
wineboot --init >/dev/null 2>&1 || true
cp build/win32/host_example.exe "$work/win32/"
(cd "$work/win32" && wine host_example.exe > "$work/host_example.log" 2>&1)
status=$?
tr -d '\r' < "$work/host_example.log" > "$work/host_example.txt"
check "the example host exits 0" test "$status" -eq 0
check "the example host: every status as expected" contains "$work/host_example.txt" "every status as expected"
check "the example host: Version -> $version" grep -qE "^Version +-> $version$" "$work/host_example.txt"
for name in $exports; do
  check "the example host called $name" grep -qE "^$name +-> " "$work/host_example.txt"
done
check "varnel.exe --version" prints "varnel $version" wine "$work/win32/varnel.exe" --version
check "varnel.exe loads the DLL beside it" prints "Version -> $version" wine "$work/win32/varnel.exe" Version

# ---- the tarball
check "$tar_path exists" test -f "$tar_path"
check "the tarball holds exactly its six files" same_lines Varnel.so varnel HOST-GUIDE.md LICENSE CHANGELOG.md \
    SHA256SUMS < <(tar -tzf "$tar_path")
tar -xzf "$tar_path" -C "$work/linux"
check "the tarball's checksums hold" bash -c "cd '$work/linux' && sha256sum --quiet -c SHA256SUMS"
check "Varnel.so is stripped" bash -c "! objdump -h '$work/linux/Varnel.so' | grep -q '\.debug'"
check "varnel --version" prints "varnel $version" "$work/linux/varnel" --version
check "varnel loads the module beside it" prints "Version -> $version" "$work/linux/varnel" Version

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
