/*
 * Exercises building row-major sparse matrices from triplets or parallel arrays, writing them as
 * CSV, and reading them back by file name. The builders come first, because the file tests make
 * their input with them and compare results in the same way, as lists of stored entries in row and
 * column order. That view tells a stored zero from an absent entry, which the builders treat
 * differently. Refusals are checked by exception type, by the function named in the message and by
 * the full text, so rewording an error means changing it here too.
 */
#include "io/SparseMatrixIO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <fstream>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "io/io_test_util.h"
#include "support/source_message.h"

namespace tarnella::matrixio {
namespace {

using tarnella::testing::IsSourceMessage;
using testing::Entries;
using testing::StoredEntries;

// The prefix keeps these files apart from others in the shared temporary directory.
std::string SparseIoTempPath(const std::string& name) { return ::testing::TempDir() + "sparse_io_" + name; }

TEST(MapBinaryToSparseMatrixTriplet, SumsRepeatedPositionsAndSortsEachRow) {
  const RowMajorSparseMatrix<float> summed =
      MapBinaryToSparseMatrixTriplet<float>(2, 2, {{0, 1, 1.5f}, {0, 1, 2.5f}});
  EXPECT_EQ(StoredEntries(summed), (Entries<float>{{0, 1, 4.0f}}));

  // The input is out of order twice: row 2 comes before row 0, and within row 0 column 3 comes
  // before column 1.
  const RowMajorSparseMatrix<double> m =
      MapBinaryToSparseMatrixTriplet<double>(3, 4, {{2, 0, 1}, {0, 3, 2}, {0, 1, 3}});
  EXPECT_TRUE(m.isCompressed());
  EXPECT_EQ(StoredEntries(m), (Entries<double>{{0, 1, 3}, {0, 3, 2}, {2, 0, 1}}));
}

TEST(MapBinaryToSparseMatrixTriplet, StoresZerosAndKeepsTheGivenShape) {
  // A zero triplet and a pair that sums to zero both stay stored entries.
  const RowMajorSparseMatrix<int> m =
      MapBinaryToSparseMatrixTriplet<int>(3, 4, {{1, 1, 0}, {2, 3, 5}, {2, 3, -5}});
  EXPECT_EQ(StoredEntries(m), (Entries<int>{{1, 1, 0}, {2, 3, 0}}));
  // With no triplets to infer a size from, the shape can come only from the arguments.
  const RowMajorSparseMatrix<int> empty = MapBinaryToSparseMatrixTriplet<int>(3, 4, {});
  EXPECT_EQ(empty.rows(), 3);
  EXPECT_EQ(empty.cols(), 4);
  EXPECT_EQ(empty.nonZeros(), 0);
  EXPECT_EQ(MapBinaryToSparseMatrixTriplet<int>(0, 0, {}).size(), 0);
}

// The array form differs from the triplet form here: it leaves out zeros, negative zero included,
// so a filter must not also lose NaN.
TEST(MapBinaryToSparseMatrix, DropsZerosAndKeepsNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const RowMajorSparseMatrix<float> m =
      MapBinaryToSparseMatrix<float>(2, 3, {0, 0, 1, 1}, {0, 1, 2, 0}, {0.0f, -0.0f, nan, 2.0f});
  // The count has to be checked as well, since coeff() returns 0 both for a stored zero and for a
  // position that is not stored.
  ASSERT_EQ(m.nonZeros(), 2);
  EXPECT_EQ(m.coeff(1, 0), 2.0f);
  EXPECT_TRUE(std::isnan(m.coeff(1, 2)));
}

TEST(MapBinaryToSparseMatrixMemoryEfficient, GivesWhatTheTripletListGives) {
  // Row 0 in decreasing column order, a repeated position (1,1) summed, and no reserved room.
  const std::vector<int> rows{0, 0, 0, 1, 1, 1};
  const std::vector<int> cols{3, 2, 0, 1, 1, 0};
  const std::vector<double> values{1, 2, 3, 4, 0.5, 0};
  // Row 0 needs three entries, so 0 and 1 reserve too little and 5 exceeds even the four columns.
  // The number is a hint for reserving room and must not change the result.
  for (int entries_per_row : {0, 1, 5}) {
    SCOPED_TRACE(entries_per_row);
    const RowMajorSparseMatrix<double> m =
        MapBinaryToSparseMatrixMemoryEfficient(2, 4, rows, cols, values, entries_per_row);
    // Compressed means that the rows lie back to back, so room reserved but not used, as with 5
    // per row, must be gone.
    EXPECT_TRUE(m.isCompressed());
    // Position (1,1) holds 4 + 0.5 = 4.5, and the zero given at (1,0) is not stored.
    EXPECT_EQ(StoredEntries(m), (Entries<double>{{0, 0, 3}, {0, 2, 2}, {0, 3, 1}, {1, 1, 4.5}}));
    EXPECT_EQ(StoredEntries(m), StoredEntries(MapBinaryToSparseMatrix(2, 4, rows, cols, values)));
  }
}

TEST(MapBinaryToSparseMatrix, RefusesArraysOfDifferentLengths) {
  const std::vector<int> three{0, 0, 0};
  const std::vector<float> two{1, 2};
  const char* text = "Triplets to construct the sparse matrix are of different sizes.";
  // Unequal lengths give a runtime_error, while bad shapes and indices give an invalid_argument in
  // the next test. Each builder reports its own name.
  EXPECT_THROW_SOURCE_MESSAGE(MapBinaryToSparseMatrix(1, 1, three, three, two), std::runtime_error,
                              "MapBinaryToSparseMatrix", text);
  EXPECT_THROW_SOURCE_MESSAGE(MapBinaryToSparseMatrixMemoryEfficient(1, 1, three, three, two, 1),
                              std::runtime_error, "MapBinaryToSparseMatrixMemoryEfficient", text);
}

TEST(MapBinaryToSparseMatrix, RefusesSizesAndIndicesOutsideTheShape) {
  struct Case {
    const char* function;
    // Holding the call as a function delays it until the loop runs it inside the expectation; the
    // calls also differ in their arguments.
    std::function<void()> call;
    std::string text;
  };
  // Paired up, these give (0,1), which fits a 2 x 2 matrix, and (2,1), whose row is one too far.
  // The reported entry number 1 therefore counts from 0.
  const std::vector<int> r{0, 2}, c{1, 1};
  const std::vector<int> v{1, 1};
  // The 2 x -3 case also has entries that cannot fit, yet expects the size text, so the size is
  // checked before the entries. The last case uses 3 x 3, where both entries fit, leaving the
  // negative room per row as the only fault.
  for (const Case& k : std::vector<Case>{
           {"MapBinaryToSparseMatrixTriplet", [] { MapBinaryToSparseMatrixTriplet<int>(-1, 2, {}); },
            "Sparse matrix size (rows,cols)=(-1,2) must not be negative."},
           {"MapBinaryToSparseMatrixTriplet",
            [] {
              MapBinaryToSparseMatrixTriplet<int>(2, 2, {{0, 0, 1}, {1, -1, 1}});
            },
            "Entry 1 at (row,col)=(1,-1) lies outside the sparse matrix of size (rows,cols)=(2,2)."},
           {"MapBinaryToSparseMatrix", [&] { MapBinaryToSparseMatrix(2, 2, r, c, v); },
            "Entry 1 at (row,col)=(2,1) lies outside the sparse matrix of size (rows,cols)=(2,2)."},
           {"MapBinaryToSparseMatrixMemoryEfficient",
            [&] { MapBinaryToSparseMatrixMemoryEfficient(2, 2, r, c, v, 1); },
            "Entry 1 at (row,col)=(2,1) lies outside the sparse matrix of size (rows,cols)=(2,2)."},
           {"MapBinaryToSparseMatrixMemoryEfficient",
            [&] { MapBinaryToSparseMatrixMemoryEfficient(2, -3, r, c, v, 1); },
            "Sparse matrix size (rows,cols)=(2,-3) must not be negative."},
           {"MapBinaryToSparseMatrixMemoryEfficient",
            [&] { MapBinaryToSparseMatrixMemoryEfficient(3, 3, r, c, v, -1); },
            "Entries per row -1 must not be negative."},
       }) {
    SCOPED_TRACE(k.text);
    EXPECT_THROW_SOURCE_MESSAGE(k.call(), std::invalid_argument, k.function, k.text);
  }
}

TEST(WriteSparseMatrixToFile, WritesCsvByEitherCaseOfTheExtension) {
  const RowMajorSparseMatrix<float> m =
      MapBinaryToSparseMatrixTriplet<float>(2, 2, {{0, 1, 0.5f}, {1, 0, 0.0f}});
  const std::string path = SparseIoTempPath("upper.CSV");
  WriteSparseMatrixToFile(path, m, {});
  std::ifstream in(path);
  // Each row has one comma for its two columns. Position (1,0) is a stored zero but is written as
  // an empty field, just like an absent entry, so it does not come back when the file is read.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), ",0.500000000\n,\n");
  const RowMajorSparseMatrix<float> back = ReadSparseMatrixFromFile<float>(path.c_str());
  EXPECT_EQ(StoredEntries(back), (Entries<float>{{0, 1, 0.5f}}));
}

TEST(WriteSparseMatrixToFile, RefusesEveryOtherExtension) {
  const RowMajorSparseMatrix<double> m(1, 1);
  EXPECT_THROW_SOURCE_MESSAGE(WriteSparseMatrixToFile(std::string("m.npz"), m, {}), std::runtime_error,
                              "WriteSparseMatrixToFile",
                              "Current version can not write sparse matrices to anything but .csv files, but "
                              "given file name 'm.npz'.");
}

TEST(ReadSparseMatrixFromFile, ChoosesTheReaderByExtension) {
  const std::string npz = std::string(TARNELLA_TEST_DATA_DIR) + "/io/sparse/scipy_csr_f8.npz";
  EXPECT_EQ(StoredEntries(ReadSparseMatrixFromFile<double>(npz.c_str())),
            (Entries<double>{{0, 1, 1.5}, {0, 3, -2}, {2, 0, 4}, {2, 2, 0.25}}));
  struct Case {
    const char* name;
    std::string text;
  };
  // The dot is part of the extension, so a bare "csv" is refused. Case is not ignored altogether:
  // "upper.CSV" is read in the test above, but the mixed "m.Csv" is refused.
  for (const Case& c :
       {Case{"", "Sparse matrix files must be either a .npz or .csv file type but was given ''."},
        Case{"m.txt", "Sparse matrix files must be either a .npz or .csv file type but was given 'm.txt'."},
        Case{"m.Csv", "Sparse matrix files must be either a .npz or .csv file type but was given 'm.Csv'."},
        Case{"csv", "Sparse matrix files must be either a .npz or .csv file type but was given 'csv'."}}) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW_SOURCE_MESSAGE(ReadSparseMatrixFromFile<float>(c.name), std::invalid_argument,
                                "ReadSparseMatrixFromFile", c.text);
  }
  EXPECT_THROW_SOURCE_MESSAGE(ReadSparseMatrixFromFile<int>(nullptr), std::invalid_argument,
                              "ReadSparseMatrixFromFile", "Must specify a file to read from.");
}

TEST(ReadSparseMatrixFromFile, PassesAReaderErrorOnOrWrapsItWhenGivenOneNamePerFormat) {
  // With a single name the npz reader's error arrives as it was thrown, carrying that reader's
  // function name.
  EXPECT_THROW_SOURCE_MESSAGE(
      ReadSparseMatrixFromFile<float>("/no/such.npz"), std::runtime_error, "ReadSparseMatrixFromScipyNPZFile",
      "Error reading sparse matrix from npz file '/no/such.npz': No such file or directory.");
  try {
    // The form with two names takes the CSV name first and the npz name second. It wraps the
    // reader's error in one of its own, so both levels are checked.
    ReadSparseMatrixFromFile<float>("/no/such.csv", nullptr);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(
        IsSourceMessage(e.what(), "ReadSparseMatrixFromFile", "Problems opening file '/no/such.csv'."));
    try {
      // This returns normally when nothing is nested, so the failure on the next line is what
      // catches a lost inner error.
      std::rethrow_if_nested(e);
      ADD_FAILURE() << "nothing nested";
    } catch (const std::runtime_error& inner) {
      EXPECT_TRUE(
          IsSourceMessage(inner.what(), "ReadSparseMatrixFromCSVFile",
                          "Error reading matrix from csv file '/no/such.csv': No such file or directory."));
    }
  }
  // Exactly one name must be given: none and both are refused alike, and a null name appears as
  // empty text in the message.
  EXPECT_THROW_SOURCE_MESSAGE(
      ReadSparseMatrixFromFile<float>(nullptr, nullptr), std::invalid_argument, "ReadSparseMatrixFromFile",
      "Must specify one and only one type of matrix to produce with arguments given: () and ().");
  EXPECT_THROW_SOURCE_MESSAGE(
      ReadSparseMatrixFromFile<float>("a.csv", "b.npz"), std::invalid_argument, "ReadSparseMatrixFromFile",
      "Must specify one and only one type of matrix to produce with arguments given: (a.csv) and (b.npz).");
  // The name given is read by its own reader, whatever its extension.
  const std::string npz = std::string(TARNELLA_TEST_DATA_DIR) + "/io/sparse/scipy_coo_f8.npz";
  // The archive stores (2,0) twice, as 4 and 0.5, so 4.5 also shows that repeats are summed on
  // this path.
  EXPECT_EQ(ReadSparseMatrixFromFile<double>(nullptr, npz.c_str()).coeff(2, 0), 4.5);
}

}  // namespace
}  // namespace tarnella::matrixio
