#!/usr/bin/env python3
"""Writes an archive with a shrunk and an imploded entry and one of the
program's own choice, reads each entry's data back with the library's
decoders, and saves the archive to the file named first.

    python3 example.py TEST.ZIP && unzip -t TEST.ZIP
"""
import io
import sys
import zipfile

import tolva


def main(path):
    text = b""
    while len(text) + 40 < 20000:
        text += b"line %u of the example text\n" % (len(text) % 97)
    when = (2024, 2, 29, 12, 0, 0)
    archive = tolva.write_archive(
        [
            tolva.Item("EXAMPLE/SHRUNK.TXT", text, method=tolva.METHOD_SHRUNK, date=when),
            tolva.Item("EXAMPLE/IMPLODED.TXT", text, method=tolva.METHOD_IMPLODED, window=8192,
                       literal_tree=True, date=when),
            tolva.Item("EXAMPLE/CHOSEN.TXT", text, date=when, attributes=0x20,
                       comment="the program's method choice"),
        ],
        comment="made by the libtolva example",
    )
    # Python's zipfile lists the entries but cannot decode methods 1 and 6.
    for info in zipfile.ZipFile(io.BytesIO(archive)).infolist():
        start = info.header_offset + 30 + len(info.filename)
        data = archive[start:start + info.compress_size]
        content = tolva.decompress(data, info.compress_type, info.file_size, info.flag_bits)
        if content != text or tolva.crc32(content) != info.CRC:
            sys.exit("example: %s does not give the text back" % info.filename)
        print("%s: method %u, %u bytes in %u, CRC %08x"
              % (info.filename, info.compress_type, info.file_size, info.compress_size, info.CRC))
    imploded, flags = tolva.implode(text)
    print("imploded again: %u bytes, flags %u" % (len(imploded), flags))
    with open(path, "wb") as f:
        f.write(archive)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("use: example.py ARCHIVE")
    main(sys.argv[1])
