#!/usr/bin/env bash
# cmake --install --strip of one build folder into a temporary prefix: the
# conventional layout (bin, lib, include, share/doc/varnel, lib/cmake/Varnel) and
# nothing else, stripped. The prefix is then moved, as a relocatable install may
# be, and from there the installed tool loads the installed module, and a C host
# configured with find_package(Varnel) against it builds and runs (the DLL's tool
# and host under Wine).
# Usage: install_test.sh BUILD-FOLDER OBJDUMP SOURCE-FOLDER
set -uo pipefail
build=$1 objdump=$2 source=$3
work=$(mktemp -d "$build/install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

passed=0 failed=0
check() {  # description, command...
  local description=$1; shift
  if "$@" >"$work/check.log" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); echo "FAILED: $description"; sed 's/^/  /' "$work/check.log" | tail -n 20
  fi
}
no_debug_sections() { ! "$objdump" -h "$1" | grep -q '\.debug'; }
prints() {  # expected output, command... (what Wine itself says on stderr aside)
  local expected=$1; shift
  local output
  output=$("$@" 2>"$work/stderr" | tr -d '\r')
  [ "$output" = "$expected" ] || { echo "printed: $output"; cat "$work/stderr"; return 1; }
}
only_entries() {  # folder, expected entries...
  local folder=$1; shift
  [ "$(ls -A "$folder" | sort)" = "$(printf '%s\n' "$@" | sort)" ]
}

if [ -f "$build/Varnel.dll" ]; then
  module=Varnel.dll tool=varnel.exe run=(wine) host=host.exe
else
  module=Varnel.so tool=varnel run=() host=host
fi
version=$(sed -n 's/.*kVersionText = "\(.*\)";/\1/p' "$build/generated/varnel_version.h")
lib=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")

check "cmake --install --strip exits 0" cmake --install "$build" --prefix "$work/installed" --strip
mv "$work/installed" "$work/moved"
prefix=$work/moved
check "the prefix holds bin, include, $lib's top and share only" only_entries "$prefix" bin include "${lib%%/*}" share
for file in "bin/$tool" "$lib/$module" include/varnel.h "$lib/cmake/Varnel/VarnelConfig.cmake" \
            "$lib/cmake/Varnel/VarnelConfigVersion.cmake" "$lib/cmake/Varnel/VarnelTargets.cmake" \
            share/doc/varnel/HOST-GUIDE.md share/doc/varnel/commands.md share/doc/varnel/LICENSE \
            share/doc/varnel/CHANGELOG.md share/doc/varnel/examples/host_example.c; do
  check "$file installed" test -s "$prefix/$file"
done
if [ "$module" = Varnel.dll ]; then check "$lib/Varnel.dll.a installed" test -s "$prefix/$lib/Varnel.dll.a"; fi
check "$module stripped" no_debug_sections "$prefix/$lib/$module"
check "$tool stripped" no_debug_sections "$prefix/bin/$tool"
check "installed tool --version" prints "varnel $version" "${run[@]}" "$prefix/bin/$tool" --version
check "installed tool loads the installed module from bin/../$lib" prints "Version -> $version" \
    "${run[@]}" "$prefix/bin/$tool" Version

# A C host of its own, configured the way a user's project finds the package.
toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$build/CMakeCache.txt")
configure=(cmake -S "$source/tests/package/find_package_host" -B "$work/host" -DCMAKE_PREFIX_PATH="$prefix")
[ -z "$toolchain" ] || configure+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
# A sanitized module loads only into a sanitized program.
if grep -q '^VARNEL_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  configure+=(-DCMAKE_C_FLAGS=-fsanitize=address,undefined -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined)
fi
check "find_package(Varnel) configures a C host against the moved prefix" "${configure[@]}"
check "the C host builds against varnel.h (C90, warnings as errors)" cmake --build "$work/host"
check "the C host runs against the installed module" bash -c "cd '$work/host' && ${run[*]} ./$host"

echo "install: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
