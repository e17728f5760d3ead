// The sparse driver: element maps over stored values only, random sparse matrices, sparsification,
// saving, printing and the refusal of every other command.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "io/SparseMatrixIO.h"
#include "matrixvector/matrix_transformation_drivers.h"
#include "support/exception_chain.h"
#include "support/source_message.h"
#include "support/tiled_pass_settings.h"
#include "transformation_driver_test_helpers.h"

namespace tarnella {
namespace {

using testing::ExceptionChain;
using testing::MxfmLog;
using testing::Transformed;
using Sparse = RowMajorSparseMatrix<double>;

// A zero in the list becomes a stored entry here, not an absent one, and triplets that share a
// position are summed. The tests rely on the first to tell a stored 0 from a missing cell.
Sparse SparseOf(int rows, int cols, const std::vector<Eigen::Triplet<double, int>>& entries) {
  Sparse m(rows, cols);
  m.setFromTriplets(entries.begin(), entries.end());
  m.makeCompressed();
  return m;
}

// The stored entries as (row, column, value), in storage order.
std::vector<std::tuple<int, int, double>> Stored(const Sparse& m) {
  // Explicit zeros are listed too, and the iterator skips the free places of an uncompressed
  // matrix, so two lists can match although the storage layouts differ. The shape is not part of
  // the list and must be checked apart.
  std::vector<std::tuple<int, int, double>> out;
  for (int r = 0; r < m.outerSize(); ++r)
    for (Sparse::InnerIterator it(m, r); it; ++it)
      out.emplace_back(r, static_cast<int>(it.col()), it.value());
  return out;
}

using Entries = std::vector<std::tuple<int, int, double>>;

TEST(SparseTransformationDriver, ElementMapsChangeOnlyStoredValues) {
  // One negative and one positive entry on the diagonal, and a stored 0 off it at (0, 2). The
  // other three cells are absent, so a map that filled them in would add entries to the list.
  const Sparse m = SparseOf(2, 3, {{0, 0, -3}, {0, 2, 0}, {1, 1, 2}});
  struct Case {
    const char* spec;
    Entries want;
  };
  // GAMMA with gamma=0 turns the stored 0 into 1 but leaves absent cells absent. In LINEAR, giving
  // both diagonal flags changes every stored entry, as giving neither does: -3 becomes -6 and 2
  // becomes 4. SPARSIFY compares strictly, so epsilon=2 drops the entry 2 and keeps -3.
  for (const Case& c : {
           Case{"{GAMMA(gamma=2)}", {{0, 0, 9}, {0, 2, 0}, {1, 1, 4}}},
           Case{"{GAMMA(gamma=0)}", {{0, 0, 1}, {0, 2, 1}, {1, 1, 1}}},
           Case{"{MIDVALUES()}", {{0, 0, -3}, {0, 2, 0}, {1, 1, 2}}},
           Case{"{LINEAR(offset=5)}", {{0, 0, 2}, {0, 2, 5}, {1, 1, 7}}},
           Case{"{LINEAR(slope=2,diagonly,offdiagonly)}", {{0, 0, -6}, {0, 2, 0}, {1, 1, 4}}},
           Case{"{LINEAR(offset=1,diagonly)}", {{0, 0, -2}, {0, 2, 0}, {1, 1, 3}}},
           Case{"{LINEAR(offset=1,offdiagonly)}", {{0, 0, -3}, {0, 2, 1}, {1, 1, 2}}},
           Case{"{SPARSIFY()}", {{0, 0, -3}, {1, 1, 2}}},
           Case{"{KNN(kvalue=3)}", {{0, 0, -3}, {0, 2, 0}, {1, 1, 2}}},
           // Row 0 keeps its stored 0 (larger than -3), which the kernel then drops as a zero.
           Case{"{KNN(kvalue=1)}", {{1, 1, 2}}},
           Case{"{SWARPCLIP(swarpclip_normalization=NoNorm)}", {{0, 0, -3}, {0, 2, 0}, {1, 1, 2}}},
           Case{"{SPARSIFY(epsilon=2)}", {{0, 0, -3}}},
       }) {
    SCOPED_TRACE(c.spec);
    EXPECT_EQ(Stored(Transformed(c.spec, m)), c.want);
  }
  // SPARSIFY keeps NaN; float LINEAR computes in double and rounds once.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Only the count is compared, because NaN never equals itself. 0.5 is not above epsilon and
  // goes; NaN and -0.6 stay, which makes 2.
  EXPECT_EQ(Transformed("{SPARSIFY(epsilon=0.5)}", SparseOf(1, 3, {{0, 0, 0.5}, {0, 1, nan}, {0, 2, -0.6}}))
                .nonZeros(),
            2);
  // Storage with free places after each row (not compressed) is read as well.
  Sparse loose(2, 3);
  // Three places are set aside for each row, but row 0 fills one and row 1 two. Code that took the
  // values as one unbroken run would read the unused places.
  loose.reserve(Eigen::VectorXi::Constant(2, 3));
  loose.insert(0, 2) = 0.25;
  loose.insert(1, 0) = 4;
  loose.insert(1, 2) = -5;
  // Without this check the two comparisons below could pass on compressed storage and show nothing
  // about the loose layout.
  ASSERT_FALSE(loose.isCompressed());
  // 0.25 lies under 0.3, so row 0 ends up empty while row 1 keeps both entries, the negative one
  // by its magnitude.
  EXPECT_EQ(Stored(Transformed("{SPARSIFY(epsilon=0.3)}", loose)), (Entries{{1, 0, 4}, {1, 2, -5}}));
  EXPECT_EQ(Stored(Transformed("{LINEAR(offset=1)}", loose)), (Entries{{0, 2, 1.25}, {1, 0, 5}, {1, 2, -4}}));
  RowMajorSparseMatrix<float> f(1, 1);
  f.insert(0, 0) = 0.1f;
  EXPECT_EQ(Transformed("{LINEAR(slope=3,offset=0.1)}", f).coeff(0, 0),
            static_cast<float>(static_cast<double>(0.1f) * 3.0 + 0.1));
}

// Over a million stored entries SPARSIFY packs bands of rows on the library's threads; the entries kept
// are those a filter of the whole storage keeps (|x| > epsilon, or NaN), in order, at every thread limit
// and with huge pages on or off. Rows 700 to 1,299 keep nothing (but NaN); every 7th row stores nothing.
TEST(SparseTransformationDriver, SparsifyOnThreadsKeepsTheFilteredEntriesInOrder) {
  // 315 of the 2,203 rows are multiples of 7 and stay empty. The other 1,888 hold 600 entries
  // each, 1,132,800 in all, which clears the one million asserted below.
  const int rows = 2203;
  const int cols = 1200;
  std::mt19937 random(5);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<Eigen::Triplet<double, int>> entries;
  Entries want;
  for (int r = 0; r < rows; ++r) {
    if (r % 7 == 0) continue;
    // Odd rows start at column 1 and even rows at column 0, so column indices differ between
    // neighbouring rows and an entry packed into the wrong row shows.
    for (int c = r % 2; c < cols; c += 2) {
      double x = uniform(random);
      // Scaling brings these values to a magnitude of at most 0.25, which is epsilon itself, so
      // none passes the strict comparison.
      if (r >= 700 && r < 1300) x *= 0.25;
      // This comes after the scaling so that the otherwise empty band of rows still has a few
      // scattered entries to keep.
      if ((r * 31 + c) % 1009 == 0) x = std::numeric_limits<double>::quiet_NaN();
      entries.emplace_back(r, c, x);
      // The negated form matters: NaN <= 0.25 is false, so NaN is kept, whereas std::abs(x) > 0.25
      // would drop it.
      if (!(std::abs(x) <= 0.25)) want.emplace_back(r, c, x);
    }
  }
  const Sparse m = SparseOf(rows, cols, entries);
  ASSERT_GT(m.nonZeros(), 1000000);
  // The filtered storage, compared whole (NaN keeps its bits through the copies).
  std::vector<int> want_outer(rows + 1, 0);
  std::vector<int> want_inner;
  std::vector<double> want_values;
  for (const auto& [r, c, x] : want) {
    // Counts go one place to the right, so that the running sum below turns them into row starts.
    // If row 1 keeps k entries and row 0 none, the starts begin 0, 0, k.
    ++want_outer[r + 1];
    want_inner.push_back(c);
    want_values.push_back(x);
  }
  // Rows must be taken in ascending order, since each start adds the finished total of the row
  // before it.
  for (int r = 0; r < rows; ++r) want_outer[r + 1] += want_outer[r];
  testing::ForEachTiledPassSetting([&] {
    const Sparse sparse = Transformed("{SPARSIFY(epsilon=0.25)}", m);
    // The raw arrays are compared as unbroken runs below, which only holds for compressed storage.
    ASSERT_TRUE(sparse.isCompressed());
    // This has to stop the pass on a mismatch, because the memcmp calls take their lengths from
    // the expected arrays and could read past the end of a shorter result.
    ASSERT_EQ(sparse.nonZeros(), static_cast<Eigen::Index>(want.size()));
    EXPECT_EQ(std::memcmp(sparse.outerIndexPtr(), want_outer.data(), want_outer.size() * sizeof(int)), 0);
    EXPECT_EQ(std::memcmp(sparse.innerIndexPtr(), want_inner.data(), want_inner.size() * sizeof(int)), 0);
    // Bytes are compared rather than values, as == would fail on every NaN that was rightly kept.
    EXPECT_EQ(std::memcmp(sparse.valuePtr(), want_values.data(), want_values.size() * sizeof(double)), 0);
  });
}

TEST(SparseTransformationDriver, EmptyMatricesPassThroughAndPrintAnEmptyLine) {
  ::testing::internal::CaptureStdout();
  // Nested commands run from the innermost outwards: GAMMA, LINEAR, SPARSIFY, then PRINT. With no
  // rows, the output is the heading and the closing empty line.
  const Sparse m = Transformed("{PRINT(SPARSIFY(LINEAR(offset=1,GAMMA(gamma=2))))}", Sparse(0, 0));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Printing sparse 0 x 0 matrix \n\n");
  EXPECT_EQ(m.rows(), 0);
  ::testing::internal::CaptureStdout();
  Transformed("{PRINT()}", SparseOf(2, 3, {{0, 1, 2.5}, {1, 0, 1}}));
  // Absent cells print as 0, and each number is followed by a space, the last in a row included.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Printing sparse 2 x 3 matrix \n0 2.5 0 \n1 0 0 \n\n");
}

TEST(SparseTransformationDriver, RandomMatrices) {
  struct Case {
    const char* spec;
    Sparse in;
    int rows, cols, stored;
  };
  // Without sizes, RANDMAT takes the shape of its input, or 10 x 10 when that is empty. The entry
  // count is truncated: 9 cells at sparsity 0.5 give 4.5, so 4 are stored.
  for (const Case& c :
       {Case{"{RANDMAT()}", Sparse(0, 0), 10, 10, 100}, Case{"{RANDMAT()}", Sparse(4, 5), 4, 5, 20},
        Case{"{RANDMAT(rows=3,cols=3,sparsity=0.5)}", Sparse(0, 0), 3, 3, 4},
        Case{"{RANDMAT(rows=3,cols=3,sparsity=1)}", Sparse(0, 0), 3, 3, 0},
        // (30 * (1 - 0.9)) * 20 is 59.99... in double, truncated to 59.
        Case{"{RANDMAT(rows=20,cols=30,sparsity=0.9,lower_limit=5,upper_limit=10)}", Sparse(0, 0), 20, 30,
             59}}) {
    SCOPED_TRACE(c.spec);
    const Sparse m = Transformed(c.spec, c.in);
    EXPECT_EQ(m.rows(), c.rows);
    EXPECT_EQ(m.cols(), c.cols);
    const Entries stored = Stored(m);
    ASSERT_EQ(static_cast<int>(stored.size()), c.stored);
    // A set merges repeated positions, so its size equals the entry count only if every entry
    // landed in a cell of its own.
    std::set<std::pair<int, int>> positions;
    for (const auto& [r, col, v] : stored) {
      positions.emplace(r, col);
      // The same range is expected of every case, including the one that passes limits of 5 and
      // 10.
      EXPECT_GE(v, 0);
      EXPECT_LT(v, 1);
    }
    EXPECT_EQ(static_cast<int>(positions.size()), c.stored);
    EXPECT_EQ(Stored(Transformed(c.spec, c.in)), stored);  // the default engine is seeded 12345 each call
  }
  // A caller's engine carries its state from one call to the next, so the second matrix must
  // differ from the first, unlike the repeated calls above.
  std::mt19937 engine(1);
  const Entries first = Stored(Transformed("{RANDMAT(rows=4,cols=4,sparsity=0.5)}", Sparse(0, 0), &engine));
  EXPECT_NE(Stored(Transformed("{RANDMAT(rows=4,cols=4,sparsity=0.5)}", Sparse(0, 0), &engine)), first);
}

TEST(SparseTransformationDriver, SaveWritesACsvGrid) {
  const Sparse m = SparseOf(2, 3, {{0, 1, 2.5}, {1, 0, 1}});
  const std::string path = ::testing::TempDir() + "mxfm_sparse.csv";
  Transformed("{SAVE(filename='" + path + "')}", m);
  // The matrix has no stored zeros, so the entries read back can equal the originals exactly.
  EXPECT_EQ(Stored(matrixio::ReadSparseMatrixFromFile<double>(path.c_str())), Stored(m));
  std::remove(path.c_str());
  MxfmLog log;
  // An empty file name is accepted: the step is logged and nothing is thrown.
  Transformed("{SAVE()}", m);
  EXPECT_TRUE(log.Has("SAVE sparse transformation, filename=."));
  EXPECT_THROW(Transformed("{SAVE(filename='" + ::testing::TempDir() + "mxfm_sparse.npz')}", m),
               std::runtime_error);
}

TEST(SparseTransformationDriver, LogLines) {
  const Sparse m = SparseOf(2, 2, {{0, 0, 1}});
  struct Case {
    const char* spec;
    const char* line;
  };
  // The RANDMAT line shows sizes taken from the 2 x 2 input and 4 * 0.5 = 2 entries. In the last
  // case RANDMAT runs before GRAVITY, so GRAVITY works on the random matrix.
  for (const Case& c : {
           Case{"{MIDVALUES()}",
                "MIDVALUES sparse transformation, gamma=1,diagonly=false,offdiagonly=false."},
           Case{"{LINEAR()}",
                "LINEAR sparse transformation, slope=1,offset=0,diagonly=false,offdiagonly=false."},
           Case{"{RANDMAT(sparsity=0.5)}",
                "RANDMAT sparse transformation, rows=2,cols=2,sparsity=0.5,nnzs=2."},
           Case{"{SPARSIFY()}", "SPARSIFY transformation, epsilon=1e-30."},
           Case{"{KNN(kvalue=2)}", "KNN sparse transformation, kvalue=2."},
           Case{"{SWARPCLIP()}",
                "SWARPCLIP sparse transformation "
                "alpha=1,beta=0.5,swarpclip_normalization=6,clip_then_swarp=false,"
                "lower_limit=0,upper_limit=1,first_subtract_min=false."},
           Case{"{GRAVITY(gravity=20,RANDMAT(cols=1))}",
                "GRAVITY sparse transformation alpha=0.6666666666666667,beta=0.5,swarpclip_normalization=7,"
                "clip_then_swarp=false,lower_limit=0,upper_limit=1,first_subtract_min=false."},
       }) {
    SCOPED_TRACE(c.spec);
    // A new log for each case keeps a line left by an earlier spec from satisfying the check.
    MxfmLog log;
    Transformed(c.spec, m);
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
    EXPECT_TRUE(log.Has("End sparse matrix transform."));
  }
  MxfmLog log;
  // A null matrix is tolerated, and the log still gets its closing line. The cast is what selects
  // the sparse overload.
  TransformMatrixAccordingToSpecInPlace(MatrixTransformationSpec("{LINEAR()}"), static_cast<Sparse*>(nullptr),
                                        nullptr);
  EXPECT_EQ(log.Lines().back(), "END TRANSFORM");
}

TEST(SparseTransformationDriver, Errors) {
  // The shape is deliberately not square, since the diagonal-only GAMMA case below is refused for
  // that reason.
  const Sparse wide = SparseOf(2, 3, {{0, 0, 1}});
  const char* driver = "TransformMatrixAccordingToSpecInPlace";
  struct Case {
    const char* spec;
    const char* function;
    const char* text;
  };
  for (const Case& c : {
           Case{"{TRANSPOSE()}", driver,
                "Invalid sparse matrix transformation specification 'TRANSPOSE' detected, code = 30."},
           Case{"{SQ()}", driver,
                "Invalid sparse matrix transformation specification 'SQ' detected, code = 12."},
           Case{"{LOAD(filename='x.csv')}", driver,
                "Invalid sparse matrix transformation specification 'LOAD' detected, code = 56."},
       }) {
    SCOPED_TRACE(c.spec);
    Sparse m = wide;
    EXPECT_THROW_SOURCE_MESSAGE(Transformed(c.spec, m), std::runtime_error, c.function, c.text);
    // A step of the dense road ends its chain on where that road is.
    const std::vector<std::string> chain =
        ExceptionChain(testing::ThrownBy<std::runtime_error>([&] { Transformed(c.spec, m); }));
    // The outer message names the refused command and the inner one tells the user what to do
    // instead.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain.back(),
              "A sparse matrix takes only GAMMA, MIDVALUES, LINEAR, SWARPCLIP, GRAVITY, KNN, RANDMAT, SPARSIFY, "
              "SAVE and PRINT; the other steps (TRANSPOSE, COSSIM and the like) need the matrix dense: give it "
              "as a .npy file (numpy.save) or, from Python, as a NumPy array, which is transformed dense before "
              "its non-zero entries are kept.");
  }
  // Bad parameters of accepted commands raise std::invalid_argument, while refused commands raise
  // std::runtime_error. With both diagonal flags GAMMA reports the conflict, although this matrix
  // is not square either.
  for (const Case& c : {
           Case{"{GAMMA(gamma=1,diagonly)}", "ApplyGammaCorrectionInPlace",
                "Setting diagonal/off-diagonal only applicable to square matrix but given matrix of shape 2 "
                "x 3."},
           Case{"{GAMMA(diagonly,offdiagonly)}", "ApplyGammaCorrectionInPlace",
                "Can't have diagonal_only == off_diagonal_only == True"},
           Case{"{MIDVALUES(boost=150)}", "operator()", "Invalid midvalues boost value of 150."},
           Case{"{KNN(kvalue=1,resymmetrize=Max)}", "MatrixKNNInPlace",
                "KNN resymmetrization not yet implemented for sparse matrices. Attempted on matrix of size "
                "(rows,cols)=(2,3)."},
           // Mended: negative counts reached a distribution with an empty range.
           Case{"{RANDMAT(rows=-1)}", driver, "RANDMAT operator parameter rows = -1 must not be negative."},
       }) {
    SCOPED_TRACE(c.spec);
    Sparse m = wide;
    EXPECT_THROW_SOURCE_MESSAGE(Transformed(c.spec, m), std::invalid_argument, c.function, c.text);
  }
  // NoNorm by itself passes in the first test, where alpha keeps its default of 1; here alpha=2
  // makes the same normalization an error.
  Sparse nonorm = wide;
  EXPECT_THROW_SOURCE_MESSAGE(Transformed("{SWARPCLIP(swarpclip_normalization=NoNorm,alpha=2)}", nonorm),
                              std::runtime_error, "MatrixSwarpClipTransformInPlace",
                              "Invalid normalization parameter given.");
  Sparse m = wide;
  EXPECT_THROW_SOURCE_MESSAGE(
      TransformMatrixAccordingToSpecInPlace(MatrixTransformationSpec("{RANDMAT(sparsity=1.5)}"), &m, nullptr),
      std::runtime_error, driver, "Sparsity value 1.5 for sparse matrix must be in the range [0,1].");
  // The driver works on m directly here, so its state after the throw can be seen: sparsity is
  // checked before the matrix is touched.
  EXPECT_EQ(Stored(m), Stored(wide));
  // The commands before a refused one have already run.
  EXPECT_THROW(
      TransformMatrixAccordingToSpecInPlace(MatrixTransformationSpec("{SQ(LINEAR(offset=1))}"), &m, nullptr),
      std::runtime_error);
  // LINEAR made 1 into 2 before SQ was refused, and nothing is rolled back. A caller that catches
  // the error holds a partly transformed matrix.
  EXPECT_EQ(Stored(m), (Entries{{0, 0, 2}}));
}

}  // namespace
}  // namespace tarnella
