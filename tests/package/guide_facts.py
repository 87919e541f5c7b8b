#!/usr/bin/env python3
"""Holds the host guide to what the tool and the module do.

    guide_facts.py GUIDE TOOL MODULE WORK-PARENT   exit 1, printing each fact that does not hold

TOOL ending in .exe runs under Wine; MODULE "-" leaves out the module's facts (the
win32 build checks prepare's table with the DLL's tool only).

Prepare's table (between its two marker lines): for every row, a document of each
kind the first cell names is written (by ImageMagick and psd-tools where they write
that kind, by hand where no writer does), prepare runs on it, and its exit status
must be the row's. The second cell's verbs are checked on the output: "decodes"
raw image data, "reduces" 8 bits, "makes it RGB" RGB, "empties the layer section"
no layers, "copies it" the same bytes, "writes nothing" no output at all, "saying
what to do in the editor" a reason that names the editor; every document prepared
must be one SwapColorsPSD accepts. A kind the test cannot make fails the test, so a
new row must come with its document.

The sentences marked <!-- checked: NAME --> are checked against the module, loaded
by file name as a host loads it: each marker must have its check here and each
check its marker in the guide. Exit 77 (skipped) when ImageMagick or psd-tools is
missing."""
import ctypes
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

failures = []
# psd-tools is the system's package (python3-psd-tools), for the system's Python.
PSD_TOOLS_PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable


def fail(text):
    failures.append(text)


# ---- documents --------------------------------------------------------------------

def psd(width, height, channels=3, depth=8, mode=3, version=1, colour_data=b"", resources=b"", layers=b"",
        planes=None):
    """A raw document; planes is a list of channel planes (bytes), white by default."""
    sample = depth // 8
    if planes is None:
        planes = [b"\xff" * (width * height * sample)] * channels
    header = b"8BPS" + struct.pack(">H6xHIIHH", version, channels, height, width, depth, mode)
    return (header + struct.pack(">I", len(colour_data)) + colour_data + struct.pack(">I", len(resources)) +
            resources + struct.pack(">I", len(layers)) + layers + struct.pack(">H", 0) + b"".join(planes))


def layout(data):
    """Header fields and section spans of a document."""
    version, channels, height, width, depth, mode = struct.unpack(">H6xHIIHH", data[4:26])
    at = 26
    sections = []
    for section in range(3):
        # A large document (version 2) gives its layer section an 8-byte length.
        width_of_length = 8 if section == 2 and version == 2 else 4
        length = int.from_bytes(data[at:at + width_of_length], "big")
        sections.append(data[at + width_of_length:at + width_of_length + length])
        at += width_of_length + length
    compression = struct.unpack(">H", data[at:at + 2])[0]
    return {"version": version, "channels": channels, "height": height, "width": width, "depth": depth,
            "mode": mode, "colour": sections[0], "resources": sections[1], "layers": sections[2],
            "compression": compression, "image": at + 2}


def resource(identifier, payload):
    """One image resource block, its payload padded to an even length."""
    padded = payload + (b"\0" if len(payload) % 2 else b"")
    return b"8BIM" + struct.pack(">HH", identifier, 0) + struct.pack(">I", len(payload)) + padded


class Writers:
    def __init__(self, folder):
        self.folder = folder
        self.png = os.path.join(folder, "picture.png")
        run(["convert", "-seed", "3", "-size", "48x32", "plasma:", "-depth", "8", self.png])
        self.count = 0

    def path(self, name):
        self.count += 1
        return os.path.join(self.folder, "%02d-%s.psd" % (self.count, name))

    def magick(self, name, *options, inputs=None, prefix=""):
        path = self.path(name)
        run(["convert"] + (inputs or [self.png]) + list(options) + [prefix + path])
        return path

    def psd_tools(self, name, compression, gray=False):
        path = self.path(name)
        script = ("import sys\nfrom PIL import Image\nfrom psd_tools import PSDImage\n"
                  "from psd_tools.constants import Compression\n"
                  "image = Image.open(sys.argv[1]).convert(sys.argv[3])\n"
                  "PSDImage.frompil(image, compression=Compression.%s).save(sys.argv[2])\n" % compression)
        run([PSD_TOOLS_PYTHON, "-c", script, self.png, path, "L" if gray else "RGB"])
        return path

    def made(self, name, data):
        path = self.path(name)
        with open(path, "wb") as out:
            out.write(data)
        return path


def run(argv):
    result = subprocess.run(argv, capture_output=True)
    if result.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(argv), result.stderr.decode(errors="replace")))


# The documents of each kind the table's first cells name.
def documents_of(kind, w):
    second = os.path.join(w.folder, "second.png")
    if not os.path.exists(second):
        run(["convert", "-size", "48x32", "gradient:red-blue", "-depth", "8", second])
    kinds = {
        "Run-length compressed": lambda: [w.magick("magick-rle", "-compress", "RLE"),
                                          w.psd_tools("psd-tools-rle", "RLE")],
        "ZIP-compressed": lambda: [w.psd_tools("psd-tools-zip", "ZIP")],
        "with or without prediction": lambda: [w.psd_tools("psd-tools-zip-prediction", "ZIP_WITH_PREDICTION"),
                                               w.psd_tools("psd-tools-gray-zip-prediction", "ZIP_WITH_PREDICTION",
                                                           gray=True)],
        "16 bits per channel": lambda: [w.magick("magick-16", "-depth", "16"),
                                        w.magick("magick-16-raw", "-depth", "16", "-compress", "none")],
        "Grayscale": lambda: [w.magick("magick-gray", "-colorspace", "Gray"), w.psd_tools("psd-tools-gray", "RLE",
                                                                                          gray=True)],
        "Indexed": lambda: [w.magick("magick-indexed", "-type", "Palette"),
                            w.made("indexed", psd(16, 8, 1, mode=2, colour_data=bytes(range(256)) * 3,
                                                  planes=[bytes(range(128))]))],
        "With layers": lambda: [w.magick("magick-layer"), w.magick("magick-two-layers", inputs=[w.png, second])],
        "Raw 8-bit RGB without layers": lambda: [w.made("raw-rgb", psd(20, 10))],
        "CMYK": lambda: [w.magick("magick-cmyk", "-colorspace", "CMYK"),
                         w.magick("magick-cmyk-profile", "-colorspace", "CMYK", "-profile",
                                  "/usr/share/color/icc/ghostscript/default_cmyk.icc")],
        "Lab": lambda: [w.made("lab", psd(20, 10, 3, mode=9))],
        "Bitmap": lambda: [w.made("bitmap", psd(16, 8, 1, depth=1, mode=0, planes=[b"\0" * 16]))],
        "Duotone": lambda: [w.made("duotone", psd(20, 10, 1, mode=8, colour_data=b"\0" * 16))],
        "Multichannel": lambda: [w.made("multichannel", psd(20, 10, 2, mode=7))],
        "32 bits per channel": lambda: [w.made("rgb-32", psd(8, 4, 3, depth=32)),
                                        w.made("rgb-32-toning", psd(8, 4, 3, depth=32,
                                                                    colour_data=b"hdrt" + bytes(70)))],
        "Large-document (.psb)": lambda: [w.magick("magick-psb", "-compress", "RLE", prefix="PSB:"),
                                          w.magick("magick-psb-layers", prefix="PSB:", inputs=[w.png, second])],
        "Not a PSD file": lambda: [w.made("png-renamed", open(w.png, "rb").read())],
    }
    if kind not in kinds:
        return None
    return kinds[kind]()


def check_prepare_table(guide, tool, module, folder):
    block = re.search(r"<!-- prepare's table[^\n]*-->\n(.*?)<!-- end of prepare's table -->", guide, re.S)
    if not block:
        fail("the guide has no prepare's table between its marker lines")
        return
    rows = [line for line in block.group(1).splitlines() if line.startswith("|")][2:]
    if len(rows) < 5:
        fail("prepare's table has only %d rows" % len(rows))
    writers = Writers(folder)
    for row in rows:
        cells = [cell.strip() for cell in row.strip("|").split("|")]
        if len(cells) != 3 or not cells[2].isdigit():
            fail("prepare's table: a row not of three cells ending in an exit status: %s" % row)
            continue
        kinds, does, expected = cells[0], cells[1], int(cells[2])
        if kinds == "Not two paths":
            for argv in ([], ["only.psd"], ["a.psd", "b.psd", "c.psd"]):
                result = subprocess.run(tool + ["prepare"] + argv, capture_output=True, cwd=folder)
                if result.returncode != expected:
                    fail("prepare %s exits %d, the guide says %d" % (" ".join(argv), result.returncode, expected))
                if "usage" in does and b"prepare" not in result.stderr:
                    fail("prepare %s prints no usage on standard error" % " ".join(argv))
            continue
        for kind in [k.strip() for k in kinds.split(",")]:
            try:
                paths = documents_of(kind, writers)
            except RuntimeError as error:
                fail("cannot write a document of the kind %r: %s" % (kind, error))
                continue
            if paths is None:
                fail("prepare's table names %r, a kind of document this test cannot make" % kind)
                continue
            for source in paths:
                check_prepared(source, kind, does, expected, tool, module)


def check_prepared(source, kind, does, expected, tool, module):
    out = source[:-4] + "-prepared.psd"
    result = subprocess.run(tool + ["prepare", source, out], capture_output=True)
    name = "%s (%s)" % (kind, os.path.basename(source))
    if result.returncode != expected:
        fail("%s: prepare exits %d, the guide says %d: %s" % (name, result.returncode, expected,
                                                              (result.stdout + result.stderr).decode().strip()))
        return
    if expected != 0:
        if "writes nothing" in does and os.path.exists(out):
            fail("%s: prepare refuses it but writes %s" % (name, out))
        if "editor" in does and b"editor" not in result.stderr:
            fail("%s: the refusal says nothing of the editor: %s" % (name, result.stderr.decode().strip()))
        if not result.stderr.strip():
            fail("%s: prepare refuses it without a reason on standard error" % name)
        return
    if not result.stdout.strip():
        fail("%s: prepare prints nothing on standard output" % name)
    before, after = open(source, "rb").read(), open(out, "rb").read()
    was, now = layout(before), layout(after)
    if (now["version"], now["mode"], now["depth"], now["compression"]) != (1, 3, 8, 0) or now["colour"]:
        fail("%s: the prepared document is not raw 8-bit RGB: %s" % (name, {k: now[k] for k in
                                                                            ("version", "mode", "depth",
                                                                             "compression")}))
    verbs = [("decodes", was["compression"] != 0), ("reduces", was["depth"] == 16),
             ("makes it RGB", was["mode"] != 3), ("empties the layer section", len(was["layers"]) > 0),
             ("copies it", before == after)]
    for verb, holds in verbs:
        if verb in does and not holds:
            fail("%s: the guide says prepare %s, but the document %s" % (name, verb, {
                "decodes": "is raw", "reduces": "is not 16-bit", "makes it RGB": "is RGB already",
                "empties the layer section": "has no layers",
                "copies it": "came out different"}[verb]))
    if "empties the layer section" in does and now["layers"]:
        fail("%s: the prepared document keeps %d bytes of layers" % (name, len(now["layers"])))
    if module and (module.call("SetInColor", None, 0.0) != 0 or module.call("SwapColorsPSD", out, 255.0) != 0):
        fail("%s: SwapColorsPSD refuses the prepared document" % name)


# ---- the module's facts -------------------------------------------------------------

class Module:
    def __init__(self, path):
        self.library = ctypes.CDLL(os.path.abspath(path))

    def call(self, name, text, value, memblock1=None):
        function = getattr(self.library, name)
        function.restype = ctypes.c_float
        function.argtypes = [ctypes.c_char_p, ctypes.c_double, ctypes.c_char_p, ctypes.c_char_p]
        encode = lambda s: None if s is None else s.encode()
        return function(encode(text), value, encode(memblock1), None)


def planes_of(data, channels=None):
    shape = layout(data)
    size = shape["width"] * shape["height"]
    start = shape["image"]
    return [data[start + k * size:start + (k + 1) * size] for k in range(channels or shape["channels"])]


def thumbnail_bars(module, folder):
    path = os.path.join(folder, "wide.psd")
    for width, height, size, black_rows, black_columns in ((400, 200, 100, (25, 75), None),
                                                           (200, 400, 100, None, (25, 75))):
        with open(path, "wb") as out:
            out.write(psd(width, height))
        if module.call("CreateThumbnail", path, float(size)) != 0:
            fail("thumbnail-bars: CreateThumbnail refuses a %d x %d document" % (width, height))
            continue
        data = open(path, "rb").read()
        shape = layout(data)
        if (shape["width"], shape["height"]) != (size, size):
            fail("thumbnail-bars: a %d x %d picture gives %d x %d, not square" % (width, height, shape["width"],
                                                                                shape["height"]))
            continue
        red = planes_of(data)[0]
        for y in range(size):
            for x in range(size):
                inside = (black_rows is None or black_rows[0] <= y < black_rows[1]) and \
                         (black_columns is None or black_columns[0] <= x < black_columns[1])
                if red[y * size + x] != (255 if inside else 0):
                    fail("thumbnail-bars: %d x %d at size %d: pixel (%d, %d) is %d" % (width, height, size, x, y,
                                                                                     red[y * size + x]))
                    break
            else:
                continue
            break
    # Smaller than the size on both sides: copied one to one, the rest black.
    with open(path, "wb") as out:
        out.write(psd(40, 20))
    if module.call("CreateThumbnail", path, 64.0) != 0:
        fail("thumbnail-bars: CreateThumbnail refuses a 40 x 20 document at size 64")
        return
    red = planes_of(open(path, "rb").read())[0]
    if red.count(255) != 40 * 20 or red.count(0) != 64 * 64 - 40 * 20:
        fail("thumbnail-bars: a 40 x 20 picture at 64 holds %d white pixels, not 800 in black" % red.count(255))


def thumbnail_bytes(module, folder):
    path = os.path.join(folder, "sized.psd")
    for resources, size in ((b"", 128), (resource(1005, b"x" * 16), 128), (b"", 1)):
        document = psd(300, 200, resources=resources)
        with open(path, "wb") as out:
            out.write(document)
        before = layout(document)["image"]
        if before != 40 + (len(resources) if resources else 0):
            fail("thumbnail-bytes: the test's document has %d bytes before its image data" % before)
        if module.call("CreateThumbnail", path, float(size)) != 0:
            fail("thumbnail-bytes: CreateThumbnail refuses the document")
            continue
        if os.path.getsize(path) != before + 3 * size * size:
            fail("thumbnail-bytes: size %d gives %d bytes, not %d + 3 x %d x %d" % (
                size, os.path.getsize(path), before, size, size))
    if 40 + 3 * 128 * 128 != 49192:
        fail("thumbnail-bytes: the guide's figure for size 128")


def merge_keeps_base(module, folder):
    width = height = 120
    pixels = width * height
    base_resources = resource(1005, b"base resource")
    base_layers = struct.pack(">I", 0) + struct.pack(">I", 0)  # empty layer info and mask info
    base_planes = [bytes([10]) * pixels, bytes([20]) * pixels, bytes([30]) * pixels, bytes([77]) * pixels]
    base = psd(width, height, 4, resources=base_resources, layers=base_layers, planes=base_planes)
    # The overlay: black (the key) in its top half, a colour below; no resources, three planes.
    half = pixels // 2
    overlay_planes = [b"\0" * half + bytes([200]) * (pixels - half), b"\0" * half + bytes([100]) * (pixels - half),
                      b"\0" * half + bytes([50]) * (pixels - half)]
    overlay = psd(width, height, 3, resources=resource(1006, b"overlay"), planes=overlay_planes)
    for command, value in (("MergePSDfiles", 0.0), ("HealPSDfiles", 1.0), ("HealPSDfiles", 0.0)):
        base_path, other_path = os.path.join(folder, "base.psd"), os.path.join(folder, "other.psd")
        open(base_path, "wb").write(base)
        open(other_path, "wb").write(overlay)
        status = module.call(command, other_path, value, base_path)
        if status != 0:
            fail("merge-keeps-base: %s gives %g" % (command, status))
            continue
        result = open(other_path, "rb").read()
        was, now = layout(base), layout(result)
        if result[:26] != base[:26] or now["resources"] != was["resources"] or now["layers"] != was["layers"]:
            fail("merge-keeps-base: %s's result has not the base's header, resources and layers" % command)
        planes = planes_of(result)
        if len(planes) != 4 or planes[3] != base_planes[3]:
            fail("merge-keeps-base: %s's result lacks the base's fourth plane" % command)
        if command == "MergePSDfiles" and (planes[0][:half] != base_planes[0][:half] or
                                           planes[0][half:] != overlay_planes[0][half:]):
            fail("merge-keeps-base: the merge's red plane is not the overlay's over the base's")
        if open(base_path, "rb").read() != base:
            fail("merge-keeps-base: %s changed the base" % command)


def open_missing_project(module, folder):
    work = os.path.join(folder, "projects")
    os.makedirs(work)
    member = os.path.join(work, "scene")
    open(member + "1.nwq", "wb").write(b"member")
    saved = os.path.join(work, "scenes.vnx")
    if module.call("SaveVNX", member, 0.0, saved) != 0:
        fail("open-missing-project: SaveVNX refuses a project")
    listing = sorted(os.listdir(work))
    status = module.call("OpenVNX", os.path.join(work, "scens.vnx"), 0.0, os.path.join(work, "copy"))
    if status != -15:
        fail("open-missing-project: OpenVNX on a mistyped project name gives %g, not -15" % status)
    if sorted(os.listdir(work)) != listing:
        fail("open-missing-project: OpenVNX on a mistyped name wrote files")
    if module.call("OpenVNX", saved, 0.0, os.path.join(work, "copy")) != 0:
        fail("open-missing-project: OpenVNX refuses the project spelt right")


CHECKS = {"thumbnail-bars": thumbnail_bars, "thumbnail-bytes": thumbnail_bytes,
          "merge-keeps-base": merge_keeps_base, "open-missing-project": open_missing_project}


def main(guide_path, tool, module_path, parent):
    if not shutil.which("convert") or subprocess.run([PSD_TOOLS_PYTHON, "-c", "import psd_tools"],
                                                     capture_output=True).returncode != 0:
        print("guide_facts: skipped, ImageMagick or psd-tools is not installed")
        return 77
    guide = open(guide_path, encoding="utf-8").read()
    module = Module(module_path) if module_path != "-" else None
    tool = (["wine"] if tool.endswith(".exe") else []) + [os.path.abspath(tool)]
    marked = re.findall(r"<!-- checked: ([\w-]+) -->", guide)
    for name in sorted(set(marked) - set(CHECKS)):
        fail("the guide marks %s as checked, and no check has that name" % name)
    for name in sorted(set(CHECKS) - set(marked) if module else []):
        fail("the guide lost the sentence marked %s" % name)
    with tempfile.TemporaryDirectory(prefix="guide-facts.", dir=parent) as folder:
        check_prepare_table(guide, tool, module, folder)
        for name in sorted(set(CHECKS) & set(marked) if module else []):
            facts = os.path.join(folder, name)
            os.makedirs(facts)
            CHECKS[name](module, facts)
    for failure in failures:
        print("FAILED:", failure)
    held = "every fact holds" if module else "prepare's table holds"
    print("guide_facts: %s" % (held if not failures else "%d failed" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
