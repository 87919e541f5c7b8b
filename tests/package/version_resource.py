#!/usr/bin/env python3
"""Prints what a PE file's version resource says, as Windows shows it in the
file's properties: the fixed file and product versions, then each string value.

    version_resource.py FILE     lines "FileVersion 1.3.0.0", "ProductName Varnel" ...

It looks for the fixed block by its signature and reads the strings of the
StringFileInfo table that follows it, so it needs no resource parser."""
import struct
import sys


def main(path):
    data = open(path, "rb").read()
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        print("no version resource")
        return 1
    _, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", data, at)
    dotted = lambda ms, ls: "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    print("FixedFileVersion", dotted(file_ms, file_ls))
    print("FixedProductVersion", dotted(product_ms, product_ls))
    # String entries: length, value length (in characters), type 1, key, padding, value.
    table = data.find("StringFileInfo".encode("utf-16-le"), at)
    end = data.find("VarFileInfo".encode("utf-16-le"), table)
    if table < 0 or end < 0:
        print("no string table")
        return 1
    position = table + len("StringFileInfo".encode("utf-16-le")) + 2
    position = (position + 3) & ~3
    position += 6  # the language block's header
    language_end = data.find(b"\0\0", position)
    position = ((language_end + 2) + 3) & ~3
    while position < end:
        length, value_length, kind = struct.unpack_from("<3H", data, position)
        if length == 0:
            break
        key_end = position + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[position + 6:key_end].decode("utf-16-le")
        if key == "VarFileInfo":
            break
        value_at = ((key_end + 2) + 3) & ~3
        value = data[value_at:value_at + 2 * value_length].decode("utf-16-le").rstrip("\0")
        print(key, value)
        position = (position + length + 3) & ~3
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
