#!/usr/bin/env bash
# The packages as a user gets them. Unpacks dist/Varnel-<version>-win32.zip into a
# fresh folder with a fresh Wine prefix of its own and checks that it is one folder
# named with the version holding exactly its files; that the DLL is stripped, PE32
# i386, with the seventeen exports, system imports only and a version resource that
# says the version; that its import library Varnel.dll.a names the same seventeen;
# that the guide names no file the packages lack. Then, from the
# unpacked zip alone, builds the example host from its source and header there, and
# runs it (run_host_example.sh): an editor's document prepared with varnel.exe, every
# group of commands, a project saved and opened in new folders, each status in the
# guide's words; and the same host linked through Varnel.dll.a with the guide's link
# line. The same for the native tarball, without Wine. Last, the packages
# are made a second time, the DLL, the tool and the module linked anew, and must be
# the same bytes.
# Usage: tests/package/unpack_and_run.sh  (after scripts/package, from the worktree)
set -uo pipefail
cd "$(dirname "$0")/../.."
here=tests/package

passed=0 failed=0
check() {  # description, command...
  local description=$1; shift
  if "$@" >"$work/check.log" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); echo "FAILED: $description"; sed 's/^/  /' "$work/check.log" | tail -n 30
  fi
}
same_lines() { [ "$(printf '%s\n' "$@" | sort)" = "$(sort)" ]; }  # expected lines..., actual on stdin
prints() {  # expected output, command...
  local expected=$1; shift
  [ "$("$@" 2>/dev/null | tr -d '\r')" = "$expected" ]
}
says() { python3 "$here/version_resource.py" "$1" | grep -xF -- "$2" >/dev/null; }  # PE file, line of its version resource

version=$(sed -n 's/.*kVersionText = "\(.*\)";/\1/p' build/native/generated/varnel_version.h)
exports=$(sed -n '/^EXPORTS/,$ s/^ \+\([A-Za-z]\+\) *$/\1/p' src/exports/exports.def)
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
windows=Varnel-$version-win32
linux=Varnel-$version-linux-x86_64
zip_path="dist/$windows.zip"
tar_path="dist/$linux.tar.gz"
files=(varnel.h host_example.c HOST-GUIDE.md LICENSE THIRD-PARTY CHANGELOG.md SHA256SUMS)
objdump=i686-w64-mingw32-objdump

work="$PWD/build/package-test"
rm -rf "$work"
mkdir -p "$work/win32" "$work/linux"
export WINEPREFIX="$work/wine-prefix" WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true' EXIT

# ---- the zip
check "$zip_path exists" test -f "$zip_path"
check "the zip holds exactly $windows/ and its files" same_lines "${files[@]/#/$windows/}" "$windows/Varnel.dll" \
    "$windows/varnel.exe" "$windows/Varnel.dll.a" < <(unzip -Z1 "$zip_path")
unzip -q "$zip_path" -d "$work/win32"
package="$work/win32/$windows"
dll="$package/Varnel.dll"
check "the zip's checksums hold" bash -c "cd '$package' && sha256sum --quiet -c SHA256SUMS"
check "Varnel.dll is PE32 i386" bash -c "$objdump -f '$dll' | grep -q 'file format pei-i386'"
check "Varnel.dll is stripped" bash -c "! $objdump -h '$dll' | grep -q '\.debug'"
dll_exports=$($objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/ s/^\s*\[ *[0-9]*\] \(\S*\)$/\1/p')
check "Varnel.dll exports exactly the seventeen" same_lines $exports <<< "$dll_exports"
implib_symbols=$(i686-w64-mingw32-nm "$package/Varnel.dll.a" | sed -n 's/^[0-9a-f]* T _\([A-Za-z]*\)$/\1/p')
check "Varnel.dll.a imports exactly the seventeen" same_lines $exports <<< "$implib_symbols"
imports=$($objdump -p "$dll" | sed -n 's/^\s*DLL Name: //p' | tr 'a-z' 'A-Z')
check "Varnel.dll imports system DLLs only" bash -c "! grep -qvxE 'KERNEL32.DLL|USER32.DLL|GDI32.DLL|ADVAPI32.DLL|MSVCRT.DLL' <<< '$imports'"
for program in Varnel.dll varnel.exe; do
  for line in "FixedFileVersion $version.0.0" "FixedProductVersion $version.0.0" "FileVersion $version" \
              "ProductVersion $version" "ProductName Varnel" "OriginalFilename $program"; do
    check "$program's version resource: $line" says "$package/$program" "$line"
  done
  check "$program's version resource names the licence" bash -c \
      "python3 '$here/version_resource.py' '$package/$program' | grep -q '^LegalCopyright .*MIT License'"
done
check "the guide names only files the packages hold" python3 "$here/guide_names.py" "$package/HOST-GUIDE.md" \
    "$zip_path" "$tar_path"

# From the zip alone: the host built from its source and the header beside it, with
# the DLL and the tool from the zip, in a fresh prefix.
wineboot --init >/dev/null 2>&1 || true
check "host_example.c builds from the zip (C99, warnings as errors)" \
    i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -Wpedantic -Werror -O2 -o "$package/host_example.exe" "$package/host_example.c"
check "the example host, from the zip alone: every group, each status in the guide's words" \
    bash "$here/run_host_example.sh" "$package/host_example.exe" "$package/HOST-GUIDE.md" "$work"
# The same host linked to the DLL through the import library, with the guide's link
# line, in a folder that holds no DLL (so that ld cannot take the DLL itself); then run
# beside the zip's DLL.
linked="$work/linked"
mkdir -p "$linked"
cp "$package/host_example.c" "$package/varnel.h" "$package/Varnel.dll.a" "$linked/"
link_line="-DVARNEL_LINKED -o host_example.exe host_example.c -L. -lVarnel"
check "the guide gives the link line for GNU ld" grep -qF -- "$link_line" "$package/HOST-GUIDE.md"
check "host_example.c links through Varnel.dll.a" bash -c "cd '$linked' && i686-w64-mingw32-gcc -std=c99 -Wall \
    -Wextra -Wpedantic -Werror -O2 $link_line"
check "the linked host imports Varnel.dll" \
    bash -c "$objdump -p '$linked/host_example.exe' | grep -qx $'\tDLL Name: Varnel.dll'"
cp "$linked/host_example.exe" "$package/host_linked.exe"
check "the example host linked through the import library, beside the zip's DLL" \
    bash "$here/run_host_example.sh" "$package/host_linked.exe" "$package/HOST-GUIDE.md" "$work"
check "varnel.exe --version" prints "varnel $version" wine "$package/varnel.exe" --version
check "varnel.exe loads the DLL beside it" prints "Version -> $version" wine "$package/varnel.exe" Version

# ---- the tarball
check "$tar_path exists" test -f "$tar_path"
check "the tarball holds exactly $linux/ and its files" same_lines "$linux" "${files[@]/#/$linux/}" \
    "$linux/Varnel.so" "$linux/varnel" < <(tar -tzf "$tar_path" | sed 's|/$||')
tar -xzf "$tar_path" -C "$work/linux"
package="$work/linux/$linux"
check "the tarball's checksums hold" bash -c "cd '$package' && sha256sum --quiet -c SHA256SUMS"
check "Varnel.so is stripped" bash -c "! objdump -h '$package/Varnel.so' | grep -q '\.debug'"
check "host_example.c builds from the tarball" gcc -std=c99 -Wall -Wextra -Wpedantic -Werror -O2 \
    -o "$package/host_example" "$package/host_example.c" -ldl
check "the example host, from the tarball alone" \
    bash "$here/run_host_example.sh" "$package/host_example" "$package/HOST-GUIDE.md" "$work"
check "varnel --version" prints "varnel $version" "$package/varnel" --version
check "varnel loads the module beside it" prints "Version -> $version" "$package/varnel" Version

# ---- the same bytes again
check "every entry in sorted order and dated by the commit, the PE files too; no owners" \
    python3 "$here/reproducible.py" "$epoch" "$zip_path" "$tar_path"
rm -f build/win32/Varnel.dll build/win32/varnel.exe build/native/Varnel.so build/native/varnel
check "scripts/package again, the programs linked anew" env VARNEL_DIST="$work/again" scripts/package
for archive in "$zip_path" "$tar_path"; do
  check "$(basename "$archive") again: the same bytes" cmp "$archive" "$work/again/$(basename "$archive")"
done

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
