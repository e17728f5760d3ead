#!/usr/bin/python3
"""Makes the compressed .npz fixtures of the archive reader tests, and adds them to the fuzz corpus.

Run with Debian's python3 (python3-numpy, python3-scipy):  /usr/bin/python3 make_npz_fixtures.py

The well-formed archives are written by NumPy (np.savez, np.savez_compressed), SciPy
(scipy.sparse.save_npz) and Python's zipfile, and read back by numpy.load / scipy.sparse.load_npz
before they are kept. The damaged ones start from such archives, or are assembled here byte by
byte (struct, zlib), so that a test sees exactly one defect each.

Sparse archives hold the 3 x 4 matrix M of the sparse fixtures:
    row 0: (0,1) = 1.5, (0,3) = -2
    row 1: no entries
    row 2: (2,0) = 4,   (2,2) = 0.25
Dense archives hold D = [[0.5, -1.25, 3.0], [40.0, 5.75, -6.0]].
"""
import io
import os
import struct
import zipfile
import zlib

import numpy as np
import scipy.sparse as sp

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "..", "fuzz", "corpus", "npz"))

M = sp.csr_matrix((np.array([1.5, -2.0, 4.0, 0.25]), np.array([1, 3, 0, 2], dtype=np.int32),
                   np.array([0, 2, 2, 4], dtype=np.int32)), shape=(3, 4))
D = np.array([[0.5, -1.25, 3.0], [40.0, 5.75, -6.0]])


def path(name):
    return os.path.join(HERE, name)


def npy(array):
    out = io.BytesIO()
    np.lib.format.write_array(out, np.asanyarray(array), allow_pickle=False)
    return out.getvalue()


def deflate(data):
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    return z.compress(data) + z.flush()


def local_header(name, method, crc, compressed, uncompressed, flags=0, zip64_sizes=None):
    raw = name.encode()
    extra = b"" if zip64_sizes is None else struct.pack("<HHQQ", 1, 16, *zip64_sizes)
    version = 20 if zip64_sizes is None else 45
    return struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", version, flags, method, 0, 0x21, crc, compressed,
                       uncompressed, len(raw), len(extra)) + raw + extra


def archive(records):
    """Local headers and data only: the reader walks the local headers and stops at the first
    record that is not one; a central directory record stands in for the rest."""
    return b"".join(records) + b"PK\x01\x02" + b"\0" * 42


def deflated_member(name, declared, stream, crc=None):
    """A deflated member whose headers declare `declared` inflated bytes, holding `stream`."""
    return local_header(name, 8, zlib.crc32(declared) if crc is None else crc, len(stream), len(declared)) + stream


class Unseekable:
    """A stream that can neither seek nor tell, as a pipe or a socket: zipfile then writes each
    member's sizes and CRC-32 after its data, in a data descriptor (general purpose flag bit 3), and
    leaves them 0 in its local header."""

    def __init__(self):
        self.data = bytearray()

    def write(self, b):
        self.data += b
        return len(b)

    def read(self, *args):
        raise io.UnsupportedOperation("write only")

    def flush(self):
        pass


def streamed(name, save, *args, **kwargs):
    """Saves through an Unseekable stream into the file `name`."""
    out = Unseekable()
    save(out, *args, **kwargs)
    open(path(name), "wb").write(bytes(out.data))


def patch(data, offset, fmt, *values):
    return data[:offset] + struct.pack(fmt, *values) + data[offset + struct.calcsize(fmt):]


def main():
    for old in os.listdir(HERE):
        if old.endswith(".npz"):
            os.remove(path(old))

    # --- written by SciPy, NumPy and zipfile ---
    sp.save_npz(path("csr_f8_compressed.npz"), M, compressed=True)
    sp.save_npz(path("csr_f4_compressed.npz"), M.astype(np.float32), compressed=True)
    # coo with a repeated position: (2,0) holds 4 + 0.5
    coo = sp.coo_matrix((np.array([4.0, -2.0, 1.5, 0.5, 0.25]),
                         (np.array([2, 0, 0, 2, 2], dtype=np.int32), np.array([0, 3, 1, 0, 2], dtype=np.int32))),
                        shape=(3, 4))
    sp.save_npz(path("coo_f8_compressed.npz"), coo, compressed=True)
    np.savez(path("dense_f8.npz"), D)
    np.savez_compressed(path("dense_f8_compressed.npz"), D)
    np.savez_compressed(path("dense_f4_compressed.npz"), matrix=D.astype(np.float32))
    np.savez_compressed(path("dense_f8_fortran_compressed.npz"), np.asfortranarray(D))
    np.savez_compressed(path("dense_two_arrays.npz"), D, D)
    # zipfile's own ZIP64 form: the member written with force_zip64=True carries a ZIP64 extra field.
    with zipfile.ZipFile(path("dense_zip64_compressed.npz"), "w", compression=zipfile.ZIP_DEFLATED) as z:
        with z.open("arr_0.npy", "w", force_zip64=True) as f:
            f.write(npy(D))
    # A column of float64 values 1.7e9 + u, u in [0, 60), stored in every row as 1.7e9 and u at the
    # same coo position: SciPy sums them; float holds the sums only as a few steps of 128.
    rng = np.random.default_rng(65)
    u = rng.uniform(0, 60, 40)
    rows = np.concatenate([np.arange(40), np.arange(40), np.arange(40)]).astype(np.int32)
    cols = np.concatenate([np.zeros(40), np.zeros(40), np.ones(40)]).astype(np.int32)
    values = np.concatenate([np.full(40, 1.7e9), u, 1.0 + u])
    sp.save_npz(path("coo_repeats_lose_spread.npz"), sp.coo_matrix((values, (rows, cols)), shape=(40, 2)),
                compressed=True)
    # The same sums stored once each.
    sp.save_npz(path("coo_sums_lose_spread.npz"),
                sp.coo_matrix((np.concatenate([1.7e9 + u, 1.0 + u]),
                               (np.concatenate([np.arange(40), np.arange(40)]).astype(np.int32),
                                np.concatenate([np.zeros(40), np.ones(40)]).astype(np.int32))), shape=(40, 2)),
                compressed=False)

    # The same archives written to a stream that cannot seek back.
    streamed("dense_f8_streamed.npz", np.savez, D)
    streamed("dense_f8_compressed_streamed.npz", np.savez_compressed, D)
    streamed("csr_f8_streamed.npz", sp.save_npz, M, compressed=False)
    streamed("csr_f8_compressed_streamed.npz", sp.save_npz, M, compressed=True)
    for name in ["dense_f8_streamed.npz", "dense_f8_compressed_streamed.npz", "csr_f8_streamed.npz",
                 "csr_f8_compressed_streamed.npz"]:
        with zipfile.ZipFile(path(name)) as z:
            assert all(i.flag_bits & 0x8 for i in z.infolist()), name
            data = open(path(name), "rb").read()
            assert all(data[i.header_offset + 14:i.header_offset + 26] == b"\0" * 12 for i in z.infolist()), name

    for name in ["csr_f8_compressed.npz", "csr_f4_compressed.npz", "csr_f8_streamed.npz",
                 "csr_f8_compressed_streamed.npz"]:
        assert np.array_equal(sp.load_npz(path(name)).toarray(), M.toarray()), name
    assert np.array_equal(sp.load_npz(path("coo_f8_compressed.npz")).toarray(),
                          [[0, 1.5, 0, -2], [0, 0, 0, 0], [4.5, 0, 0.25, 0]])
    for name in ["dense_f8.npz", "dense_f8_compressed.npz", "dense_f4_compressed.npz",
                 "dense_f8_fortran_compressed.npz", "dense_zip64_compressed.npz", "dense_f8_streamed.npz",
                 "dense_f8_compressed_streamed.npz"]:
        with np.load(path(name)) as f:
            assert len(f.files) == 1 and np.array_equal(f[f.files[0]], D), name
    with zipfile.ZipFile(path("dense_f8_compressed.npz")) as z:
        assert z.infolist()[0].compress_type == zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(path("dense_f8.npz")) as z:
        assert z.infolist()[0].compress_type == zipfile.ZIP_STORED

    # ZIP64 as zipfile writes it for a member over 4 GiB: version 45, both 32-bit sizes 0xffffffff and
    # the real ones in the extra field. Made from the small member above by setting those fields.
    small = open(path("dense_zip64_compressed.npz"), "rb").read()
    assert small[28:30] == struct.pack("<H", 20) and small[30 + 9:30 + 11] == b"\x01\x00"
    big_form = patch(small, 4, "<H", 45)
    big_form = patch(big_form, 18, "<II", 0xFFFFFFFF, 0xFFFFFFFF)
    open(path("dense_zip64_large_form.npz"), "wb").write(big_form)

    # --- damaged ---
    image = npy(D)  # 128 header bytes and 48 data bytes
    # A zip bomb: the headers declare D's 176 bytes, the deflate data hold 1 MiB more zeros.
    write_bomb = deflate(image + b"\0" * (1 << 20))
    open(path("dense_bomb.npz"), "wb").write(archive([deflated_member("arr_0.npy", image, write_bomb)]))
    # The same in a sparse archive's data member.
    members = []
    for name, array in [("indices.npy", M.indices), ("indptr.npy", M.indptr), ("format.npy", np.array(b"csr")),
                        ("shape.npy", np.array(M.shape, dtype=np.int64))]:
        members.append(deflated_member(name, npy(array), deflate(npy(array))))
    data = npy(M.data)
    members_ok = members + [deflated_member("data.npy", data, deflate(data))]
    open(path("csr_crafted_compressed.npz"), "wb").write(archive(members_ok))
    open(path("csr_bomb.npz"), "wb").write(
        archive(members + [deflated_member("data.npy", data, deflate(data + b"\0" * 4096))]))
    # The deflate data end halfway through the array: the headers declare D, the data hold 4 of its values.
    open(path("dense_inflates_short.npz"), "wb").write(
        archive([deflated_member("arr_0.npy", image, deflate(image[:128 + 32]))]))
    # The member's compressed bytes hold only the first half of its deflate data.
    whole = deflate(image)
    open(path("dense_deflate_cut.npz"), "wb").write(
        archive([deflated_member("arr_0.npy", image, whole[:len(whole) // 2])]))
    # An archive written by NumPy, cut inside the member's compressed bytes.
    saved = open(path("dense_f8_compressed.npz"), "rb").read()
    open(path("dense_truncated.npz"), "wb").write(saved[:60])
    # The CRC-32 in the local header changed by one bit.
    crc = struct.unpack("<I", saved[14:18])[0]
    open(path("dense_bad_crc.npz"), "wb").write(patch(saved, 14, "<I", crc ^ 1))
    # Deflate data that are no deflate data: a block of the reserved type 3.
    open(path("dense_damaged_deflate.npz"), "wb").write(
        archive([deflated_member("arr_0.npy", image, b"\xff" * 64)]))
    # 1 GiB declared from 64 compressed bytes: more than deflate's 1032 to 1.
    open(path("dense_impossible_ratio.npz"), "wb").write(
        archive([local_header("arr_0.npy", 8, 0, 64, 1 << 30) + b"\0" * 64]))
    # Other compression methods, through zipfile.
    for method, name in [(zipfile.ZIP_BZIP2, "dense_bzip2.npz"), (zipfile.ZIP_LZMA, "dense_lzma.npz")]:
        with zipfile.ZipFile(path(name), "w", compression=method) as z:
            z.writestr("arr_0.npy", image)
    # The encryption flag (general purpose bit 0) set on a stored member of np.savez.
    stored = open(path("dense_f8.npz"), "rb").read()
    flags = struct.unpack("<H", stored[6:8])[0]
    open(path("dense_encrypted_flag.npz"), "wb").write(patch(stored, 6, "<H", flags | 1))

    # A stored member whose local header gives it 8 compressed bytes fewer than uncompressed ones.
    open(path("dense_stored_sizes_differ.npz"), "wb").write(patch(stored, 18, "<I", len(image) - 8))
    # Streamed archives whose data descriptor or central directory were damaged: the CRC-32 in the
    # descriptor changed by one bit; the directory's entry pointing at another offset.
    data = open(path("dense_f8_compressed_streamed.npz"), "rb").read()
    with zipfile.ZipFile(path("dense_f8_compressed_streamed.npz")) as z:
        info = z.infolist()[0]
    name_length, extra_length = struct.unpack("<HH", data[26:30])
    descriptor = 30 + name_length + extra_length + info.compress_size
    assert data[descriptor:descriptor + 4] == b"PK\x07\x08"
    crc = struct.unpack("<I", data[descriptor + 4:descriptor + 8])[0]
    open(path("dense_streamed_bad_descriptor.npz"), "wb").write(patch(data, descriptor + 4, "<I", crc ^ 1))
    directory = struct.unpack("<I", data[-6:-2])[0]
    assert data[directory:directory + 4] == b"PK\x01\x02"
    open(path("dense_streamed_not_in_directory.npz"), "wb").write(patch(data, directory + 42, "<I", 7))
    # Only local headers and a stand-in for the central directory (see archive()): nothing gives the sizes.
    open(path("dense_streamed_no_directory.npz"), "wb").write(archive([data[:descriptor + 24]]))

    # Seeds of the .npz fuzz target, beside the sparse reader's.
    os.makedirs(CORPUS, exist_ok=True)
    for name in sorted(os.listdir(HERE)):
        if name.endswith(".npz"):
            with open(path(name), "rb") as src, open(os.path.join(CORPUS, "compressed_" + name), "wb") as dst:
                dst.write(src.read())


if __name__ == "__main__":
    main()
