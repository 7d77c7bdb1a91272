"""The Python module tolva over the build's libtolva: round trips in every
form, the program's bytes, items with every field, and errors that carry
the library's message."""

import datetime
import io
import os
import random
import subprocess
import threading
import zipfile
import zlib

import pytest

import tolva


def text(size, seed=1):
    rng = random.Random(seed)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"tolva", b"\n"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + b" "
    return bytes(out[:size])


INPUTS = {
    "empty": b"",
    "one": b"x",
    "text": text(20000),
    "random": random.Random(2).randbytes(3000),
    "constant": b"\0" * 7000,
}


@pytest.mark.parametrize("label", INPUTS)
def test_every_form_reads_back_within_its_bound(label):
    data = INPUTS[label]
    shrunk = tolva.shrink(data)
    assert len(shrunk) <= tolva.shrink_bound(len(data))
    assert tolva.decompress(shrunk, tolva.METHOD_SHRUNK, len(data)) == data
    for window, bit in ((4096, 0), (8192, 2)):
        for tree, tree_bit in ((False, 0), (True, 4)):
            imploded, flags = tolva.implode(data, window=window, literal_tree=tree, level=9)
            assert flags == bit | tree_bit
            assert len(imploded) <= tolva.implode_bound(len(data))
            assert tolva.decompress(imploded, tolva.METHOD_IMPLODED, len(data), flags) == data
    assert tolva.decompress(data, tolva.METHOD_STORED, len(data)) == data


def test_crc32_is_the_formats_and_runs_on():
    data = INPUTS["random"]
    assert tolva.crc32(b"abc") == 0x352441C2
    assert tolva.crc32(data[1000:], tolva.crc32(data[:1000])) == zlib.crc32(data)


def test_damaged_data_and_refused_items_raise_the_librarys_message():
    data = INPUTS["text"]
    imploded, flags = tolva.implode(data)
    with pytest.raises(tolva.Error) as e:
        tolva.decompress(imploded[: len(imploded) // 2], tolva.METHOD_IMPLODED, len(data), flags)
    assert e.value.status == 4 and str(e.value)
    with pytest.raises(tolva.Error) as e:
        tolva.decompress(data, 8, len(data))
    assert str(e.value) == "unknown method"
    with pytest.raises(tolva.Error) as e:
        tolva.write_archive([("A.TXT", b"a"), ("", b"b")])
    assert (e.value.status, str(e.value)) == (1, "item 1: empty name")
    with pytest.raises(tolva.Error) as e:
        tolva.write_archive([tolva.Item("B.TXT", b"b", method=3)])
    assert str(e.value) == "item 0 (B.TXT): unknown method"
    for named in ("A\0B", b"A\0B"):  # a C string would end at the NUL
        with pytest.raises(ValueError):
            tolva.write_archive([(named, b"x")])
    with pytest.raises(ValueError):
        tolva.write_archive([tolva.Item("A.TXT", b"x", comment="one\0two")])
    with pytest.raises(ValueError):
        tolva.implode(data, window=2048)
    with pytest.raises(TypeError):
        tolva.shrink("text is not bytes")


def test_items_carry_every_field_of_the_entry():
    data = INPUTS["text"]
    imploded, flags = tolva.implode(data, window=8192, literal_tree=True)
    archive = tolva.write_archive(
        [
            ("AUTO.TXT", data),
            tolva.Item("DATED.TXT", data, method=tolva.METHOD_SHRUNK, date=datetime.datetime(2024, 2, 29, 13, 14, 16),
                       attributes=0x21, comment="Grüße"),
            tolva.Item("TUPLE.TXT", b"", method=tolva.METHOD_STORED, date=(1999, 12, 31, 23, 59, 58)),
            tolva.Item("GIVEN.TXT", imploded, method=tolva.METHOD_IMPLODED, precompressed=True, flags=flags,
                       crc=zlib.crc32(data), uncompressed_size=len(data)),
            tolva.Item("BAD.TXT", imploded, method=tolva.METHOD_IMPLODED, precompressed=True, flags=flags,
                       crc=1, uncompressed_size=len(data)),
        ],
        comment="fixtures",
    )
    z = zipfile.ZipFile(io.BytesIO(archive))
    assert z.comment == b"fixtures"
    auto, dated, tup, given, bad = z.infolist()
    assert auto.compress_type == tolva.METHOD_IMPLODED and auto.flag_bits == 6
    assert dated.compress_type == tolva.METHOD_SHRUNK
    assert dated.date_time == (2024, 2, 29, 13, 14, 16) and dated.external_attr == 0x21
    assert dated.comment == "Grüße".encode("cp437")
    assert tup.date_time == (1999, 12, 31, 23, 59, 58) and tup.file_size == 0
    assert (given.flag_bits, given.compress_size, given.CRC) == (flags, len(imploded), zlib.crc32(data))
    assert bad.CRC == 1
    # Each entry's data, found through its local header, reads back.
    for info in (auto, dated, given):
        start = info.header_offset + 30 + len(info.filename.encode("cp437"))
        stream = archive[start:start + info.compress_size]
        assert tolva.decompress(stream, info.compress_type, info.file_size, info.flag_bits) == data


def test_an_archive_of_files_equals_the_programs(tmp_path):
    program = os.environ.get("TOLVA_BINARY")
    if not program:
        pytest.skip("TOLVA_BINARY names no tolva program")
    files = {"D/A.TXT": text(9000, 3), "D/B.TXT": text(300, 4), "D/C.BIN": INPUTS["random"], "D/E.TXT": b""}
    for name, data in files.items():
        (tmp_path / name).parent.mkdir(exist_ok=True)
        (tmp_path / name).write_bytes(data)
        os.utime(tmp_path / name, (1600000000, 1600000000))
    subprocess.run([program, "-q", "-r", "OUT", "D"], cwd=tmp_path, check=True, env={"TZ": "UTC0"})
    made = (tmp_path / "OUT.ZIP").read_bytes()
    items = []
    for info in zipfile.ZipFile(io.BytesIO(made)).infolist():
        items.append(tolva.Item(info.filename, files[info.filename], date=info.date_time,
                                attributes=info.external_attr, history=tolva.HISTORY_RUN))
    assert tolva.write_archive(items) == made


def test_threads_each_give_the_bytes_of_one():
    data = [text(5000 + 3000 * i, i) for i in range(6)]
    expected = [tolva.implode(d) for d in data]
    results = {}

    def work(k):
        results[k] = [tolva.implode(d) for d in data]

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == expected for r in results.values())
