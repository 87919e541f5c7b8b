#!/usr/bin/env python3
"""Checks what makes a package the same bytes on every build of one commit:

    reproducible.py EPOCH ARCHIVE...   exit 1, printing each fault

zip: entries in sorted order, all in one folder, each dated EPOCH (in UTC, to the
two seconds a zip can hold), no extra fields (owners, further times). tar.gz: the
same order and time, owner and group 0 with no names; the gzip header carries no
time and no file name. Every PE file inside (.dll, .exe) is dated EPOCH too: the
link leaves no time, and strip writes SOURCE_DATE_EPOCH."""
import calendar
import io
import struct
import sys
import tarfile
import time
import zipfile


def pe_time(data):
    header = struct.unpack_from("<I", data, 0x3C)[0]
    if data[header:header + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<I", data, header + 8)[0]


def check_zip(path, epoch, faults):
    archive = zipfile.ZipFile(path)
    names = archive.namelist()
    if names != sorted(names):
        faults.append("%s: entries not sorted: %s" % (path, names))
    if len({name.split("/")[0] for name in names}) != 1:
        faults.append("%s: not one top-level folder" % path)
    for entry in archive.infolist():
        # A zip holds even seconds; zip rounds an odd one up.
        if abs(calendar.timegm(entry.date_time + (0, 0, 0)) - epoch) > 1:
            faults.append("%s: %s dated %s, not %s" % (path, entry.filename, entry.date_time, time.gmtime(epoch)[:6]))
        if entry.extra:
            faults.append("%s: %s has extra fields" % (path, entry.filename))
        if entry.filename.lower().endswith((".dll", ".exe")) and pe_time(archive.read(entry)) != epoch:
            faults.append("%s: %s has a PE time other than the commit's" % (path, entry.filename))


def check_tar(path, epoch, faults):
    raw = open(path, "rb").read()
    flags, mtime = raw[3], struct.unpack_from("<I", raw, 4)[0]
    if mtime != 0 or flags & 0x08:
        faults.append("%s: the gzip header holds a time or a name" % path)
    archive = tarfile.open(fileobj=io.BytesIO(raw))
    members = archive.getmembers()
    names = [member.name for member in members]
    if names != sorted(names):
        faults.append("%s: entries not sorted: %s" % (path, names))
    if len({name.split("/")[0] for name in names}) != 1:
        faults.append("%s: not one top-level folder" % path)
    for member in members:
        if member.mtime != epoch:
            faults.append("%s: %s dated %d, not %d" % (path, member.name, member.mtime, epoch))
        if (member.uid, member.gid, member.uname, member.gname) != (0, 0, "", ""):
            faults.append("%s: %s has an owner" % (path, member.name))


def main(epoch, archives):
    faults = []
    for path in archives:
        (check_zip if path.endswith(".zip") else check_tar)(path, epoch, faults)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1]), sys.argv[2:]))
