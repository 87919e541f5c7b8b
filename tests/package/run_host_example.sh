#!/usr/bin/env bash
# Runs the example host in an empty folder of its own, as the host guide says: the
# module and the tool beside the program, an editor's document (ImageMagick's, run-
# length compressed with a layer) prepared with the tool first. Passes when the host
# exits 0 and every status's words it shows are the guide's, word for word.
# Usage: run_host_example.sh PROGRAM GUIDE WORK-PARENT   (PROGRAM.exe runs under Wine)
set -uo pipefail
program=$1 guide=$2
work=$(mktemp -d "$3/host-example.XXXXXX")
trap 'rm -rf "$work"' EXIT
folder=$(cd "$(dirname "$program")" && pwd)
program="$folder/$(basename "$program")"
if [[ $program == *.exe ]]; then run=(wine); tool="$folder/varnel.exe"; else run=(); tool="$folder/varnel"; fi

cd "$work" || exit 1
arguments=()
if command -v convert >/dev/null; then
  # From a PNG source ImageMagick writes run-length data, as editors do by default.
  convert -seed 7 -size 400x200 plasma: -depth 8 picture.png && convert picture.png editor.psd && rm picture.png
  "${run[@]}" "$tool" prepare editor.psd ready.psd | tr -d '\r'
  arguments=(editor.psd ready.psd)
fi
"${run[@]}" "$program" "${arguments[@]}" > host.log 2>&1
status=$?
tr -d '\r' < host.log | tee host.txt

failed=0
grep 'UNEXPECTED' host.txt | sed 's/^/FAILED: /'
[ "$status" -eq 0 ] || { echo "FAILED: the example host exits $status"; failed=1; }
grep -qx 'every status as expected' host.txt || { echo "FAILED: not every status as expected"; failed=1; }
# "NAME -> CODE: WORDS": the words must stand in the guide as they are (its line
# breaks read as spaces).
guide_text=$(tr '\n' ' ' < "$guide" | tr -s ' ')
while IFS= read -r words; do
  [[ $guide_text == *"$words"* ]] || { echo "FAILED: the guide lacks these words of the example: $words"; failed=1; }
done < <(sed -n 's/^[A-Za-z]* *-> -[0-9]*: \(.*\)$/\1/p' host.txt | sed 's/   UNEXPECTED$//' | sort -u)
shown=$(grep -cE '^[A-Za-z]+ +-> -[0-9]+: ' host.txt)
echo "host example: $shown refusals shown in the guide's words"
exit "$failed"
