#include "io/SparseNumpyFileIOSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "io/io_test_util.h"
#include "support/exception_chain.h"
#include "support/forked_child.h"
#include "support/sanitizers.h"
#include "support/source_message.h"

namespace tarnella::matrixio {
namespace {

using tarnella::testing::IsSourceMessage;
using tarnella::testing::ParseSourceMessage;
using testing::Entries;
using testing::ScratchDir;
using testing::StoredEntries;

// Fixtures are made by tests/data/io/sparse/make_fixtures.py; most hold the 3 x 4 matrix M with
// (0,1) = 1.5, (0,3) = -2, (2,0) = 4, (2,2) = 0.25.
std::string Fixture(const std::string& name) {
  return std::string(TARNELLA_TEST_DATA_DIR) + "/io/sparse/" + name;
}

template <typename T>
Entries<T> EntriesOfM() {
  return {{0, 1, T(1.5)}, {0, 3, T(-2)}, {2, 0, T(4)}, {2, 2, T(0.25)}};
}

TEST(ReadSparseMatrixFromScipyNPZFile, ReadsOneMatrixFromEveryWellFormedCsrArchive) {
  // SciPy's own files, plain and ZIP64 local headers, other member orders, members the reader
  // does not use (SciPy's sparse-array marker, a text file) and a repeated member (the later wins).
  for (const char* name : {"scipy_csr_f8.npz", "scipy_csr_array_f8.npz", "plain_csr.npz", "zip64_csr.npz",
                           "reordered_csr.npz", "extra_members_csr.npz", "repeated_member_csr.npz"}) {
    SCOPED_TRACE(name);
    const RowMajorSparseMatrix<double> m = ReadSparseMatrixFromScipyNPZFile<double>(Fixture(name));
    EXPECT_EQ(m.rows(), 3);
    EXPECT_EQ(m.cols(), 4);
    EXPECT_TRUE(m.isCompressed());
    EXPECT_EQ(StoredEntries(m), EntriesOfM<double>());
  }
}

TEST(ReadSparseMatrixFromScipyNPZFile, ConvertsTheStoredValuesToEachInstance) {
  // f4 and f8 to int truncate toward zero: 1.5 -> 1, 0.25 -> 0 (a stored zero), 2.7 -> 2, -2.7 -> -2.
  struct IntCase {
    const char* name;
    std::vector<int> want;
  };
  for (const IntCase& c :
       {IntCase{"scipy_csr_i4.npz", {1, -2, 4, 7}}, IntCase{"scipy_csr_f4.npz", {1, -2, 4, 0}},
        IntCase{"scipy_csr_f8.npz", {1, -2, 4, 0}}, IntCase{"data_f8_fractions.npz", {2, -2, 3, 0}}}) {
    SCOPED_TRACE(c.name);
    const RowMajorSparseMatrix<int> m = ReadSparseMatrixFromScipyNPZFile<int>(Fixture(c.name));
    EXPECT_EQ(std::vector<int>(m.valuePtr(), m.valuePtr() + m.nonZeros()), c.want);
  }
  for (const char* name : {"scipy_csr_f4.npz", "scipy_csr_f8.npz"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(StoredEntries(ReadSparseMatrixFromScipyNPZFile<float>(Fixture(name))), EntriesOfM<float>());
    EXPECT_EQ(StoredEntries(ReadSparseMatrixFromScipyNPZFile<double>(Fixture(name))), EntriesOfM<double>());
  }
  const RowMajorSparseMatrix<float> from_i4 =
      ReadSparseMatrixFromScipyNPZFile<float>(Fixture("scipy_csr_i4.npz"));
  EXPECT_EQ(std::vector<float>(from_i4.valuePtr(), from_i4.valuePtr() + 4),
            (std::vector<float>{1, -2, 4, 7}));
  // 1e39 lies beyond float but is an ordinary double.
  const RowMajorSparseMatrix<double> wide =
      ReadSparseMatrixFromScipyNPZFile<double>(Fixture("data_f8_beyond_float.npz"));
  EXPECT_EQ(wide.coeff(0, 3), 1e39);
}

// A float64 value below float's range that a float matrix reads as 0 (1e-300 at (0,1)) is a stored 0,
// and the file form names the file with the count; 1e-44 rounds to the subnormal float 7 * 2^-149
// and is not counted. Read as double, or from a stream, nothing is said.
TEST(ReadSparseMatrixFromScipyNPZFile, NamesTheFileWhoseFloat64ValuesBelowFloatWereReadAsZero) {
  const std::string file = Fixture("scipy_csr_tiny_f8.npz");
  ::testing::internal::CaptureStderr();
  const RowMajorSparseMatrix<float> m = ReadSparseMatrixFromScipyNPZFile<float>(file);
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "Warning: float64 npz file '" + file +
          "' read into 32-bit float matrix: 1 nonzero value below the range of 32-bit float was read as "
          "0.\n");
  const float subnormal = 7 * std::numeric_limits<float>::denorm_min();
  EXPECT_EQ(StoredEntries(m),
            (Entries<float>{{0, 1, 0.0f}, {0, 3, -2.0f}, {2, 0, subnormal}, {2, 2, 0.25f}}));
  ::testing::internal::CaptureStderr();
  const RowMajorSparseMatrix<double> wide = ReadSparseMatrixFromScipyNPZFile<double>(file);
  std::ifstream in(file, std::ios::binary);
  const RowMajorSparseMatrix<float> streamed = ReadSparseMatrixFromScipyNPZFile<float>(in);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(StoredEntries(wide),
            (Entries<double>{{0, 1, 1e-300}, {0, 3, -2.0}, {2, 0, 1e-44}, {2, 2, 0.25}}));
  EXPECT_EQ(StoredEntries(streamed), StoredEntries(m));
}

TEST(ReadSparseMatrixFromScipyNPZFile, SumsRepeatedCooPositionsAndOrdersTheRows) {
  // coo entries (2,0)=4, (0,3)=-2, (0,1)=1.5, (2,0)=0.5, (2,2)=0.25: (2,0) becomes 4 + 0.5.
  for (const char* name : {"scipy_coo_f8.npz", "reordered_coo.npz"}) {
    SCOPED_TRACE(name);
    const RowMajorSparseMatrix<double> m = ReadSparseMatrixFromScipyNPZFile<double>(Fixture(name));
    EXPECT_EQ(m.rows(), 3);
    EXPECT_EQ(m.cols(), 4);
    EXPECT_EQ(StoredEntries(m), (Entries<double>{{0, 1, 1.5}, {0, 3, -2}, {2, 0, 4.5}, {2, 2, 0.25}}));
  }
}

TEST(ReadSparseMatrixFromScipyNPZFile, ReadsACooMatrixOfManyColumnsWithoutMemoryForEachColumn) {
  // A fuzzer finding: 268435460 columns once made the assembly allocate gigabytes.
  const RowMajorSparseMatrix<float> m =
      ReadSparseMatrixFromScipyNPZFile<float>(Fixture("coo_many_columns.npz"));
  EXPECT_EQ(m.rows(), 3);
  EXPECT_EQ(m.cols(), 268435460);
  EXPECT_EQ(StoredEntries(m), (Entries<float>{{0, 1, 1.5f}, {0, 3, -2.0f}, {2, 0, 4.5f}}));
}

TEST(ReadSparseMatrixFromScipyNPZFile, SortsUnsortedCsrRowsAndKeepsRepeatedColumns) {
  // SciPy's non-canonical csr: row 0 lists (3: 1), (1: 2), (3: 3), row 2 lists (2: 4), (0: 5).
  // Sorted by column with repeats kept in their stored order: row 0 is (1: 2), (3: 1), (3: 3).
  const RowMajorSparseMatrix<double> m =
      ReadSparseMatrixFromScipyNPZFile<double>(Fixture("scipy_csr_noncanonical.npz"));
  EXPECT_EQ(StoredEntries(m), (Entries<double>{{0, 1, 2}, {0, 3, 1}, {0, 3, 3}, {2, 0, 5}, {2, 2, 4}}));
  EXPECT_EQ(std::vector<int>(m.outerIndexPtr(), m.outerIndexPtr() + 4), (std::vector<int>{0, 3, 3, 5}));
}

// Compressed archives (tests/data/io/npz/make_npz_fixtures.py) read as their uncompressed twins:
// SciPy's save_npz(compressed=True) in csr and coo form, and an archive deflated member by member.
TEST(ReadSparseMatrixFromScipyNPZFile, ReadsCompressedArchivesAsTheirStoredTwins) {
  for (const char* name : {"scipy_csr_f8_compressed.npz", "../npz/csr_f8_compressed.npz",
                           "../npz/csr_f4_compressed.npz", "../npz/csr_crafted_compressed.npz"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(StoredEntries(ReadSparseMatrixFromScipyNPZFile<float>(Fixture(name))), EntriesOfM<float>());
    EXPECT_EQ(StoredEntries(ReadSparseMatrixFromScipyNPZFile<double>(Fixture(name))), EntriesOfM<double>());
    std::ifstream in(Fixture(name), std::ios::binary);
    EXPECT_EQ(StoredEntries(ReadSparseMatrixFromScipyNPZFile<double>(in)), EntriesOfM<double>());
  }
  const RowMajorSparseMatrix<double> coo =
      ReadSparseMatrixFromScipyNPZFile<double>(Fixture("../npz/coo_f8_compressed.npz"));
  EXPECT_EQ(StoredEntries(coo), (Entries<double>{{0, 1, 1.5}, {0, 3, -2}, {2, 0, 4.5}, {2, 2, 0.25}}));
}

// SciPy's save_npz to a stream that cannot seek back (zipfile then gives each member's sizes and
// CRC-32 after its data, in a data descriptor, and in the central directory), stored and deflated,
// and an archive of such members assembled byte by byte: the sizes come from the central directory,
// the descriptors are checked, and the members after each are read.
TEST(ReadSparseMatrixFromScipyNPZFile, ReadsMembersWrittenWithADataDescriptor) {
  for (const char* name :
       {"data_descriptor_csr.npz", "../npz/csr_f8_streamed.npz", "../npz/csr_f8_compressed_streamed.npz"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(StoredEntries(ReadSparseMatrixFromScipyNPZFile<float>(Fixture(name))), EntriesOfM<float>());
    std::ifstream in(Fixture(name), std::ios::binary);
    EXPECT_EQ(StoredEntries(ReadSparseMatrixFromScipyNPZFile<double>(in)), EntriesOfM<double>());
  }
}

// A stream that cannot seek (a pipe) cannot reach the central directory: the text says so.
TEST(ReadNextNpzFileHeader, NamesTheSeekADataDescriptorNeeds) {
  std::ifstream file(Fixture("data_descriptor_csr.npz"), std::ios::binary);
  std::stringstream copy;
  copy << file.rdbuf();
  // A stream buffer that refuses every seek, as a pipe's does.
  struct PipeBuffer : std::stringbuf {
    explicit PipeBuffer(const std::string& s) : std::stringbuf(s) {}
    pos_type seekoff(off_type, std::ios::seekdir, std::ios::openmode) override { return pos_type(-1); }
    pos_type seekpos(pos_type, std::ios::openmode) override { return pos_type(-1); }
  } pipe(copy.str());
  std::istream in(&pipe);
  EXPECT_THROW_SOURCE_MESSAGE(
      ReadNextNpzFileHeader(in), std::runtime_error, "ReadNextNpzFileHeader",
      "An .npz member 'indices.npy' is written with a data descriptor (general purpose flag bit 3), so its "
      "local header gives no sizes, and the npz stream cannot seek to the archive's central directory, which "
      "gives them. Read the archive from a file.");
}

// Column 0 holds 1.7e9 + u (u in [0, 60)) in every row, stored as 1.7e9 and u at one coo position;
// column 1 holds 1 + u. No stored value loses anything to float, but each sum rounds to 1.7e9: the
// warning is the one for the same sums stored once each.
TEST(ReadSparseMatrixFromScipyNPZFile, ChecksTheNarrowingOfSummedCooEntries) {
  std::string said[2];
  const char* names[2] = {"../npz/coo_repeats_lose_spread.npz", "../npz/coo_sums_lose_spread.npz"};
  for (int k = 0; k < 2; ++k) {
    ::testing::internal::CaptureStderr();
    const RowMajorSparseMatrix<float> m = ReadSparseMatrixFromScipyNPZFile<float>(Fixture(names[k]));
    said[k] = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.nonZeros(), 80);
    for (int r = 0; r < 40; ++r) EXPECT_EQ(m.coeff(r, 0), 1.7e9f) << r;
  }
  const std::string head =
      "Warning: float64 npz file '" + Fixture(names[1]) +
      "' read into 32-bit float matrix: 1 of 2 columns loses more than 1e-4 of its spread (max - min) to "
      "rounding, 1 made constant.\nWorst is column 0, of spread ";
  EXPECT_EQ(said[1].substr(0, head.size()), head);
  std::string renamed = said[0];
  const size_t at = renamed.find(Fixture(names[0]));
  ASSERT_NE(at, std::string::npos) << said[0];
  renamed.replace(at, Fixture(names[0]).size(), Fixture(names[1]));
  EXPECT_EQ(renamed, said[1]);
  EXPECT_NE(said[0].find("every value rounds to 1.7e+09, so the whole spread is lost."), std::string::npos);
}

std::string NestedMessage(const std::exception& e) {
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    return inner.what();
  }
  return "(nothing nested)";
}

// Reads `name` with the instance `instance` and returns the wrapped error (what() of the outer
// error, and of the error nested in it).
std::pair<std::string, std::string> Refusal(const std::string& name, char instance) {
  try {
    if (instance == 'i') ReadSparseMatrixFromScipyNPZFile<int>(Fixture(name));
    if (instance == 'f') ReadSparseMatrixFromScipyNPZFile<float>(Fixture(name));
    if (instance == 'd') ReadSparseMatrixFromScipyNPZFile<double>(Fixture(name));
  } catch (const std::runtime_error& e) {
    return {e.what(), NestedMessage(e)};
  }
  return {"(no error)", ""};
}

struct RefusalCase {
  const char* file;
  char instance;         // 'i', 'f' or 'd'
  const char* function;  // "" for the bare value-check texts
  std::string text;      // the whole text, or its start when `whole` is false (it ends in errno text)
  bool whole = true;
};

void ExpectRefusal(const RefusalCase& c) {
  SCOPED_TRACE(c.file);
  const auto [outer, inner] = Refusal(c.file, c.instance);
  EXPECT_TRUE(IsSourceMessage(outer, "ReadSparseMatrixFromScipyNPZFile",
                              "Unable to load sparse matrix from file " + Fixture(c.file) + "."));
  if (std::string(c.function).empty()) {
    EXPECT_EQ(inner, c.text);
  } else if (c.whole) {
    EXPECT_TRUE(IsSourceMessage(inner, c.function, c.text));
  } else {
    const tarnella::testing::SourceMessage parsed = ParseSourceMessage(inner);
    EXPECT_EQ(parsed.function, c.function);
    EXPECT_EQ(parsed.text.substr(0, c.text.size()), c.text) << inner;
  }
}

constexpr const char* kReader = "ReadSparseMatrixFromScipyNPZFile";
constexpr const char* kHeader = "ReadNextNpzFileHeader";

TEST(ReadSparseMatrixFromScipyNPZFile, RefusesDamagedZipArchives) {
  for (const RefusalCase& c : std::vector<RefusalCase>{
           {"truncated_first_header.npz", 'd', kHeader,
            "Error reading the first 30 bytes from npz stream: unexpected end of file after 20 of 30 bytes."},
           {"no_central_directory.npz", 'd', kHeader,
            "Error reading the first 30 bytes from npz stream: unexpected end of file after 0 of 30 bytes."},
           // The data member starts 100 bytes before the end: 30 + 8 header bytes leave 62 of its 160.
           {"truncated_in_data.npz", 'd', kHeader,
            "An .npz member 'data.npy' of 160 bytes runs past the end of the npz stream, which has 62 bytes "
            "left."},
           {"data_descriptor_outside_directory.npz", 'd', kHeader,
            "An .npz member 'indices.npy' is written with a data descriptor (general purpose flag bit 3), so "
            "its local header gives no sizes, and the archive's central directory, which gives them, has no "
            "entry for it; the archive is damaged or cut short."},
           {"zip64_short_extra.npz", 'd', kHeader,
            "An .npz file is corrupted: zip64 format is used but the extra field length in local header is "
            "16, which should be at least 20."},
           {"zip64_extra_id.npz", 'd', kHeader,
            "An .npz file is corrupted: zip64 format is used but the extra field identifier code is 21589, "
            "which should be 1."},
           {"zip64_sizes_differ.npz", 'd', kHeader,
            "An .npz member 'indices.npy' is stored (ZIP method 0, not compressed), yet its headers give it "
            "120 compressed and 140 uncompressed bytes, which for a stored member are the same; the archive "
            "is damaged. Save the arrays again with np.savez or np.savez_compressed, or "
            "scipy.sparse.save_npz(file, matrix)."},
           {"zip64_version_with_real_sizes.npz", 'd', kHeader,
            "An .npz file is corrupted: zip64 format is used but the file length in local header is 144 but "
            "not 0xffffffff."},
           // indptr.npy: 128 header bytes and 4 x 4 data bytes, then 8 bytes that belong to nothing.
           {"member_size_mismatch.npz", 'd', kHeader,
            "An .npz member 'indptr.npy' of 152 bytes does not match its .npy header, which describes 1 x 4 "
            "elements of 4 bytes after 128 header bytes."},
       }) {
    ExpectRefusal(c);
  }
}

// Each defect of a compressed archive is named with the file and the member, before more than the
// declared bytes are held: data past them (a zip bomb), data that end early, a failed CRC-32,
// damaged deflate data, and the methods and encryption that cannot be read.
TEST(ReadSparseMatrixFromScipyNPZFile, RefusesCompressedMembersThatBreakTheirHeaders) {
  const auto member = [](const char* file, const char* name, const std::string& what) {
    return "The .npz member '" + std::string(name) + "' of file '" + Fixture(file) + "' " + what;
  };
  const char* const kInflater = "NpzInflatingStream";
  for (
      const RefusalCase& c : std::vector<RefusalCase>{
          {"../npz/csr_bomb.npz", 'f', kInflater,
           member("../npz/csr_bomb.npz", "data.npy",
                  "inflates past the 160 bytes its headers declare; the archive is damaged or crafted (a zip "
                  "bomb) and is not read further.")},
          {"../npz/dense_bzip2.npz", 'd', kHeader,
           "An .npz member 'arr_0.npy' is compressed with bzip2 (ZIP method 12), which cannot be read: only "
           "stored and deflated members are. Save the arrays again with np.savez or np.savez_compressed, or "
           "scipy.sparse.save_npz(file, matrix) with compressed=True or compressed=False."},
          {"../npz/dense_lzma.npz", 'd', kHeader,
           "An .npz member 'arr_0.npy' is compressed with LZMA (ZIP method 14), which cannot be read: only "
           "stored and deflated members are. Save the arrays again with np.savez or np.savez_compressed, or "
           "scipy.sparse.save_npz(file, matrix) with compressed=True or compressed=False."},
          {"../npz/dense_encrypted_flag.npz", 'd', kHeader,
           "An .npz member 'arr_0.npy' is encrypted (general purpose flag bit 0), which cannot be read. Save "
           "the arrays again unencrypted, with np.savez or np.savez_compressed, or "
           "scipy.sparse.save_npz(file, matrix)."},
          {"../npz/dense_impossible_ratio.npz", 'd', kHeader,
           "An .npz member 'arr_0.npy' of 64 compressed bytes declares 1073741824 inflated bytes, more than "
           "deflate can produce from them; the archive is damaged or crafted."},
      }) {
    ExpectRefusal(c);
  }
}

TEST(ReadSparseMatrixFromScipyNPZFile, RefusesMembersItCannotTakeAsTheyAre) {
  for (const RefusalCase& c : std::vector<RefusalCase>{
           {"scipy_csc_f8.npz", 'd', kReader,
            "Unsupported sparse matrix format: csc, the supported ones are csr and coo. Save it as csr or "
            "coo, "
            "for example scipy.sparse.save_npz(file, matrix.tocsr(), compressed=False)."},
           {"scipy_csr_i8_indices.npz", 'd', kReader,
            "Processing Scipy sparse input CSR matrix with 64-bit indices but tarnella is compiled with "
            "32-bit sparse "
            "matrix indices. Rebuild tarnella with 64-bit sparse matrix indices, or save the matrix with "
            "32-bit "
            "indices."},
           {"scipy_coo_i8_indices.npz", 'd', kReader,
            "Processing Scipy COO sparse input matrix with 64-bit indices but tarnella is compiled with "
            "32-bit sparse "
            "matrix indices. Rebuild tarnella with 64-bit sparse matrix indices, or save the matrix with "
            "32-bit "
            "indices."},
           {"csr_mixed_index_widths.npz", 'd', kReader,
            "Processing Scipy sparse input matrix with mixed 32-bit and 64-bit indices. This is currently "
            "not "
            "supported."},
           {"big_endian_data.npz", 'd', kReader,
            "Error reading Scipy sparse matrix, 'data.npy' is stored big-endian; only little-endian members "
            "are "
            "supported."},
           {"big_endian_indices.npz", 'd', kReader,
            "Error reading Scipy sparse matrix, 'indices.npy' is stored big-endian; only little-endian "
            "members are "
            "supported."},
           {"csr_indices_2d.npz", 'd', kReader,
            "Unexpected Scipy sparse dictionary npy array entry of dimensions 2 x 2 embedded, must be a row "
            "vector."},
           {"shape_i4.npz", 'd', kReader,
            "Error reading Scipy sparse matrix, the shape.npy should be of type int64 but got 32-bit int "
            "(i4)."},
           {"format_four_bytes.npz", 'd', kReader,
            "Error reading Scipy sparse matrix, the format string should be of length 3 but get length 4."},
           {"data_i8.npz", 'f', kReader,
            "Unsupported data type '64-bit int (i8)' for 'data.npy' in when reading zipped archive, the "
            "supported "
            "types are int, float and double."},
       }) {
    ExpectRefusal(c);
  }
}

TEST(ReadSparseMatrixFromScipyNPZFile, RefusesArchivesThatDoNotDescribeAMatrix) {
  for (const RefusalCase& c : std::vector<RefusalCase>{
           {"without_format.npz", 'd', kReader,
            "Error reading Scipy sparse matrix, the archive has no 'format.npy' member."},
           {"without_shape.npz", 'd', kReader,
            "Error reading Scipy sparse matrix, the archive has no 'shape.npy' member."},
           {"csr_without_data.npz", 'd', kReader,
            "Error reading Scipy sparse matrix, the archive has no 'data.npy' member."},
           {"csr_without_indices.npz", 'd', kReader,
            "Error reading Scipy sparse matrix, the archive has no 'indices.npy' member."},
           {"csr_without_indptr.npz", 'd', kReader,
            "Error reading Scipy sparse matrix, the archive has no 'indptr.npy' member."},
           {"coo_without_row.npz", 'd', kReader,
            "Error reading Scipy sparse matrix, the archive has no 'row.npy' member."},
           {"coo_without_col.npz", 'd', kReader,
            "Error reading Scipy sparse matrix, the archive has no 'col.npy' member."},
           {"coo_without_data.npz", 'd', kReader,
            "Error reading Scipy sparse matrix, the archive has no 'data.npy' member."},
           {"shape_three_entries.npz", 'd', kReader,
            "Error reading Scipy sparse matrix, the shape.npy should hold 2 entries but holds 3."},
           {"shape_negative.npz", 'd', kReader,
            "Error reading Scipy sparse matrix, the shape (3, -4) in shape.npy is out of range: rows and "
            "cols must lie "
            "in [0, 2147483647]."},
           {"shape_beyond_int.npz", 'd', kReader,
            "Error reading Scipy sparse matrix, the shape (3, 2147483648) in shape.npy is out of range: rows "
            "and cols "
            "must lie in [0, 2147483647]."},
           {"csr_values_exceed_indices.npz", 'd', kReader,
            "Scipy sparse input CSR matrix is inconsistent. Number of non-zeros = 5 != number of column "
            "indices = 4."},
           {"indptr_too_short.npz", 'd', kReader,
            "Scipy sparse input CSR matrix is inconsistent. 'indptr.npy' holds 3 entries but the matrix has "
            "3 rows, "
            "so it should hold 4."},
           {"indptr_not_from_zero.npz", 'd', kReader,
            "Scipy sparse input CSR matrix is inconsistent. 'indptr.npy' starts at 1 instead of 0."},
           {"indptr_decreasing.npz", 'd', kReader,
            "Scipy sparse input CSR matrix is inconsistent. 'indptr.npy' decreases from 3 to 2 at row 1."},
           {"indptr_wrong_end.npz", 'd', kReader,
            "Scipy sparse input CSR matrix is inconsistent. 'indptr.npy' ends at 3 but there are 4 stored "
            "values."},
           {"csr_column_out_of_range.npz", 'd', kReader,
            "Scipy sparse input CSR matrix is inconsistent. Column index 4 of stored value 1 lies outside "
            "[0, 4)."},
           {"csr_column_negative.npz", 'd', kReader,
            "Scipy sparse input CSR matrix is inconsistent. Column index -1 of stored value 2 lies outside "
            "[0, 4)."},
           {"coo_row_out_of_range.npz", 'd', kReader,
            "Scipy sparse input COO matrix is inconsistent. Row index 3 of stored value 2 lies outside [0, "
            "3)."},
           {"coo_column_negative.npz", 'd', kReader,
            "Scipy sparse input COO matrix is inconsistent. Column index -1 of stored value 2 lies outside "
            "[0, 4)."},
           {"coo_sizes_differ.npz", 'd', "LoadTripletsFromCOOAndFreeArrays",
            "Error constructing from a scipy coo format sparse matrix. The row and col index and data vector "
            "sizes "
            "should be equal but got: 4 3 4."},
       }) {
    ExpectRefusal(c);
  }
}

TEST(ReadSparseMatrixFromScipyNPZFile, RefusesValuesWithoutAValueInTheInstance) {
  for (const RefusalCase& c : std::vector<RefusalCase>{
           // The refused value is stored value 1: row 0 (indptr 0, 2, 2, 4), column indices[1] = 3.
           {"data_f8_beyond_float.npz", 'f', "", "Encountered IEEE Inf during read at (row,col)=(0,3)."},
           {"data_f8_nan_then_inf.npz", 'f', "", "Encountered IEEE NaN during read at (row,col)=(0,3)."},
           {"data_f8_nan_then_inf.npz", 'd', "", "Encountered IEEE NaN during read at (row,col)=(0,3)."},
           {"data_f8_nan_then_inf.npz", 'i', kReader,
            "Value nan at position 1 of 'data.npy' can't be converted to a 32-bit int."},
           {"data_f8_beyond_int.npz", 'i', kReader,
            "Value 3000000000 at position 1 of 'data.npy' can't be converted to a 32-bit int."},
           // Repeated coo positions: 2147483647 + 1, and 3e38 + 3e38 in float.
           {"coo_repeats_beyond_int.npz", 'i', kReader,
            "Scipy sparse input COO matrix holds repeated entries at (row,col)=(1,1) whose sum overflows a "
            "32-bit int."},
           {"coo_repeats_beyond_float.npz", 'f', "", "Encountered IEEE Inf during read at (row,col)=(1,1)."},
       }) {
    ExpectRefusal(c);
  }
}

// The float64 archives of the dense readers' narrowing fixtures, as SciPy saves them in csr and coo
// form: the file form says what the dense .npy reader says of the same matrix, the columns counted
// as the matrix's, each holding an implicit zero where a row stores no value (such a column spreads
// from 0 to its values, which float keeps). The values read are the double reader's, rounded.
TEST(ReadSparseMatrixFromScipyNPZFile, SaysWhichFloat64ColumnsFloatCannotHold) {
  for (const testing::NarrowingCase& c : testing::NarrowingCases()) {
    for (const char* form : {"_f8_csr.npz", "_f8_coo.npz"}) {
      const std::string npz = testing::NpyFixture(c.name + std::string(form));
      SCOPED_TRACE(npz);
      const RowMajorSparseMatrix<float> want = ReadSparseMatrixFromScipyNPZFile<double>(npz).cast<float>();
      ::testing::internal::CaptureStderr();
      const RowMajorSparseMatrix<float> got = ReadSparseMatrixFromScipyNPZFile<float>(npz);
      EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                c.said.empty() ? std::string() : "Warning: float64 npz file '" + npz + "'" + c.said);
      EXPECT_EQ(StoredEntries(got), StoredEntries(want));
      // Read as double, or from a stream, which has no name to give, nothing is said.
      std::ifstream in(npz, std::ios::binary);
      ::testing::internal::CaptureStderr();
      const RowMajorSparseMatrix<float> streamed = ReadSparseMatrixFromScipyNPZFile<float>(in);
      ReadSparseMatrixFromScipyNPZFile<double>(npz);
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
      EXPECT_EQ(StoredEntries(streamed), StoredEntries(want));
    }
  }
}

TEST(ReadSparseMatrixFromScipyNPZFile, AMissingFileIsReportedUnwrapped) {
  const std::string name = Fixture("no_such_file.npz");
  try {
    ReadSparseMatrixFromScipyNPZFile<float>(name);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    const tarnella::testing::SourceMessage parsed = ParseSourceMessage(e.what());
    EXPECT_EQ(parsed.function, kReader);
    EXPECT_EQ(parsed.text,
              "Error reading sparse matrix from npz file '" + name + "': No such file or directory.");
    EXPECT_EQ(NestedMessage(e), "(nothing nested)");
  }
}

std::string FileBytes(const std::string& name) {
  std::ifstream in(Fixture(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes of a stored ZIP local file header for a member `name` of `size` bytes.
std::string LocalHeader(const std::string& name, uint32_t size) {
  const auto little = [](uint64_t v, int bytes) {
    std::string out;
    for (int k = 0; k < bytes; ++k) out += static_cast<char>((v >> (8 * k)) & 0xff);
    return out;
  };
  return std::string("PK\x03\x04", 4) + little(20, 2) + little(0, 2) + little(0, 2) + little(0, 4) +
         little(0, 4) + little(size, 4) + little(size, 4) + little(name.size(), 2) + little(0, 2) + name;
}

TEST(ReadSparseMatrixFromScipyNPZFile, ANamedPipeHoldsNoMoreMemoryThanItDelivers) {
  ScratchDir dir;
  {
    testing::FifoFeeder pipe(dir.File("plain.npz"), FileBytes("plain_csr.npz"));
    const RowMajorSparseMatrix<double> m = ReadSparseMatrixFromScipyNPZFile<double>(pipe.path());
    EXPECT_EQ(StoredEntries(m), EntriesOfM<double>());
  }
  // A data member that declares 2^27 doubles (1 GiB) and delivers 16 bytes of them.
  std::string npy_header = "{'descr': '<f8', 'fortran_order': False, 'shape': (134217728,), }";
  npy_header.append(117 - npy_header.size(), ' ');
  npy_header += '\n';
  const std::string npy = std::string("\x93NUMPY\x01\x00\x76\x00", 10) + npy_header;
  const std::string archive =
      LocalHeader("data.npy", static_cast<uint32_t>(npy.size() + (uint64_t{8} << 27))) + npy +
      std::string(16, '\0');
  const long before = testing::PeakKilobytes();
  try {
    testing::FifoFeeder pipe(dir.File("claim.npz"), archive);
    ReadSparseMatrixFromScipyNPZFile<double>(pipe.path());
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(
        IsSourceMessage(NestedMessage(e), kReader,
                        "Error reading from npz stream, variable name data.npy: unexpected end of file "
                        "after 16 of 1073741824 bytes."));
  }
  EXPECT_LT(testing::PeakKilobytes() - before, 64 * 1024);
}

// An archive whose values the process cannot hold is refused before they are allocated, with their
// size and what there is, under the reader's own text of the values; not as a bare std::bad_alloc. The
// file is sparse on disk: a data member of 2^27 doubles (1 GiB) of which only the header is written.
TEST(ReadSparseMatrixFromScipyNPZFile, ValuesTheProcessCannotHoldAreRefusedWithTheirSize) {
#if defined(TARNELLA_ADDRESS_SANITIZER) || defined(TARNELLA_THREAD_SANITIZER)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows";
#else
  ScratchDir dir;
  std::string npy_header = "{'descr': '<f8', 'fortran_order': False, 'shape': (134217728,), }";
  npy_header.append(117 - npy_header.size(), ' ');
  npy_header += '\n';
  const std::string npy = std::string("\x93NUMPY\x01\x00\x76\x00", 10) + npy_header;
  const std::string head =
      LocalHeader("data.npy", static_cast<uint32_t>(npy.size() + (uint64_t{8} << 27))) + npy;
  const std::string file = dir.File("large.npz");
  WriteWholeFile(file, head);
  ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(head.size() + (uint64_t{8} << 27))), 0);
  const ::tarnella::testing::ChildOutcome outcome = ::tarnella::testing::RunInForkedChild([&] {
    if (!::tarnella::testing::LimitAddressSpaceToCurrentPlus(64ull << 20)) return 77;
    for (const std::string& level : ::tarnella::testing::ExceptionChain([&] {
           try {
             ReadSparseMatrixFromScipyNPZFile<double>(file);
           } catch (...) {
             return std::current_exception();
           }
           return std::exception_ptr();
         }()))
      std::printf("%s\n", level.c_str());
    return 0;
  });
  if (outcome.exited && outcome.status == 77) GTEST_SKIP() << "cannot limit the child's address space here";
  ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome;
  const std::string shown =
      std::regex_replace(std::regex_replace(outcome.out, std::regex("may use [0-9.]+ [kMGT]?B"), "may use N"),
                         std::regex("(\\[\\[@[^:\\]]+):[0-9]+:"), "$1:L:");
  EXPECT_EQ(
      shown,
      "[[@SparseNumpyFileIOSupport.cc:L:ReadSparseMatrixFromScipyNPZFile]] Unable to load sparse matrix from "
      "file " +
          file +
          ".\n"
          "[[@SparseNumpyFileIOSupport.cc:L:ReadSparseMatrixFromScipyNPZFile]] Unable to allocate memory for "
          "134217728 sparse matrix values.\n"
          "The run needs 1.07 GB for the 134217728 values of 'data.npy', but this process may use N (its "
          "address-space limit, ulimit -v, less its size). Raise the address-space limit (ulimit -v "
          "unlimited), "
          "or run on fewer items.\n")
      << outcome;
#endif
}

TEST(ReadNextNpzFileHeader, PlainAndZip64LocalHeadersGiveTheSameMember) {
  std::istringstream plain(FileBytes("plain_csr.npz"));
  std::istringstream zip64(FileBytes("zip64_csr.npz"));
  const NpzFileHeader a = ReadNextNpzFileHeader(plain);
  const NpzFileHeader b = ReadNextNpzFileHeader(zip64);
  for (const NpzFileHeader* h : {&a, &b}) {
    EXPECT_TRUE(h->found);
    EXPECT_EQ(h->name, "indices.npy");
    EXPECT_TRUE(h->has_npy);
    EXPECT_EQ(h->npy.type, 0);  // i4
    EXPECT_EQ(h->npy.element_size, 4);
    EXPECT_TRUE(h->npy.little_endian);
    EXPECT_EQ(h->npy.rows, 1);
    EXPECT_EQ(h->npy.cols, 4);
    EXPECT_EQ(h->data_bytes, 16u);
  }
  // Both streams stand at the array data: the column indices 1, 3, 0, 2 of M.
  for (std::istringstream* in : {&plain, &zip64}) {
    int32_t first[2];
    in->read(reinterpret_cast<char*>(first), sizeof first);
    EXPECT_EQ(first[0], 1);
    EXPECT_EQ(first[1], 3);
  }
}

TEST(ReadNextNpzFileHeader, EndsAtTheFirstRecordThatIsNotALocalHeader) {
  std::istringstream in("PK\x01\x02" + std::string(40, '\0'));
  EXPECT_FALSE(ReadNextNpzFileHeader(in).found);
  EXPECT_EQ(in.tellg(), 30);
}

TEST(ReadNextNpzFileHeader, LeavesMembersItIsNotAskedToReadAtTheirFirstByte) {
  // "_is_array.npy" (a 0-d bool array, which no reader of numbers takes) and "notes.txt" come first.
  std::istringstream in(FileBytes("extra_members_csr.npz"));
  const auto only_data = [](const std::string& name) { return name == "data.npy"; };
  const NpzFileHeader marker = ReadNextNpzFileHeader(in, only_data);
  EXPECT_TRUE(marker.found);
  EXPECT_EQ(marker.name, "_is_array.npy");
  EXPECT_FALSE(marker.has_npy);
  std::string magic(6, ' ');
  in.read(magic.data(), 6);
  EXPECT_EQ(magic, "\x93NUMPY");
  in.seekg(static_cast<std::streamoff>(marker.data_bytes) - 6, std::ios::cur);
  EXPECT_EQ(ReadNextNpzFileHeader(in, only_data).name, "indices.npy");
}

}  // namespace
}  // namespace tarnella::matrixio
