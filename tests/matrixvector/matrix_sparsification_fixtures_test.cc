// The sparsification, swarp-and-clip and diffusion kernels against references made by
// tests/data/matrixvector/make_knn_fixtures.py with scikit-learn and NumPy.
#include <gtest/gtest.h>

#include <string>

#include "io/DenseNumpyFileIOSupport.h"
#include "matrixvector/matrix_inplace_transformations.h"
#include "matrixvector/matrix_test_helpers.h"

namespace tarnella::matrixinplacetransformations {
namespace {

using ::tarnella::testing::Near;
using ::tarnella::testing::SameBits;

// Loads in double whatever element type a test runs in; the typed tests cast afterwards, so float
// and double start from the same stored numbers.
RowMajorMatrix<double> Fixture(const std::string& name) {
  return matrixio::ReadMatrixFromNumpyFile<double>(std::string(TARNELLA_TEST_DATA_DIR) + "/matrixvector/" +
                                                   name);
}

// Carries no state; it lets gtest run each TYPED_TEST once per type. The typed suites are named
// Fixtures/0 and Fixtures/1, so the plain TESTs under Fixtures do not clash with them.
template <typename T>
class Fixtures : public ::testing::Test {};
using FloatingTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(Fixtures, FloatingTypes);

// The fixture's similarities have no tie at any k-th boundary, in double or in float, so the k
// largest of each row are exactly kneighbors_graph's neighbours (the point itself among them).
TYPED_TEST(Fixtures, KNNGivesTheNeighbourGraphsOfScikitLearn) {
  using T = TypeParam;
  const RowMajorMatrix<T> similarity = Fixture("knn_similarity.npy").cast<T>();
  const RowMajorMatrix<double> ks = Fixture("knn_k.npy");
  const RowMajorMatrix<double> patterns = Fixture("knn_patterns.npy");
  const Eigen::Index n = similarity.rows();
  // The patterns are stacked in blocks of n rows, three forms for each k. Block (b, f) starts at
  // row (3b + f) * n, so b = 1 with f = 2 starts at row 5n.
  ASSERT_EQ(patterns.rows(), 3 * n * ks.cols());
  for (Eigen::Index b = 0; b < ks.cols(); ++b) {
    const int k = static_cast<int>(ks(0, b));
    // The order here must match the order of the blocks in the pattern file, since f picks both.
    const ReSymmetrizationForm forms[3] = {RESYMMETRIZE_NONE, RESYMMETRIZE_MAX, RESYMMETRIZE_MIN};
    for (int f = 0; f < 3; ++f) {
      SCOPED_TRACE(::testing::Message() << "k = " << k << ", form " << forms[f]);
      const RowMajorMatrix<T> pattern = patterns.middleRows((3 * b + f) * n, n).cast<T>();
      const RowMajorMatrix<T> want = similarity.cwiseProduct(pattern);
      RowMajorMatrix<T> dense = similarity;
      MatrixKNNInPlace(dense, k, forms[f]);
      EXPECT_TRUE(SameBits(dense, want));
      // The sparse overload is compared for the unsymmetrized form alone.
      if (forms[f] != RESYMMETRIZE_NONE) continue;
      RowMajorSparseMatrix<T> sparse = similarity.sparseView();
      // sparseView() leaves out exact zeros. Full storage makes the sparse kernel choose among the
      // same n candidates per row as the dense one.
      ASSERT_EQ(sparse.nonZeros(), n * n);
      MatrixKNNInPlace(sparse, k, RESYMMETRIZE_NONE);
      // Entries that lose must leave the storage rather than stay as stored zeros, which leaves k
      // per row.
      EXPECT_EQ(sparse.nonZeros(), n * k);
      EXPECT_TRUE(SameBits(RowMajorMatrix<T>(sparse), want));
    }
  }
}

TEST(Fixtures, PNNMatchesTheBruteForceWalk) {
  const RowMajorMatrix<double> input = Fixture("pnn_input.npy");
  const RowMajorMatrix<double> ps = Fixture("pnn_p.npy");
  const RowMajorMatrix<double> expected = Fixture("pnn_expected.npy");
  for (Eigen::Index b = 0; b < ps.cols(); ++b) {
    SCOPED_TRACE(ps(0, b));
    RowMajorMatrix<double> m = input;
    MatrixPNNInPlace(m, ps(0, b), RESYMMETRIZE_NONE);
    // Block b of the expected rows belongs to the b-th p.
    EXPECT_TRUE(SameBits(m, RowMajorMatrix<double>(expected.middleRows(b * input.rows(), input.rows()))));
  }
}

TEST(Fixtures, SwarpClipMatchesNumPy) {
  const RowMajorMatrix<double> input = Fixture("swarp_input.npy");
  const RowMajorMatrix<double> cases = Fixture("swarp_cases.npy");
  const RowMajorMatrix<double> expected = Fixture("swarp_expected.npy");
  for (Eigen::Index c = 0; c < cases.rows(); ++c) {
    SCOPED_TRACE(c);
    RowMajorMatrix<double> m = input;
    // Columns 0 to 6 of a case follow the parameter order. Column 4 holds the form as a number, so
    // renumbering the enum would silently select other forms for the stored cases.
    MatrixSwarpClipTransformInPlace<double>(m, cases(c, 0), cases(c, 1), cases(c, 2), cases(c, 3),
                                            static_cast<SwarpMatrixNormalizationForm>(cases(c, 4)),
                                            cases(c, 5) != 0, cases(c, 6) != 0);
    // A tolerance replaces SameBits here because the two sides compute the powers and quotients
    // with different code.
    EXPECT_TRUE(Near(m, RowMajorMatrix<double>(expected.middleRows(c * input.rows(), input.rows())), 1e-12));
  }
}

TYPED_TEST(Fixtures, DiffusionKernelMatchesNumPyInverse) {
  using T = TypeParam;
  const RowMajorMatrix<double> input = Fixture("diffusion_input.npy");
  const RowMajorMatrix<double> decays = Fixture("diffusion_decay.npy");
  const RowMajorMatrix<double> expected = Fixture("diffusion_expected.npy");
  const Eigen::Index n = input.rows();
  for (Eigen::Index b = 0; b < decays.cols(); ++b) {
    SCOPED_TRACE(decays(0, b));
    RowMajorMatrix<T> m = input.cast<T>();
    ApplyDiffusionKernelInPlace(m, decays(0, b));
    const RowMajorMatrix<double> want = expected.middleRows(b * n, n);
    // Entrywise against the largest entry: the small off-diagonal entries carry the inverse's
    // rounding of the whole matrix.
    const double scale = want.cwiseAbs().maxCoeff();
    // The float run is also measured against the double reference, hence its wider bound: with a
    // largest entry of 2 it may be off by 2e-5, the double run by 2e-12.
    const double tolerance = sizeof(T) == sizeof(float) ? 1e-5 : 1e-12;
    EXPECT_LE((m.template cast<double>() - want).cwiseAbs().maxCoeff(), tolerance * scale);
  }
}

}  // namespace
}  // namespace tarnella::matrixinplacetransformations
