"""The ZIP container: exact headers, member handling, order, determinism and ZIP64 records."""

import io
import mmap
import os
import random
import struct
import zipfile
import zlib

import pytest

import _vemra_testing

LOCAL = struct.Struct("<IHHHHHIIIHH")
CENTRAL = struct.Struct("<IHHHHHHIIIHHHHHII")
END = struct.Struct("<IHHHHIIH")
ZIP64_END = struct.Struct("<IQHHIIQQQQ")
LOCATOR = struct.Struct("<IIQI")
MAX32 = 0xFFFFFFFF
GiB = 1 << 30


def build(members, **kwargs):
    return _vemra_testing.zip_archive(members, **kwargs)


def zip64_extra(*values):
    return struct.pack("<HH", 1, 8 * len(values)) + struct.pack(f"<{len(values)}Q", *values)


def read_layout(buf):
    """Walks the archive with struct: local entries in file order, central entries, end records."""
    end = END.unpack_from(buf, len(buf) - END.size)
    assert end[0] == 0x06054B50
    zip64_end = locator = None
    loc_at = len(buf) - END.size - LOCATOR.size
    if loc_at >= 0 and LOCATOR.unpack_from(buf, loc_at)[0] == 0x07064B50:
        locator = LOCATOR.unpack_from(buf, loc_at)
        zip64_end = ZIP64_END.unpack_from(buf, locator[2])
        assert zip64_end[0] == 0x06064B50
        count, dir_size, dir_offset = zip64_end[7], zip64_end[8], zip64_end[9]
    else:
        count, dir_size, dir_offset = end[4], end[5], end[6]

    central = []
    pos = dir_offset
    for _ in range(count):
        fields = CENTRAL.unpack_from(buf, pos)
        assert fields[0] == 0x02014B50
        name_len, extra_len = fields[10], fields[11]
        name = bytes(buf[pos + CENTRAL.size : pos + CENTRAL.size + name_len]).decode()
        extra = bytes(buf[pos + CENTRAL.size + name_len : pos + CENTRAL.size + name_len + extra_len])
        central.append({"fields": fields, "name": name, "extra": extra, "at": pos})
        pos += CENTRAL.size + name_len + extra_len
    assert pos - dir_offset == dir_size

    local = []
    pos = 0
    while pos < dir_offset:
        fields = LOCAL.unpack_from(buf, pos)
        assert fields[0] == 0x04034B50
        name_len, extra_len = fields[9], fields[10]
        head = pos + LOCAL.size
        name = bytes(buf[head : head + name_len]).decode()
        extra = bytes(buf[head + name_len : head + name_len + extra_len])
        stored = fields[7]
        if stored == MAX32:
            stored = struct.unpack_from("<Q", extra, 12)[0]
        local.append({"fields": fields, "name": name, "extra": extra, "at": pos, "stored": stored})
        pos = head + name_len + extra_len + stored
    assert pos == dir_offset
    return {"local": local, "central": central, "end": end, "zip64_end": zip64_end, "locator": locator}


def classic_length(infos):
    return sum(i.compress_size + 2 * len(i.filename.encode()) + 76 for i in infos) + 22


def zeros_crc(n, chunk=bytes(64 << 20)):
    crc = 0
    while n > 0:
        piece = min(n, len(chunk))
        crc = zlib.crc32(memoryview(chunk)[:piece], crc)
        n -= piece
    return crc


def assert_zeros_member(zf, name, n):
    """Streams a member of n zero bytes; zipfile itself checks the CRC when it reaches the end."""
    info = zf.getinfo(name)
    assert info.file_size == n
    assert info.CRC == zeros_crc(n)
    zero = bytes(64 << 20)
    total = 0
    with zf.open(info) as f:
        while chunk := f.read(len(zero)):
            assert chunk == zero[: len(chunk)]
            total += len(chunk)
    assert total == n


def test_single_empty_member_exact_bytes():
    name = b"xl/workbook.xml"
    local = LOCAL.pack(0x04034B50, 20, 0, 0, 0, 0x0021, 0, 0, 0, len(name), 0) + name
    central = CENTRAL.pack(0x02014B50, 20, 20, 0, 0, 0, 0x0021, 0, 0, 0, len(name), 0, 0, 0, 0, 0, 0) + name
    end = END.pack(0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
    assert build([(name.decode(), b"", 1)]) == local + central + end


def test_empty_member_list_is_the_end_record():
    assert build([]) == END.pack(0x06054B50, 0, 0, 0, 0, 0, 0, 0)
    assert len(build([])) == 22


COMPRESSIBLE = b"<row><c r=\"A1\" t=\"s\"><v>0</v></c></row>" * 2000
RANDOM = os.urandom(50000)


@pytest.mark.parametrize(
    "data, level, method",
    [
        (b"", 1, zipfile.ZIP_STORED),
        (b"", 0, zipfile.ZIP_STORED),
        (b"x", 1, zipfile.ZIP_STORED),
        (RANDOM, 1, zipfile.ZIP_STORED),
        (RANDOM, 10, zipfile.ZIP_STORED),
        (COMPRESSIBLE, 0, zipfile.ZIP_STORED),
        (COMPRESSIBLE, 1, zipfile.ZIP_DEFLATED),
        (COMPRESSIBLE, 5, zipfile.ZIP_DEFLATED),
        (COMPRESSIBLE, 10, zipfile.ZIP_DEFLATED),
        (COMPRESSIBLE, 255, zipfile.ZIP_DEFLATED),
        (bytearray(COMPRESSIBLE[:999]), 1, zipfile.ZIP_DEFLATED),
        (memoryview(COMPRESSIBLE)[7:5000], 1, zipfile.ZIP_DEFLATED),
    ],
)
def test_member_method_sizes_and_content(data, level, method):
    archive = build([("part.bin", data, level)])
    zf = zipfile.ZipFile(io.BytesIO(archive))
    (info,) = zf.infolist()
    assert info.compress_type == method
    assert info.file_size == len(data)
    assert info.CRC == zlib.crc32(data)
    if method == zipfile.ZIP_STORED:
        assert info.compress_size == len(data)
    else:
        assert info.compress_size < len(data)
    assert zf.testzip() is None
    assert zf.read(info) == bytes(data)
    assert len(archive) == classic_length([info])


def test_zero_count_member_is_zero_bytes():
    zf = zipfile.ZipFile(io.BytesIO(build([("z.bin", 100000, 1)])))
    assert zf.read("z.bin") == bytes(100000)
    assert zf.getinfo("z.bin").compress_type == zipfile.ZIP_DEFLATED


def mixed_members(n):
    members = []
    for i in range(n):
        kind = i % 4
        if kind == 0:
            data = f"<v>{i}</v>".encode() * (i % 97 + 1)
        elif kind == 1:
            data = os.urandom(i % 300)
        elif kind == 2:
            data = b""
        else:
            data = bytes(range(256)) * (i % 13)
        members.append((f"xl/worksheets/sheet{n - i}.xml", data, i % 3))
    return members


def test_order_length_and_fixed_header_fields():
    members = mixed_members(500)
    archive = build(members)
    zf = zipfile.ZipFile(io.BytesIO(archive))
    assert zf.testzip() is None
    names = [m[0] for m in members]
    assert zf.namelist() == names
    assert [zf.read(name) for name in names] == [m[1] for m in members]
    assert len(archive) == classic_length(zf.infolist())

    layout = read_layout(archive)
    assert [e["name"] for e in layout["local"]] == names
    assert [e["name"] for e in layout["central"]] == names
    assert [c["fields"][16] for c in layout["central"]] == [e["at"] for e in layout["local"]]
    assert layout["zip64_end"] is None
    for entry in layout["local"]:
        # version, flags, time, date, extra length
        f = entry["fields"]
        assert (f[1], f[2], f[4], f[5], f[10]) == (20, 0, 0, 0x0021, 0)
    for entry in layout["central"]:
        # made by, needed, flags, time, date, extra, comment, disk, internal, external attributes
        f = entry["fields"]
        assert (f[1], f[2], f[3], f[5], f[6]) == (20, 20, 0, 0, 0x0021)
        assert f[11:16] == (0, 0, 0, 0, 0)
    for local, central in zip(layout["local"], layout["central"]):
        assert local["fields"][3] == central["fields"][4]
        assert local["fields"][6:9] == central["fields"][7:10]
    end = layout["end"]
    assert end[1:5] == (0, 0, len(members), len(members))
    assert end[6] == layout["central"][0]["at"]


def test_runs_are_byte_identical_with_and_without_precompression():
    members = mixed_members(200)
    first = build(members)
    assert build(members) == first
    assert build(members, precompress=True) == first


def test_path_writes_the_archive(tmp_path):
    members = mixed_members(20)
    target = tmp_path / "out.zip"
    assert build(members, path=str(target)) is None
    assert target.read_bytes() == build(members)
    assert build(members, path=target) is None


def test_path_error_is_os_error(tmp_path):
    with pytest.raises(OSError, match=r"^IO error: No such file or directory \(os error 2\)$"):
        build([("a", b"a", 1)], path=str(tmp_path / "missing" / "out.zip"))


def streamed_members():
    # Compressible text of several pieces, a member just short of two pieces (compressed whole), a
    # stored one and small parts around them.
    rows = b"".join(b'<row r="%d"><c r="A%d"><v>%d</v></c></row>' % (i, i, i * 7) for i in range(260000))
    return [
        ("[Content_Types].xml", b"<Types/>", 1),
        ("xl/worksheets/sheet1.xml", rows, 1),
        ("xl/media/image1.png", bytes(range(256)) * 9, 0),
        ("xl/worksheets/sheet2.xml", rows[: (8 << 20) - 1], 1),
        ("xl/_rels/workbook.xml.rels", b"<Relationships/>", 1),
    ]


@pytest.mark.parametrize("hint", ["small", "large"])
@pytest.mark.parametrize("to_file", [False, True])
def test_an_archive_written_while_its_members_stream_is_the_same_archive(hint, to_file, tmp_path):
    """Members given piece by piece, out of order, with either guess for the header size."""
    members = streamed_members()
    assert len(members[1][1]) > 2 * (4 << 20)
    want = build(members)
    if to_file:
        target = tmp_path / "out.zip"
        assert build(members, path=str(target), streamed=hint) is None
        got = target.read_bytes()
        assert os.listdir(tmp_path) == ["out.zip"]
    else:
        got = build(members, streamed=hint)
    assert got == want
    zf = zipfile.ZipFile(io.BytesIO(got))
    assert zf.testzip() is None
    assert [zf.read(name) for name, _, _ in members] == [data for _, data, _ in members]


def test_a_streamed_member_that_does_not_compress_stays_deflated_and_readable():
    """Pieces already written cannot fall back to storing: the member stays a valid DEFLATE stream."""
    noise = random.Random(5).randbytes(9 << 20)
    archive = build([("noise.bin", noise, 1)], streamed="small")
    zf = zipfile.ZipFile(io.BytesIO(archive))
    assert zf.getinfo("noise.bin").compress_type == zipfile.ZIP_DEFLATED
    assert zf.read("noise.bin") == noise
    assert build([("noise.bin", noise, 1)])[:100] != archive[:100]


@pytest.mark.parametrize(
    "member, error",
    [
        (("a", b"", 1, 2), ValueError),
        (("a", b""), ValueError),
        ((1, b"", 1), TypeError),
        (("a", "text", 1), TypeError),
        (("a", b"", 256), ValueError),
        (("a", b"", -1), ValueError),
        (("a", -5, 1), ValueError),
    ],
)
def test_bad_members_raise(member, error):
    with pytest.raises(error):
        build([member])


@pytest.mark.slow
def test_zip64_member_over_4gib_deflated():
    n = 4 * GiB + 1234567
    archive = build([("zeros.bin", n, 1), ("tail.txt", b"tail", 1)])
    zf = zipfile.ZipFile(io.BytesIO(archive))
    assert zf.namelist() == ["zeros.bin", "tail.txt"]
    assert zf.read("tail.txt") == b"tail"
    assert_zeros_member(zf, "zeros.bin", n)

    layout = read_layout(archive)
    big_local, tail_local = layout["local"]
    big_central, tail_central = layout["central"]
    stored = big_local["stored"]
    assert stored < MAX32
    assert big_local["fields"][1] == 45
    assert big_local["fields"][7:9] == (MAX32, MAX32)
    assert big_local["extra"] == zip64_extra(n, stored)
    # Only the overflowing uncompressed size moves to the central ZIP64 field.
    assert big_central["fields"][1:3] == (45, 45)
    assert big_central["fields"][8:10] == (stored, MAX32)
    assert big_central["extra"] == zip64_extra(n)
    assert tail_local["fields"][1] == 20 and tail_local["extra"] == b""
    assert tail_central["fields"][1:3] == (20, 20) and tail_central["extra"] == b""
    assert layout["zip64_end"] is None
    assert len(archive) == classic_length(zf.infolist()) + len(big_local["extra"]) + len(big_central["extra"])


@pytest.mark.slow
def test_streamed_member_over_4gib_grows_its_local_header_in_the_file(tmp_path):
    """Written with a classic header first, the member's data moves to make room for ZIP64 sizes."""
    n = 4 * GiB + 1234567
    members = [("zeros.bin", n, 1), ("tail.txt", b"tail", 1)]
    target = tmp_path / "big.zip"
    try:
        build(members, path=str(target), streamed="small")
        got = target.read_bytes()
    finally:
        target.unlink(missing_ok=True)
    assert got == build(members)


@pytest.mark.slow
@pytest.mark.parametrize("count, zip64", [(65535, False), (65536, True), (70001, True)])
def test_member_count_over_65535_uses_zip64_end_records(count, zip64):
    members = [(f"m{i:06d}", str(i).encode(), 1) for i in range(count)]
    archive = build(members)
    zf = zipfile.ZipFile(io.BytesIO(archive))
    assert zf.namelist() == [m[0] for m in members]
    assert zf.read("m000000") == b"0" and zf.read(f"m{count - 1:06d}") == str(count - 1).encode()

    layout = read_layout(archive)
    assert [e["name"] for e in layout["local"]] == zf.namelist()
    dir_offset = layout["central"][0]["at"]
    dir_size = sum(CENTRAL.size + len(e["name"]) for e in layout["central"])
    end = layout["end"]
    if zip64:
        assert layout["zip64_end"] == (0x06064B50, 44, 45, 45, 0, 0, count, count, dir_size, dir_offset)
        assert layout["locator"] == (0x07064B50, 0, dir_offset + dir_size, 1)
        assert end == (0x06054B50, 0, 0, 0xFFFF, 0xFFFF, dir_size, dir_offset, 0)
        assert len(archive) == classic_length(zf.infolist()) + ZIP64_END.size + LOCATOR.size
    else:
        assert layout["zip64_end"] is None
        assert end == (0x06054B50, 0, 0, count, count, dir_size, dir_offset, 0)
        assert len(archive) == classic_length(zf.infolist())


@pytest.mark.slow
def test_zip64_stored_member_pushes_offsets_past_4gib(tmp_path):
    n = 4 * GiB + 4321
    target = tmp_path / "big.zip"
    try:
        assert build([("zeros.bin", n, 0), ("after.txt", b"after", 1)], path=str(target)) is None

        with open(target, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as buf:
            layout = read_layout(buf)
            total = len(buf)
        big_local, after_local = layout["local"]
        big_central, after_central = layout["central"]
        after_offset = after_local["at"]
        dir_offset = big_central["at"]
        dir_size = total - dir_offset - ZIP64_END.size - LOCATOR.size - END.size
        assert after_offset > MAX32 and dir_offset > MAX32

        assert big_local["fields"][1] == 45 and big_local["fields"][7:9] == (MAX32, MAX32)
        assert big_local["extra"] == zip64_extra(n, n)
        assert big_central["fields"][8:10] == (MAX32, MAX32) and big_central["fields"][16] == 0
        assert big_central["extra"] == zip64_extra(n, n)
        # The small member's sizes fit; only its local header offset moves to ZIP64.
        assert after_local["fields"][1] == 45 and after_local["extra"] == b""
        assert after_local["fields"][7:9] == (5, 5)
        assert after_central["fields"][1:3] == (45, 45)
        assert after_central["fields"][8:10] == (5, 5) and after_central["fields"][16] == MAX32
        assert after_central["extra"] == zip64_extra(after_offset)
        assert layout["zip64_end"] == (0x06064B50, 44, 45, 45, 0, 0, 2, 2, dir_size, dir_offset)
        assert layout["locator"] == (0x07064B50, 0, dir_offset + dir_size, 1)
        assert layout["end"] == (0x06054B50, 0, 0, 2, 2, dir_size, MAX32, 0)

        with zipfile.ZipFile(target) as zf:
            assert zf.namelist() == ["zeros.bin", "after.txt"]
            assert zf.read("after.txt") == b"after"
            assert_zeros_member(zf, "zeros.bin", n)
            extras = 20 + 20 + 12 + ZIP64_END.size + LOCATOR.size
            assert total == classic_length(zf.infolist()) + extras
    finally:
        # A 4 GiB file would outlive the run in pytest's kept temporary directories.
        target.unlink(missing_ok=True)


def worksheet_like(rows):
    rng = random.Random(rows)
    parts = []
    for r in range(1, rows + 1):
        cells = "".join(
            f'<c r="{col}{r}"><v>{rng.random() * 10 ** rng.randint(-3, 6)!r}</v></c>' if col < "D" else
            f'<c r="{col}{r}" t="s"><v>{rng.randint(0, 20)}</v></c>' if col < "G" else
            f'<c r="{col}{r}" t="inlineStr"><is><t>{rng.choice(["North", "South", "East & West"])}</t></is></c>'
            for col in "ABCDEFGHI")
        parts.append(f'<row r="{r}" spans="1:9">{cells}</row>')
    return "".join(parts).encode()


def periodic(period, size):
    """A block without '<' or capitals repeated every `period` bytes after a '<': matches exactly
    `period` back, the farthest a match reaches at 32768."""
    block = b"<" + bytes(random.Random(period).choice(b"abcdefghij0123456789 ") for _ in range(period - 1))
    return (block * (size // period + 1))[:size]


def rare_bytes_between(data, every):
    """`data` with a run of one to six rare bytes (0x80-0xff) after every `every`-th cell: pairs of
    literals that both have the longest codes."""
    rng = random.Random(every)
    cells = data.split(b"</c>")
    for k in range(0, len(cells), every):
        cells[k] += bytes(rng.randrange(0x80, 0x100) for _ in range(rng.randint(1, 6)))
    return b"</c>".join(cells)


PIECE = 4 << 20


@pytest.mark.parametrize("make", [
    lambda: worksheet_like(110_000),
    lambda: worksheet_like(110_000)[: 2 * PIECE + 5],  # a last piece of a few bytes
    lambda: b"<" * (2 * PIECE + 17),  # matches one byte back, as long as they go
    lambda: b"</v></c><c r=\"A1\">" * (PIECE // 8),
    lambda: periodic(32768, 2 * PIECE + 1000),
    lambda: periodic(32769, 2 * PIECE + 1000),
    lambda: bytes(2 * PIECE + 3),  # no place to look for a match: one literal run
    lambda: random.Random(3).randbytes(PIECE) + worksheet_like(60_000),  # noise, then text
    lambda: rare_bytes_between(worksheet_like(110_000), 37),
], ids=["cells", "short-last-piece", "one-byte-back", "tags", "window", "past-window", "zeros", "noise-then-cells",
        "rare-bytes"])
def test_members_compressed_in_pieces_read_back_whole(make):
    """Large members are compressed piece by piece on the pool; every kind of text reads back."""
    data = make()
    assert len(data) >= 2 * PIECE
    archive = build([("xl/worksheets/sheet1.xml", data, 1)])
    zf = zipfile.ZipFile(io.BytesIO(archive))
    info = zf.getinfo("xl/worksheets/sheet1.xml")
    assert info.compress_type == zipfile.ZIP_DEFLATED and info.CRC == zlib.crc32(data)
    assert zf.read(info) == data
    assert build([("xl/worksheets/sheet1.xml", data, 1)]) == archive
