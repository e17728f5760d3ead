/*
 * Holds the row-filtered reader ReadNpzMatrixRows to the whole-file reader
 * ReadMatrixFromNpzFile<float>, which serves as the reference. On good archives both read the same
 * fixture, and the kept rows must equal the matching rows of the whole matrix. On refused or
 * damaged archives the two error texts must agree. Only the NaN test stands on its own
 * expectations, because there the outcome depends on which rows are kept.
 */
#include "io/NpzRowReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "io/DenseNpzFileIOSupport.h"
#include "io/io_test_util.h"
#include "support/exception_chain.h"

namespace tarnella::matrixio {
namespace {

using testing::ScratchDir;

// Made by tests/data/io/npz/make_npz_fixtures.py and make_npz_row_fixtures.py.
std::string NpzRowFixture(const std::string& name) {
  return std::string(TARNELLA_TEST_DATA_DIR) + "/io/npz/" + name;
}

// Returns the message of the exception that read throws, or "" when it returns normally. Two reads
// that both succeed therefore compare equal, so a caller must first rule out "".
std::string ErrorOfNpzRead(const std::function<void()>& read) {
  try {
    read();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(NpzRowReader, KeepsRowsBitForBitAsTheWholeFileReaderReadsThem) {
  struct Keep {
    const char* what;
    std::function<bool(int64_t)> keep;
  };
  // In the scattered case r is an int64_t, so the product is formed in 64 bits and does not wrap
  // at 32. Rows 0, 1 and 2 are kept (for r = 1, 2654435761 >> 7 is 20737779, divisible by 3),
  // while rows 3, 4 and 5 are dropped, which gives runs and gaps that the odd rows lack.
  const std::vector<Keep> keeps = {
      {"every row", [](int64_t) { return true; }},
      {"odd rows", [](int64_t r) { return r % 2 == 1; }},
      {"scattered rows", [](int64_t r) { return (r * 2654435761u >> 7) % 3 == 0; }},
      {"no row", [](int64_t) { return false; }},
  };
  // Stored and deflated, float32 and float64, zipfile's ZIP64 forms, members with a data descriptor,
  // Fortran order; blocks of one row and larger.
  for (const char* name :
       {"rows_f8_compressed.npz", "rows_f4.npz", "dense_f8.npz", "dense_f4_compressed.npz",
        "dense_zip64_compressed.npz", "dense_zip64_large_form.npz", "dense_f8_streamed.npz",
        "dense_f8_compressed_streamed.npz", "dense_f8_fortran_compressed.npz"}) {
    const RowMajorMatrix<float> whole = ReadMatrixFromNpzFile<float>(NpzRowFixture(name));
    for (const Keep& k : keeps) {
      for (const int64_t block_bytes : {int64_t{1}, int64_t{100}, kNpzRowBlockBytes}) {
        SCOPED_TRACE(std::string(name) + ", " + k.what + ", blocks of " + std::to_string(block_bytes) +
                     " bytes");
        const NpzRowsOfProcess got = ReadNpzMatrixRows(NpzRowFixture(name), k.keep, 1, block_bytes);
        EXPECT_EQ(got.total_rows, whole.rows());
        EXPECT_EQ(got.cols, whole.cols());
        // Rows are named by their index in the file, in ascending order, and the result must list
        // them the same way.
        std::vector<int> want;
        for (int r = 0; r < whole.rows(); ++r) {
          if (k.keep(r)) want.push_back(r);
        }
        ASSERT_EQ(got.rows, want);
        // With 1 as the third argument the matrix has one row beyond the kept ones, so keeping no
        // row still gives a matrix of one row. The last check of the loop requires that extra row
        // to be zero.
        ASSERT_EQ(got.matrix.rows(), static_cast<Eigen::Index>(want.size()) + 1);
        ASSERT_EQ(got.matrix.cols(), whole.cols());
        for (size_t i = 0; i < want.size(); ++i) {
          // Comparing bytes tells -0 from +0, which == would not. It needs the values of a row to
          // lie next to each other, as they do in a row-major matrix.
          EXPECT_EQ(std::memcmp(got.matrix.row(static_cast<Eigen::Index>(i)).data(),
                                whole.row(want[i]).data(), sizeof(float) * static_cast<size_t>(whole.cols())),
                    0)
              << "row " << want[i];
        }
        EXPECT_TRUE(got.matrix.bottomRows(1).isZero());
      }
    }
  }
}

TEST(NpzRowReader, RefusesWhatTheWholeFileReaderRefusesInItsWords) {
  ScratchDir dir;
  struct Case {
    std::string file;
    std::string first;  // in the whole-file reader's chain
  };
  for (const Case& c : {
           Case{NpzRowFixture("dense_two_arrays.npz"), "holds 2 arrays ('"},
           Case{NpzRowFixture("rows_i4.npz"),
                "Unable to read and convert data type 32-bit int (i4) from npy matrix at row,col 0,0"},
           Case{dir.File("missing.npz"), "Error reading matrix from npz file '" + dir.File("missing.npz") +
                                             "': No such file or directory."},
       }) {
    SCOPED_TRACE(c.file);
    const std::string whole = tarnella::testing::ChainTextOf([&] { ReadMatrixFromNpzFile<float>(c.file); });
    // Pins the reason for the reference failure. Without it, two reads failing alike for some
    // unrelated cause would pass the comparison below.
    EXPECT_NE(whole.find(c.first), std::string::npos) << whole;
    EXPECT_EQ(tarnella::testing::ChainTextOf([&] { ReadNpzMatrixRows(c.file, [](int64_t) { return true; }); }), whole);
  }
}

TEST(NpzRowReader, RefusesANaNInAKeptRowOnly) {
  const std::string file = NpzRowFixture("rows_nan_f8.npz");
  // The row in the message is the row of the file: row 3 is only the second row kept here, since
  // keeping starts at row 2.
  EXPECT_EQ(ErrorOfNpzRead([&] { ReadNpzMatrixRows(file, [](int64_t r) { return r >= 2; }); }),
            "Npz file '" + file + "': row 3, column 1 holds nan, which cannot be read into the matrix.");
  const NpzRowsOfProcess got = ReadNpzMatrixRows(file, [](int64_t r) { return r != 3; });
  EXPECT_EQ(got.rows, (std::vector<int>{0, 1, 2, 4}));
  // Holds for the whole matrix, so the NaN of the dropped row left no trace and, without the third
  // argument, no zero row is added.
  EXPECT_TRUE(got.matrix.isOnes());
}

TEST(NpzRowReader, DamagedMembersRaiseTheArchiveReadersErrors) {
  // Every process inflates the whole member, so each meets what the whole-file reader meets.
  for (const char* name :
       {"dense_bad_crc.npz", "dense_damaged_deflate.npz", "dense_deflate_cut.npz", "dense_inflates_short.npz",
        "dense_bomb.npz", "dense_truncated.npz", "dense_bzip2.npz", "dense_stored_sizes_differ.npz",
        "dense_streamed_bad_descriptor.npz", "dense_streamed_not_in_directory.npz"}) {
    SCOPED_TRACE(name);
    const std::string whole = ErrorOfNpzRead([&] { ReadMatrixFromNpzFile<float>(NpzRowFixture(name)); });
    // A read that succeeds gives "", and two such reads would agree, so the reference must be seen
    // to fail first.
    ASSERT_NE(whole, "");
    EXPECT_EQ(ErrorOfNpzRead([&] { ReadNpzMatrixRows(NpzRowFixture(name), [](int64_t) { return true; }); }),
              whole);
  }
}

}  // namespace
}  // namespace tarnella::matrixio
