#!/usr/bin/python3
"""Makes the .npz fixtures of the sparse matrix reader tests, and seeds the fuzz corpus with them.

Run with Debian's python3 (python3-numpy, python3-scipy):  /usr/bin/python3 make_fixtures.py

scipy_*.npz are written by scipy.sparse.save_npz itself. The others are ZIP archives assembled
here byte by byte (struct), so that their local headers are exactly what a test needs: plain or
ZIP64 headers, members in other orders, extra members, and every kind of damage the reader must
refuse. Their members are real .npy images written by numpy. The well-formed crafted archives are
checked against scipy.sparse.load_npz before they are kept.

Most archives hold one 3 x 4 matrix M:
    row 0: (0,1) = 1.5, (0,3) = -2
    row 1: no entries
    row 2: (2,0) = 4,   (2,2) = 0.25
"""
import io
import os
import shutil
import struct
import zipfile
import zlib

import numpy as np
import scipy.sparse as sp

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "..", "fuzz", "corpus", "npz"))

INDPTR = np.array([0, 2, 2, 4], dtype=np.int32)
INDICES = np.array([1, 3, 0, 2], dtype=np.int32)
DATA = np.array([1.5, -2.0, 4.0, 0.25])
SHAPE = (3, 4)
DENSE_M = np.array([[0, 1.5, 0, -2], [0, 0, 0, 0], [4, 0, 0.25, 0]])


def npy(array):
    out = io.BytesIO()
    np.lib.format.write_array(out, np.asanyarray(array), allow_pickle=False)
    return out.getvalue()


def csr_members(data=DATA, indices=INDICES, indptr=INDPTR, shape=SHAPE, fmt=b"csr"):
    """The members in the order save_npz writes them."""
    return [("indices.npy", npy(indices)), ("indptr.npy", npy(indptr)), ("format.npy", npy(np.array(fmt))),
            ("shape.npy", npy(np.array(shape, dtype=np.int64))), ("data.npy", npy(data))]


def coo_members(row, col, data, shape=SHAPE):
    return [("row.npy", npy(row)), ("col.npy", npy(col)), ("format.npy", npy(np.array(b"coo"))),
            ("shape.npy", npy(np.array(shape, dtype=np.int64))), ("data.npy", npy(data))]


def member(name, payload, zip64=False, descriptor=False, extra=None, sizes=None, version=None):
    """One member: local header, name, extra field, data (and a data descriptor when asked)."""
    raw_name = name.encode()
    crc = zlib.crc32(payload)
    size = len(payload)
    flags = 0x8 if descriptor else 0
    if zip64:
        local_size = 0xFFFFFFFF
        zip64_sizes = sizes if sizes is not None else (size, size)
        extra_field = extra if extra is not None else struct.pack("<HHQQ", 1, 16, *zip64_sizes)
        needed = 45 if version is None else version
    else:
        local_size = 0 if descriptor else size
        extra_field = extra if extra is not None else b""
        needed = 20 if version is None else version
    header = struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", needed, flags, 0, 0, 0x21, 0 if descriptor else crc,
                         local_size, local_size, len(raw_name), len(extra_field))
    tail = struct.pack("<4sIII", b"PK\x07\x08", crc, size, size) if descriptor else b""
    return header + raw_name + extra_field + payload + tail, (raw_name, crc, size, flags)


def archive(members, central_directory=True, **options):
    """A ZIP archive of stored members followed by a central directory."""
    body = b""
    entries = []
    for name, payload in members:
        record, (raw_name, crc, size, flags) = member(name, payload, **options)
        entries.append((raw_name, crc, size, flags, len(body)))
        body += record
    if not central_directory:
        return body
    directory = b""
    for raw_name, crc, size, flags, offset in entries:
        directory += struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\x01\x02", 20, 20, flags, 0, 0, 0x21, crc, size, size,
                                 len(raw_name), 0, 0, 0, 0, 0, offset) + raw_name
    end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, len(entries), len(entries), len(directory), len(body), 0)
    return body + directory + end


def write(name, content):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(content)


def save_scipy(name, matrix, compressed=False):
    sp.save_npz(os.path.join(HERE, name), matrix, compressed=compressed)


def check_reads_as(name, want_dense):
    """A crafted archive that must be accepted is first accepted by SciPy itself."""
    got = sp.load_npz(os.path.join(HERE, name)).toarray()
    assert np.array_equal(got, want_dense), name


def replace(members, name, payload):
    return [(n, payload if n == name else p) for n, p in members]


def without(members, name):
    return [(n, p) for n, p in members if n != name]


def main():
    for old in os.listdir(HERE):
        if old.endswith(".npz"):
            os.remove(os.path.join(HERE, old))

    # --- written by SciPy ---
    m = sp.csr_matrix((DATA, INDICES, INDPTR), shape=SHAPE)
    save_scipy("scipy_csr_f8.npz", m)
    save_scipy("scipy_csr_f4.npz", m.astype(np.float32))
    save_scipy("scipy_csr_i4.npz", sp.csr_matrix((np.array([1, -2, 4, 7], dtype=np.int32), INDICES, INDPTR),
                                                 shape=SHAPE))
    if hasattr(sp, "csr_array"):  # SciPy's sparse array API
        save_scipy("scipy_csr_array_f8.npz", sp.csr_array(m))
    save_scipy("scipy_csr_f8_compressed.npz", m, compressed=True)
    save_scipy("scipy_csc_f8.npz", m.tocsc())
    # coo with rows out of order and a repeated position: (2,0) holds 4 + 0.5
    coo = sp.coo_matrix((np.array([4.0, -2.0, 1.5, 0.5, 0.25]),
                         (np.array([2, 0, 0, 2, 2], dtype=np.int32), np.array([0, 3, 1, 0, 2], dtype=np.int32))),
                        shape=SHAPE)
    save_scipy("scipy_coo_f8.npz", coo)
    # Non-canonical csr: row 0 lists columns 3, 1, 3 (unsorted, column 3 twice), row 2 lists 2, 0.
    noncanonical = sp.csr_matrix((np.array([1.0, 2.0, 3.0, 4.0, 5.0]), np.array([3, 1, 3, 2, 0], dtype=np.int32),
                                  np.array([0, 3, 3, 5], dtype=np.int32)), shape=SHAPE)
    assert not noncanonical.has_canonical_format
    save_scipy("scipy_csr_noncanonical.npz", noncanonical)
    wide = m.copy()
    wide.indices = wide.indices.astype(np.int64)
    wide.indptr = wide.indptr.astype(np.int64)
    save_scipy("scipy_csr_i8_indices.npz", wide)
    wide_coo = coo.copy()
    wide_coo.row = wide_coo.row.astype(np.int64)
    wide_coo.col = wide_coo.col.astype(np.int64)
    save_scipy("scipy_coo_i8_indices.npz", wide_coo)
    # M with 1e-300 at (0,1), which is read as 0 into float, and 1e-44 at (2,0), which rounds to a
    # subnormal float and keeps a value.
    tiny = sp.csr_matrix((np.array([1e-300, -2.0, 1e-44, 0.25]), INDICES, INDPTR), shape=SHAPE)
    save_scipy("scipy_csr_tiny_f8.npz", tiny)
    for name in os.listdir(HERE):
        if name.startswith("scipy_") and "compressed" not in name:
            with zipfile.ZipFile(os.path.join(HERE, name)) as z:
                assert all(i.compress_type == zipfile.ZIP_STORED for i in z.infolist()), name

    # --- crafted, well-formed ---
    csr = csr_members()
    write("plain_csr.npz", archive(csr))
    write("zip64_csr.npz", archive(csr, zip64=True))
    order = ["data.npy", "shape.npy", "format.npy", "indptr.npy", "indices.npy"]
    write("reordered_csr.npz", archive(sorted(csr, key=lambda nm: order.index(nm[0]))))
    write("extra_members_csr.npz",
          archive([("_is_array.npy", npy(np.array(True)))] + csr[:2] + [("notes.txt", b"not an npy file\n")] + csr[2:]))
    write("repeated_member_csr.npz", archive([("data.npy", npy(np.zeros(4)))] + csr))
    coo_order = [("col.npy", npy(np.array([0, 3, 1, 0, 2], dtype=np.int32))),
                 ("data.npy", npy(np.array([4.0, -2.0, 1.5, 0.5, 0.25]))),
                 ("format.npy", npy(np.array(b"coo"))), ("row.npy", npy(np.array([2, 0, 0, 2, 2], dtype=np.int32))),
                 ("shape.npy", npy(np.array(SHAPE, dtype=np.int64)))]
    write("reordered_coo.npz", archive(coo_order, zip64=True))
    # Every member's sizes and CRC-32 in a data descriptor after its data and in the central directory,
    # none in its local header, as a writer that cannot seek back writes them.
    write("data_descriptor_csr.npz", archive(csr, descriptor=True))
    for name in ["plain_csr.npz", "zip64_csr.npz", "reordered_csr.npz", "extra_members_csr.npz",
                 "repeated_member_csr.npz", "data_descriptor_csr.npz"]:
        check_reads_as(name, DENSE_M)
    check_reads_as("reordered_coo.npz", np.array([[0, 1.5, 0, -2], [0, 0, 0, 0], [4.5, 0, 0.25, 0]]))

    # --- crafted values for the conversions ---
    write("data_f8_beyond_float.npz", archive(csr_members(data=np.array([1.5, 1e39, 4.0, 0.25]))))
    write("data_f8_nan_then_inf.npz", archive(csr_members(data=np.array([1.5, np.nan, np.inf, 0.25]))))
    write("data_f8_fractions.npz", archive(csr_members(data=np.array([2.7, -2.7, 3.0, 0.5]))))
    write("data_f8_beyond_int.npz", archive(csr_members(data=np.array([1.0, 3e9, 4.0, 0.25]))))
    write("data_i8.npz", archive(csr_members(data=np.array([1, 2, 3, 4], dtype=np.int64))))

    # --- crafted damage ---
    full = archive(csr)
    write("truncated_in_data.npz", full[:len(archive(csr[:4], central_directory=False)) + 100])
    write("truncated_first_header.npz", full[:20])
    write("no_central_directory.npz", archive(csr, central_directory=False))
    # A member with a data descriptor that the central directory does not list: the directory that
    # follows is the rest's, its offsets counted from the second member.
    write("data_descriptor_outside_directory.npz",
          archive(csr[:1], central_directory=False, descriptor=True) + archive(csr[1:]))
    write("zip64_short_extra.npz", archive(csr[:1], zip64=True, extra=struct.pack("<HHQQ", 1, 16, 140, 140)[:16]))
    write("zip64_extra_id.npz", archive(csr[:1], zip64=True, extra=struct.pack("<HHQQ", 0x5455, 16, 140, 140)))
    write("zip64_sizes_differ.npz", archive(csr[:1], zip64=True, sizes=(140, 120)))
    write("zip64_version_with_real_sizes.npz", archive(csr[:1], version=45))
    write("member_size_mismatch.npz", archive(replace(csr, "indptr.npy", npy(INDPTR) + b"\0" * 8)))
    write("big_endian_data.npz", archive(csr_members(data=DATA.astype(">f8"))))
    write("big_endian_indices.npz", archive(csr_members(indices=INDICES.astype(">i4"))))
    write("indptr_too_short.npz", archive(csr_members(indptr=np.array([0, 2, 4], dtype=np.int32))))
    write("indptr_not_from_zero.npz", archive(csr_members(indptr=np.array([1, 2, 2, 4], dtype=np.int32))))
    write("indptr_decreasing.npz", archive(csr_members(indptr=np.array([0, 3, 2, 4], dtype=np.int32))))
    write("indptr_wrong_end.npz", archive(csr_members(indptr=np.array([0, 2, 2, 3], dtype=np.int32))))
    write("csr_column_out_of_range.npz", archive(csr_members(indices=np.array([1, 4, 0, 2], dtype=np.int32))))
    write("csr_column_negative.npz", archive(csr_members(indices=np.array([1, 3, -1, 2], dtype=np.int32))))
    write("csr_values_exceed_indices.npz", archive(csr_members(data=np.append(DATA, 9.0))))
    write("csr_mixed_index_widths.npz", archive(csr_members(indptr=INDPTR.astype(np.int64))))
    write("csr_indices_2d.npz", archive(csr_members(indices=INDICES.reshape(2, 2))))
    write("csr_without_indptr.npz", archive(without(csr, "indptr.npy")))
    write("csr_without_indices.npz", archive(without(csr, "indices.npy")))
    write("csr_without_data.npz", archive(without(csr, "data.npy")))
    write("without_shape.npz", archive(without(csr, "shape.npy")))
    write("without_format.npz", archive(without(csr, "format.npy")))
    write("shape_three_entries.npz", archive(csr_members(shape=(3, 4, 5))))
    write("shape_negative.npz", archive(csr_members(shape=(3, -4))))
    write("shape_beyond_int.npz", archive(csr_members(shape=(3, 2**31))))
    write("shape_i4.npz", archive(replace(csr, "shape.npy", npy(np.array(SHAPE, dtype=np.int32)))))
    write("format_four_bytes.npz", archive(csr_members(fmt=b"csrr")))
    row, col, val = (np.array([2, 0, 0, 2], dtype=np.int32), np.array([0, 3, 1, 0], dtype=np.int32),
                     np.array([4.0, -2.0, 1.5, 0.5]))
    coo_ok = coo_members(row, col, val)
    write("coo_row_out_of_range.npz", archive(coo_members(np.array([2, 0, 3, 2], dtype=np.int32), col, val)))
    write("coo_column_negative.npz", archive(coo_members(row, np.array([0, 3, -1, 0], dtype=np.int32), val)))
    write("coo_sizes_differ.npz", archive(coo_members(row, col[:3], val)))
    # A fuzzer finding: a column count near 2^28 made the coo assembly allocate gigabytes.
    write("coo_many_columns.npz", archive(coo_members(row, col, val, shape=(3, 268435460))))
    same = np.array([1, 1], dtype=np.int32)
    write("coo_repeats_beyond_int.npz", archive(coo_members(same, same, np.array([2147483647, 1], dtype=np.int32))))
    write("coo_repeats_beyond_float.npz", archive(coo_members(same, same, np.array([3e38, 3e38]))))
    write("coo_without_row.npz", archive(without(coo_ok, "row.npy")))
    write("coo_without_col.npz", archive(without(coo_ok, "col.npy")))
    write("coo_without_data.npz", archive(without(coo_ok, "data.npy")))

    # The fixtures are the fuzzer's seeds, beside those of the compressed archives, which
    # ../npz/make_npz_fixtures.py adds under names that start with "compressed_".
    os.makedirs(CORPUS, exist_ok=True)
    for old in os.listdir(CORPUS):
        if not old.startswith("compressed_"):
            os.remove(os.path.join(CORPUS, old))
    for name in sorted(os.listdir(HERE)):
        if name.endswith(".npz"):
            shutil.copy(os.path.join(HERE, name), os.path.join(CORPUS, name))


if __name__ == "__main__":
    main()
