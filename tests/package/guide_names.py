#!/usr/bin/env python3
"""Lists every file the host guide names that its packages do not hold, so that the
guide a user reads in the zip never sends them to a file they lack.

    guide_names.py GUIDE ARCHIVE...     exit 1, printing each such name

A name is a word ending in one of the packages' kinds of file (.c .h .md .dll
.dll.a .exe .so .zip .gz), or LICENSE or SHA256SUMS, and may carry a folder (which a package
file never has: the packages are flat). The guide may also name the archives
themselves, what a build command it gives writes (host_example, host_example.exe),
Windows' own DLLs and the libraries the Linux tool loads from the system."""
import re
import sys
import tarfile
import zipfile

NAME = re.compile(r"(?<![\w.\\/:-])([\w./<>-]+\.(?:c|h|md|dll(?:\.a)?|exe|so(?:\.\d+)*|zip|tar\.gz)|LICENSE|SHA256SUMS)(?![\w-])")
ALLOWED = [
    r"Varnel-[\w.<>-]+\.(zip|tar\.gz)",             # the archives
    r"host_example(\.exe)?",                         # what the guide's build commands write
    r"(KERNEL32|USER32|GDI32|ADVAPI32|msvcrt)\.dll",  # Windows' own
    r"lib[\w+-]+\.so(\.\d+)*",                       # the system's libraries
]


def package_files(archive):
    if archive.endswith(".zip"):
        names = zipfile.ZipFile(archive).namelist()
    else:
        names = tarfile.open(archive).getnames()
    return {name.split("/", 1)[1] for name in names if "/" in name and name.split("/", 1)[1]}


def main(guide, archives):
    text = re.sub(r"<!--.*?-->", "", open(guide, encoding="utf-8").read(), flags=re.S)
    held = set()
    for archive in archives:
        held |= package_files(archive)
    names = {name[2:] if name.startswith("./") else name for name in NAME.findall(text)}
    missing = sorted({name for name in names
                      if name not in held and not any(re.fullmatch(a, name) for a in ALLOWED)})
    for name in missing:
        print("the guide names %s, which no package holds" % name)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
