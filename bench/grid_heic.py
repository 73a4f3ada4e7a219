#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Assembles a HEIC grid image, the way phone cameras store their photos, from tiles that
# heif-enc wrote one per file (heif-enc itself writes a single coded picture).
#
# Usage: grid_heic.py [--irot N] [--imir AXIS] [--exif TIFF] OUT WIDTH HEIGHT COLUMNS ROWS
#        TILE...   (tiles row by row, all the same size, covering WIDTH x HEIGHT; the grid crops
# the right and bottom edges). --irot turns the picture to show by N quarter turns
# anticlockwise, --imir mirrors it (AXIS 0: top and bottom exchanged, 1: left and right), as
# phones mark photos taken upright; both are listed in the order given. --exif adds the file
# TIFF (an EXIF block, from its TIFF header on) as the grid's EXIF item.
#
# The file: the grid item (its description in idat) is the primary image; every tile is a
# hidden hvc1 item, referenced in order by dimg.
import struct
import sys


def box(kind, body):
    return struct.pack(">I4s", 8 + len(body), kind) + body


def full_box(kind, version, flags, body):
    return box(kind, struct.pack(">I", (version << 24) | flags) + body)


def children(data, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size < 8 or at + size > end:
            raise SystemExit("broken box in a tile")
        yield kind, at + 8, at + size
        at += size


def child(data, start, end, kind):
    for k, a, b in children(data, start, end):
        if k == kind:
            return a, b
    raise SystemExit(f"a tile has no {kind.decode()} box")


def read_tile(path):
    """The hvcC and ispe properties and the coded data of a one-image file from heif-enc."""
    data = open(path, "rb").read()
    meta = child(data, 0, len(data), b"meta")
    inner = (meta[0] + 4, meta[1])
    ipco = child(data, *child(data, *inner, b"iprp"), b"ipco")
    props = {k: data[a - 8:b] for k, a, b in children(data, *ipco)}
    a, b = child(data, *inner, b"iloc")
    version = data[a]
    sizes = data[a + 4] << 8 | data[a + 5]
    offset_size, length_size, base_size = sizes >> 12, (sizes >> 8) & 15, (sizes >> 4) & 15
    if offset_size != 4 or length_size != 4 or base_size not in (0, 4) or version > 1:
        raise SystemExit("unexpected iloc field sizes in a tile")
    at = a + 6
    count = struct.unpack(">H", data[at:at + 2])[0]
    if count != 1:
        raise SystemExit("a tile file must hold one item")
    at += 2 + 2 + (2 if version == 1 else 0) + 2  # count, item, construction method, data reference
    base = struct.unpack(">I", data[at:at + 4])[0] if base_size else 0
    at += base_size
    if struct.unpack(">H", data[at:at + 2])[0] != 1:
        raise SystemExit("a tile's data must be one extent")
    offset, length = struct.unpack(">II", data[at + 2:at + 10])
    return props[b"hvcC"], props[b"ispe"], data[base + offset:base + offset + length]


def main():
    args = sys.argv[1:]
    transforms = []  # the grid's irot and imir properties, in order
    exif = None
    while args and args[0] in ("--irot", "--imir", "--exif"):
        if args[0] == "--exif":
            exif = struct.pack(">I", 0) + open(args[1], "rb").read()  # no offset to the TIFF header
        else:
            kind = b"irot" if args[0] == "--irot" else b"imir"
            transforms.append(box(kind, struct.pack(">B", int(args[1]) & 3)))
        args = args[2:]
    out, width, height, columns, rows = args[0], *map(int, args[1:5])
    tiles = [read_tile(p) for p in args[5:]]
    if len(tiles) != columns * rows:
        raise SystemExit("need COLUMNS x ROWS tiles")
    grid_id = 1
    ids = list(range(2, 2 + len(tiles)))
    exif_id = 2 + len(tiles)

    ftyp = box(b"ftyp", b"heic" + struct.pack(">I", 0) + b"mif1heicmiaf")
    hdlr = full_box(b"hdlr", 0, 0, struct.pack(">I", 0) + b"pict" + bytes(12) + b"\0")
    pitm = full_box(b"pitm", 0, 0, struct.pack(">H", grid_id))
    infe = [full_box(b"infe", 2, 0, struct.pack(">HH", grid_id, 0) + b"grid" + b"\0")]
    infe += [full_box(b"infe", 2, 1, struct.pack(">HH", i, 0) + b"hvc1" + b"\0") for i in ids]  # hidden
    if exif:
        infe.append(full_box(b"infe", 2, 0, struct.pack(">HH", exif_id, 0) + b"Exif" + b"\0"))
    iinf = full_box(b"iinf", 0, 0, struct.pack(">H", len(infe)) + b"".join(infe))
    dimg = box(b"dimg", struct.pack(">HH", grid_id, len(ids)) + b"".join(struct.pack(">H", i) for i in ids))
    cdsc = box(b"cdsc", struct.pack(">HHH", exif_id, 1, grid_id)) if exif else b""
    iref = full_box(b"iref", 0, 0, dimg + cdsc)

    # Properties: the grid's size, then each tile's configuration and size, stored once when
    # tiles share them (as a camera's do). Indices of two bytes (ipma flags 1).
    props = [full_box(b"ispe", 0, 0, struct.pack(">II", width, height))]

    def index(prop):
        if prop not in props:
            props.append(prop)
        return props.index(prop) + 1

    assoc = [(grid_id, [(1, False)] + [(index(t), True) for t in transforms])]
    for i, (hvcc, ispe, _) in zip(ids, tiles):
        assoc.append((i, [(index(hvcc), True), (index(ispe), False)]))
    ipco = box(b"ipco", b"".join(props))
    entries = b"".join(struct.pack(">HB", item, len(a)) + b"".join(struct.pack(">H", idx | (0x8000 if essential else 0))
                                                                     for idx, essential in a)
                       for item, a in assoc)
    ipma = full_box(b"ipma", 0, 1, struct.pack(">I", len(assoc)) + entries)
    iprp = box(b"iprp", ipco + ipma)
    # 16-bit sizes, version 0: rows - 1, columns - 1, output width and height.
    # The EXIF item follows it there.
    idat = box(b"idat", struct.pack(">BBBBHH", 0, 0, rows - 1, columns - 1, width, height) + (exif or b""))

    def iloc(mdat_start):
        items = [struct.pack(">HHHHII", grid_id, 1, 0, 1, 0, 8)]  # from idat
        at = mdat_start
        for i, (_, _, coded) in zip(ids, tiles):
            items.append(struct.pack(">HHHHII", i, 0, 0, 1, at, len(coded)))
            at += len(coded)
        if exif:
            items.append(struct.pack(">HHHHII", exif_id, 1, 0, 1, 8, len(exif)))
        return full_box(b"iloc", 1, 0, struct.pack(">BBH", 0x44, 0x00, len(items)) + b"".join(items))

    def meta(mdat_start):
        return full_box(b"meta", 0, 0, hdlr + pitm + iloc(mdat_start) + iinf + iref + iprp + idat)

    start = len(ftyp) + len(meta(0)) + 8  # the sizes do not depend on the offsets
    mdat = box(b"mdat", b"".join(coded for _, _, coded in tiles))
    with open(out, "wb") as f:
        f.write(ftyp + meta(start) + mdat)


if __name__ == "__main__":
    main()
