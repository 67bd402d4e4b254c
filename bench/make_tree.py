#!/usr/bin/env python3
"""Makes a server directory of Macintosh files for the benchmark.

Each file is a host file (the data fork) with an AppleDouble version 2 sidecar
"._NAME" beside it: Finder info (entry 9, 32 bytes) and the resource fork
(entry 2, last). Names are DOS 8.3 names (F0000001.DAT, ...), so the server
shows each file under its host name.
"""
import argparse
import os
import struct


def sidecar(finder, resource):
    header = struct.pack(">II16sH", 0x00051607, 0x00020000, b"\0" * 16, 2)
    finder_offset = len(header) + 2 * 12
    resource_offset = finder_offset + 32
    entries = struct.pack(">III", 9, finder_offset, 32) + struct.pack(
        ">III", 2, resource_offset, len(resource))
    return header + entries + finder + resource


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("directory")
    parser.add_argument("--files", type=int, default=10000, help="number of small files")
    parser.add_argument("--data", type=int, default=2000, help="data fork bytes of a small file")
    parser.add_argument("--rsrc", type=int, default=1000, help="resource fork bytes of a small file")
    parser.add_argument("--large", type=int, default=0, help="number of large files")
    parser.add_argument("--large-size", type=int, default=32 << 20,
                        help="data fork bytes of a large file (its resource fork is 1/8 of it)")
    args = parser.parse_args()

    os.makedirs(args.directory, exist_ok=True)
    finder = b"TEXTttxt" + b"\0" * 24
    block = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(1 << 16))

    def fill(n, seed):
        reps = (n + len(block)) // len(block) + 1
        start = seed % 251
        return (block * reps)[start:start + n]

    total = 0
    for i in range(args.files):
        name = "F%07d.DAT" % (i + 1)
        data = fill(args.data, i)
        rsrc = fill(args.rsrc, i + 1)
        with open(os.path.join(args.directory, name), "wb") as f:
            f.write(data)
        with open(os.path.join(args.directory, "._" + name), "wb") as f:
            f.write(sidecar(finder, rsrc))
        total += len(data) + len(rsrc)
    for i in range(args.large):
        name = "L%07d.BIN" % (i + 1)
        rsrc_size = args.large_size // 8
        with open(os.path.join(args.directory, name), "wb") as f:
            left = args.large_size
            while left > 0:
                piece = block[:min(left, len(block))]
                f.write(piece)
                left -= len(piece)
        with open(os.path.join(args.directory, "._" + name), "wb") as f:
            f.write(sidecar(finder, fill(rsrc_size, i)))
        total += args.large_size + rsrc_size
    print(total)


if __name__ == "__main__":
    main()
