#!/usr/bin/env bash
# cmake --install --strip of one build folder into a temporary prefix: the module,
# the tool beside it and the documents, with no debug sections left; the native
# tool then runs from the prefix against the installed module.
# Usage: install_test.sh BUILD-FOLDER OBJDUMP
set -uo pipefail
build=$1 objdump=$2
prefix=$(mktemp -d "$build/install-test.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

passed=0 failed=0
check() {  # description, command...
  local description=$1; shift
  if "$@" >/dev/null 2>&1; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $description"; fi
}
no_debug_sections() { ! "$objdump" -h "$1" | grep -q '\.debug'; }
prints() {  # expected output, command...
  local expected=$1; shift
  [ "$("$@" 2>&1)" = "$expected" ]
}

if [ -f "$build/Varnel.dll" ]; then module=Varnel.dll tool=varnel.exe; else module=Varnel.so tool=varnel; fi
version=$(sed -n 's/.*kVersionText = "\(.*\)";/\1/p' "$build/generated/varnel_version.h")

check "cmake --install --strip exits 0" cmake --install "$build" --prefix "$prefix" --strip
for file in "$module" "$tool" HOST-GUIDE.md LICENSE CHANGELOG.md; do
  check "$file installed" test -s "$prefix/$file"
done
check "docs/ installed" test -d "$prefix/docs"
check "$module stripped" no_debug_sections "$prefix/$module"
check "$tool stripped" no_debug_sections "$prefix/$tool"
if [ "$module" = Varnel.so ]; then
  check "installed tool --version" prints "varnel $version" "$prefix/varnel" --version
  check "installed tool loads the module beside it" prints "Version -> $version" "$prefix/varnel" Version
fi

echo "install: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
