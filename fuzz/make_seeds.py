#!/usr/bin/env python3
"""Writes the generated seed inputs of the fuzz targets into fuzz/corpus/.

Each seed is small and shows one thing the target should look at: archives
with name tables that name entries in several letter cases, with and without
extensions, names that try to leave the output folder or name one of the
archive's own files, damaged name tables, and zlib, gzip and raw deflate
streams that fit their room, miss it by one byte or are damaged. Run it again
after changing it and commit the files; the fuzzers only read them.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

NAME_TYPE = 0xBF6B52C7
G1M = 0x563BDEF1
G1T = 0xAFBEC60C
COMPRESSED = 0x00100000
MARK = b"\xffPART\xff"
OPEN = "\uff3b".encode()
CLOSE = "\uff3d".encode()


def u32(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


def u64(value):
    return struct.pack("<Q", value)


def record_header(record_size, payload_size, uncompressed=0, file_id=0, type_id=0, flags=0):
    return (b"IDRK" + b"\x01\x00\x00\x00" + u32(record_size) + u32(0) + u32(payload_size) + u32(0) +
            u64(uncompressed) + u32(0) + u32(file_id) + u32(type_id) + u32(flags))


def index(entries, header_word=0x1234):
    """entries: (file_id, type_id, flags, address or None for external)."""
    out = b"_DRK0000" + u32(32) + u32(10) + u32(len(entries)) + u32(header_word) + b"data/\0\0\0"
    for file_id, type_id, flags, address in entries:
        payload = b"" if address is None else address.encode() + b"\0"
        out += record_header(48 + len(payload), len(payload), 0, file_id, type_id, flags) + payload
        while len(out) % 4:
            out += b"\0"
    return out


def data_record(data, compressed=False, chunk=0x4000, extra=b"", uncompressed=None):
    if compressed:
        stored = b""
        for start in range(0, len(data), chunk):
            piece = zlib.compress(data[start:start + chunk])
            stored += u32(len(piece)) + piece
        stored += u32(0)
    else:
        stored = data
    size = len(data) if uncompressed is None else uncompressed
    return record_header(48 + len(extra) + len(stored), len(stored), size) + extra + stored


class Container:
    def __init__(self, number=None, sub=None):
        self.bytes = b""
        self.number = number
        self.sub = sub

    def add(self, record):
        offset = len(self.bytes)
        self.bytes += record
        while len(self.bytes) % 16:
            self.bytes += b"\0"
        address = "%x@%x" % (offset, len(record))
        if self.number is not None:
            address += "#%x" % self.number
        if self.sub is not None:
            address += "&%x" % self.sub
        return address


def name_table(items, junk=b""):
    """items: (file_id, [strings]); junk goes after every record."""
    out = b"_RNK0000" + u32(24) + u32(len(items)) + u32(0) + u32(0)
    for file_id, strings in items:
        fixed = 20 + 4 * len(strings)
        offsets, text = [], b""
        for s in strings:
            offsets.append(fixed + len(text))
            text += s + b"\0"
        out += (b"IRNK0000" + u32(fixed + len(text)) + u32(file_id) + u32(len(strings)) +
                b"".join(u32(o) for o in offsets) + text + junk)
    return out


def image(index_bytes, containers, queries=(), externals=()):
    """containers: bytes for ".bin", ".bin3", ".bin_9", ".bin2_5"."""
    parts = [index_bytes] + list(containers) + [b"\n".join(q.encode() if isinstance(q, str) else q
                                                           for q in queries)]
    parts += [u32(file_id) + data for file_id, data in externals]
    return MARK.join(parts)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def archive_seeds():
    seeds = {}

    # Names in several letter cases, one that ends in a known extension, one
    # for an id without an entry, a compressed entry and an external one.
    bin0 = Container()
    table = name_table([(1, [OPEN + b"Body" + CLOSE]), (2, [b"Hair.g1t"]), (3, [b"BODY"]), (5, [b"face"]),
                        (7, [b"orphan"]), (8, [])])
    entries = [(0x100, NAME_TYPE, 0, bin0.add(data_record(table)))]
    entries.append((1, G1M, 0, bin0.add(data_record(b"body data"))))
    entries.append((2, G1T, COMPRESSED, bin0.add(data_record(b"hair " * 40, compressed=True))))
    entries.append((3, 0, 0, bin0.add(data_record(b"third"))))
    entries.append((5, G1T, 0, bin0.add(data_record(b""))))
    entries.append((4, G1M, 0, None))
    seeds["names_cases"] = image(index(entries), [bin0.bytes, b"", b"", b""],
                                 ["body", "Body.G1M", "hair.g1t", "hair.g1t.g1t", "BODY.g1t", "face.", "face.G1T",
                                  "orphan", "0x00000001", ""],
                                 [(4, data_record(b"external body"))])

    # Two tables (one compressed, in another container) that name the same
    # ids; two entries share an id; equal names on several ids.
    bin0, bin9 = Container(), Container(sub=9)
    first = name_table([(1, [b"shared"]), (2, [b"Shared"]), (6, [b"six"])])
    second = name_table([(1, [b"one", b"unused"]), (9, [b"SHARED"])], junk=b"zz")
    entries = [(0x200, NAME_TYPE, COMPRESSED, bin0.add(data_record(first, compressed=True))),
               (0x201, NAME_TYPE, 0, bin9.add(data_record(second)))]
    for file_id, type_id in [(2, G1T), (1, G1M), (2, G1M), (9, G1T), (6, 0)]:
        entries.append((file_id, type_id, 0, bin0.add(data_record(b"data of %d" % file_id))))
    seeds["names_two_tables"] = image(index(entries), [bin0.bytes, b"", bin9.bytes, b""],
                                      ["shared", "SHARED.g1t", "shared.g1m", "one", "ONE.G1M", "six.g1m"])

    # Names that leave the folder or name the archive's own files; the
    # first entries have type 0 so that no extension is added.
    bin0, bin3 = Container(), Container(number=3)
    names = [(10, b"x.rdb"), (11, b"x.rdb.bin"), (12, b"x.rdb.bin_9"), (13, b"data/0x00000004.file"),
             (14, b"../up"), (15, b"/abs"), (16, b"c:drive"), (17, b"a/../../b"), (18, b"..\\win"),
             (19, b"sub/dir/file"), (20, b""), (21, b"ok.G1M"), (22, b"./x.rdb.bin3"), (23, b"..")]
    table = name_table([(file_id, [OPEN + n + CLOSE]) for file_id, n in names])
    entries = [(0x300, NAME_TYPE, 0, bin3.add(data_record(table)))]
    for file_id, _ in names:
        entries.append((file_id, G1M if file_id == 21 else 0, 0, bin0.add(data_record(b"payload %d" % file_id))))
    entries.append((4, 0, 0, None))
    seeds["names_escape"] = image(index(entries), [bin0.bytes, bin3.bytes, b"", b""], ["x.rdb", "../up"],
                                  [(4, data_record(b"external four"))])
    return seeds


def many_names_seed():
    # Many ids that share a few names in several letter cases, types and
    # repeated ids: the lookups must pick the same of several candidates.
    bin0 = Container()
    bases = [b"body", b"hair", b"face.g1t", b"eye", b"cloth"]
    names, entries = [], []
    for file_id in range(1, 121):
        base = bases[file_id % len(bases)]
        names.append((file_id, [base.upper() if file_id % 3 == 0 else base]))
    table = name_table(names)
    entries.append((0x400, NAME_TYPE, 0, bin0.add(data_record(table))))
    types = [G1M, G1T, 0, NAME_TYPE + 1]
    for file_id in list(range(120, 0, -1)) + [7, 14, 21]:
        entries.append((file_id, types[(file_id * 7) % len(types)], 0, bin0.add(data_record(b""))))
    return image(index(entries), [bin0.bytes, b"", b"", b""],
                 ["BODY.g1t", "hair.G1M", "face.g1t.g1t", "eye.", "cloth"])


def rnk_seeds():
    seeds = {}
    seeds["later_record_wins"] = name_table([(1, [b"first"]), (2, [b"two"]), (1, [OPEN + b"again" + CLOSE])],
                                            junk=b"junk")
    # Many offsets to one long string: far more text than the table holds.
    long_text = b"n" * 1000
    count = 700
    fixed = 20 + 4 * count
    record = (b"IRNK0000" + u32(fixed + len(long_text) + 1) + u32(5) + u32(count) + u32(fixed) * count +
              long_text + b"\0")
    seeds["shared_offsets"] = b"_RNK0000" + u32(24) + u32(1) + u32(0) + u32(0) + record
    # Records before header_size are not found; one with name_count 0.
    table = name_table([(1, [b"hidden"]), (2, []), (3, [b"a", b"b"])])
    seeds["header_mid"] = table[:8] + u32(24 + 20 + 4 + 7) + table[12:]
    # A record_size of 0, an offset past the end and a huge name_count.
    seeds["damaged"] = (b"_RNK0000" + u32(24) + u32(0) * 3 + b"IRNK0000" + u32(0) + u32(1) + u32(1) + u32(24) +
                        b"ok\0" + b"IRNK0000" + u32(24) + u32(2) + u32(1) + u32(0xFFFF) + b"IRNK0000" + u32(20) +
                        u32(3) + u32(0xFFFFFFFF))
    return seeds


def zlib_seeds():
    # Byte 0: window bits choices (low, high nibble) from the target's table
    # (0: 15, 1: -15, 2: 31, 3: 47, 4: 0, 5: 9); bytes 1-2: room; then the stream.
    def seed(choices, room, stream):
        return bytes([choices]) + struct.pack("<H", room) + stream

    text = b"velmor archive chunk " * 20
    z = zlib.compress(text)
    raw = zlib.compressobj(wbits=-15)
    raw = raw.compress(text) + raw.flush()
    gz = zlib.compressobj(wbits=31)
    gz = gz.compress(text) + gz.flush()
    small = zlib.compressobj(wbits=9)
    small = small.compress(text) + small.flush()
    with_dict = zlib.compressobj(zdict=b"velmor archive")
    with_dict = with_dict.compress(text) + with_dict.flush()
    bad_sum = z[:-1] + bytes([z[-1] ^ 1])
    return {
        "zlib_exact_room": seed(0x40, len(text), z),
        "zlib_one_short": seed(0x00, len(text) - 1, z),
        "zlib_trailing_bytes": seed(0x30, 1000, z + b"trailing"),
        "zlib_truncated": seed(0x00, 1000, z[:len(z) // 2]),
        "zlib_bad_checksum": seed(0x00, 1000, bad_sum),
        "zlib_empty_no_room": seed(0x00, 0, zlib.compress(b"")),
        "zlib_stored": seed(0x00, 64, zlib.compress(b"stored block", 0)),
        "zlib_needs_dictionary": seed(0x00, 1000, with_dict),
        "zlib_window_9": seed(0x65, 1000, small),
        "raw_deflate": seed(0x01, 1000, raw),
        "gzip": seed(0x32, 1000, gz),
        "empty_input": seed(0x00, 16, b""),
    }


def extract_seeds():
    # The target's index has a raw entry at 0 and chunked ones at 0 and 0x10.
    text = b"extracted data " * 30
    huge = record_header(48 + 8, 8, 0xFFFFFFFFFFFF) + u32(0xFFFFFFF0) + u32(0)
    return {
        "two_chunks_at_0": data_record(text, compressed=True, chunk=200),
        "extra_bytes_at_0": data_record(b"raw behind extra bytes", extra=b"opaque!!"),
        "short_total_at_16": b"\0" * 16 + data_record(text, compressed=True, uncompressed=len(text) + 5),
        "huge_sizes_at_0": huge,
    }


def pe_seeds():
    # Variants of the committed PE32+ image: its resource data cut short, a
    # data size and an address that point past the image, and a directory
    # entry that leads back to the root directory.
    with open(os.path.join(HERE, "corpus", "PeVersion_fuzz", "pe32plus_version_1_2_3_4"), "rb") as f:
        image = f.read()

    def patched(at, value):
        return image[:at] + u32(value) + image[at + 4:]

    return {
        "pe32plus_cut_in_version": image[:0x290],
        "pe32plus_huge_data_size": patched(0x24C, 0x7FFFFFF0),
        "pe32plus_data_outside": patched(0x248, 0xFFFF0000),
        "pe32plus_directory_loop": patched(0x214, 0x80000000),
    }


def main():
    for name, data in archive_seeds().items():
        write("RdbFileLoad_fuzz", name, data)
        write("RdbExtractToFolder_fuzz", name, data)
    write("RdbFileLoad_fuzz", "names_many", many_names_seed())
    for name, data in rnk_seeds().items():
        write("RnkFileLoad_fuzz", name, data)
    for name, data in zlib_seeds().items():
        write("UtilsZlib_fuzz", name, data)
    for name, data in extract_seeds().items():
        write("RdbExtract_fuzz", name, data)
    for name, data in pe_seeds().items():
        write("PeVersion_fuzz", name, data)


if __name__ == "__main__":
    main()
