#!/usr/bin/env python3
"""Makes a server directory of Macintosh files for the benchmark.

Two forms, as other programs leave Macintosh files on a non-Mac volume:

  macos  the data file and a "._NAME" AppleDouble file as macOS writes it:
         filler "Mac OS X", Finder info (entry 9) at 32h, 0EB0h bytes long
         (32 bytes of Finder info, then an "ATTR" block holding one extended
         attribute), then the resource fork (entry 2).
  samba  as Samba's vfs_fruit leaves it (fruit:resource = file,
         fruit:metadata = netatalk): the data file; the extended attribute
         user.org.netatalk.Metadata (Samba's 402-byte AppleDouble with eight
         entries: Finder info and file dates); user.DOSATTRIB (attributes and
         creation time); and, for a file with a resource fork, "._NAME" with
         filler "Netatalk", the resource fork (entry 2) at 52h listed first
         and 32 zero bytes of Finder info (entry 9) at 32h.

The files are spread over a few subdirectories (D01, D02, ...). Names are
DOS 8.3 names (F0000001.DAT, ...), unique in the whole tree, so the server
shows each file under its host name. Prints the number of fork bytes made.

--check FIXTURES compares the bytes these functions write with the files
other programs wrote (shared/fixtures) and exits.
"""
import argparse
import os
import struct
import sys
import time

MAGIC = 0x00051607
VERSION = 0x00020000
HEAD = 26
ENTRY = 12
FINDER, RSRC, COMMENT, DATES, AFP_INFO = 9, 2, 4, 8, 14
NO_DATE = -0x80000000
EPOCH_2000 = 946684800  # 2000-01-01 00:00:00 UTC in Unix seconds

MACOS_FILLER = b"Mac OS X        "
NETATALK_FILLER = b"Netatalk        "
MACOS_FINDER_LENGTH = 0xEB0  # Finder info and its ATTR block, as macOS sizes it
MACOS_ATTR_TAG = 0x00C10CD6
QUARANTINE = (b"com.apple.quarantine", b"0002;597b01c4;Preview;")

# Samba's metadata layout: (id, offset, length); 402 bytes in all.
SAMBA_ENTRIES = [(COMMENT, 154, 0), (DATES, 354, 16), (FINDER, 122, 32), (AFP_INFO, 370, 4),
                 (0x80444556, 374, 0), (0x80494E4F, 382, 0), (0x8053594E, 390, 0),
                 (0x8053567E, 398, 0)]
SAMBA_METADATA_LENGTH = 402


def head(filler, entries):
    out = struct.pack(">II16sH", MAGIC, VERSION, filler, len(entries))
    for entry_id, offset, length in entries:
        out += struct.pack(">III", entry_id, offset, length)
    return out


def attr_block(total_size, attrs):
    """macOS's extended attribute block, which follows the 32 bytes of Finder
    info (after two bytes of padding) and ends where the resource fork starts."""
    start = 0x32 + 32 + 2
    header_length = 36
    data_start = start + header_length + sum((12 + len(name) + 3) // 4 * 4 for name, _ in attrs)
    table = b""
    offset = data_start
    for name, value in attrs:
        item = struct.pack(">IIHB", offset, len(value), 0, len(name) + 1) + name + b"\0"
        table += item + b"\0" * (-len(item) % 4)
        offset += len(value)
    data = b"".join(value for _, value in attrs)
    block = struct.pack(">4sIIII12xHH", b"ATTR", MACOS_ATTR_TAG, total_size, data_start,
                        len(data), 0, len(attrs)) + table + data
    return block


def macos_sidecar(finder, resource, attrs=(QUARANTINE,)):
    rsrc_offset = 0x32 + MACOS_FINDER_LENGTH
    out = head(MACOS_FILLER, [(FINDER, 0x32, MACOS_FINDER_LENGTH), (RSRC, rsrc_offset,
                                                                      len(resource))])
    out += b"\0" * (0x32 - len(out))
    out += finder + b"\0\0" + attr_block(rsrc_offset, attrs)
    out += b"\0" * (rsrc_offset - len(out))
    return out + resource


def samba_sidecar(resource):
    out = head(NETATALK_FILLER, [(RSRC, 0x52, len(resource)), (FINDER, 0x32, 32)])
    out += b"\0" * (0x52 - len(out))
    return out + resource


def apple_date(unix_seconds):
    return int(unix_seconds) - EPOCH_2000


def samba_metadata(finder, created, modified, accessed, backup=NO_DATE):
    out = bytearray(head(b"\0" * 16, SAMBA_ENTRIES))
    out += b"\0" * (SAMBA_METADATA_LENGTH - len(out))
    out[122:154] = finder
    out[354:370] = struct.pack(">iiii", created, modified, backup, accessed)
    return bytes(out)


def dos_attrib(attributes, created_unix):
    nttime = (int(created_unix) + 11644473600) * 10000000
    return struct.pack("<HHHHIIQ", 0, 5, 5, 0, 0x11, attributes, nttime)


def check(fixtures):
    """Each writer above against what macOS and Samba wrote."""
    def read(*path):
        with open(os.path.join(fixtures, *path), "rb") as f:
            return f.read()

    failures = []

    def same(what, made, real):
        if made != real:
            at = next((i for i, (a, b) in enumerate(zip(made, real)) if a != b),
                      min(len(made), len(real)))
            failures.append("%s: %d bytes made, %d real, first difference at %d"
                            % (what, len(made), len(real), at))

    real = read("appledouble", "macos-quarantine-only.sidecar")
    placeholder = real[0xEE2:]
    same("macOS sidecar", macos_sidecar(b"\0" * 32, placeholder), real)

    for name, finder in (("PICTURE", b"PICT8BIM\x01\x00"), ("NORSRC", b"TEXTttxt")):
        meta = read("samba", "netatalk", name + ".xattr.org.netatalk.Metadata")
        created, modified, _, accessed = struct.unpack(">iiii", meta[354:370])
        finder = finder + b"\0" * (32 - len(finder))
        same(name + " metadata", samba_metadata(finder, created, modified, accessed), meta)
    rsrc = b"\0\0\x01\0" + b"RSRC" * 63
    same("Samba sidecar", samba_sidecar(rsrc), read("samba", "netatalk", "PICTURE.sidecar"))
    attrib = read("samba", "netatalk", "PICTURE.xattr.DOSATTRIB")
    nttime = struct.unpack("<Q", attrib[16:])[0]
    same("DOSATTRIB", dos_attrib(0x21, nttime // 10000000 - 11644473600), attrib)
    for line in failures:
        print(line, file=sys.stderr)
    return not failures


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("directory", nargs="?")
    parser.add_argument("--form", choices=("macos", "samba"), default="macos")
    parser.add_argument("--files", type=int, default=10000, help="number of small files")
    parser.add_argument("--dirs", type=int, default=4, help="subdirectories the files go in")
    parser.add_argument("--data", type=int, default=2000, help="data fork bytes of a small file")
    parser.add_argument("--rsrc", type=int, default=1000, help="resource fork bytes of a small file")
    parser.add_argument("--large", type=int, default=0, help="number of large files")
    parser.add_argument("--large-size", type=int, default=32 << 20,
                        help="data fork bytes of a large file (its resource fork is 1/8 of it)")
    parser.add_argument("--check", metavar="FIXTURES",
                        help="compare the bytes written with the fixtures and exit")
    args = parser.parse_args()
    if args.check:
        sys.exit(0 if check(args.check) else 1)
    if not args.directory:
        parser.error("a directory is needed")

    finder = b"TEXTttxt" + b"\0" * 24
    block = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(1 << 16))
    now = time.time()
    stamp = apple_date(now)
    meta = samba_metadata(finder, stamp, stamp, stamp)
    attrib = dos_attrib(0x20, now)  # archive needed

    def fill(n, seed):
        reps = (n + len(block)) // len(block) + 1
        start = seed % 251
        return (block * reps)[start:start + n]

    dirs = [os.path.join(args.directory, "D%02d" % (d + 1)) for d in range(max(args.dirs, 1))]
    for d in dirs:
        os.makedirs(d, exist_ok=True)

    def make(path, write_data, rsrc):
        with open(path, "wb") as f:
            write_data(f)
        head_path = os.path.join(os.path.dirname(path), "._" + os.path.basename(path))
        if args.form == "macos":
            with open(head_path, "wb") as f:
                f.write(macos_sidecar(finder, rsrc))
            return
        os.setxattr(path, "user.org.netatalk.Metadata", meta)
        os.setxattr(path, "user.DOSATTRIB", attrib)
        if rsrc:
            with open(head_path, "wb") as f:
                f.write(samba_sidecar(rsrc))

    total = 0
    for i in range(args.files):
        data = fill(args.data, i)
        rsrc = fill(args.rsrc, i + 1)
        path = os.path.join(dirs[i * len(dirs) // args.files], "F%07d.DAT" % (i + 1))
        make(path, lambda f: f.write(data), rsrc)
        total += len(data) + len(rsrc)
    for i in range(args.large):
        rsrc_size = args.large_size // 8

        def write_large(f):
            left = args.large_size
            while left > 0:
                piece = block[:min(left, len(block))]
                f.write(piece)
                left -= len(piece)

        path = os.path.join(dirs[i % len(dirs)], "L%07d.BIN" % (i + 1))
        make(path, write_large, fill(rsrc_size, i))
        total += args.large_size + rsrc_size
    print(total)


if __name__ == "__main__":
    main()
