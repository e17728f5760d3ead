#include "matrixvector/matrix_symmetrization_transformations.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <Eigen/Cholesky>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "matrixvector/chained_range_tasks.h"
#include "matrixvector/matrix_test_helpers.h"
#include "sets/set_test_helpers.h"
#include "support/forked_child.h"
#include "support/source_message.h"
#include "support/tiled_pass_settings.h"
#include "support/vector_levels.h"
#include "utils/RowTiles.h"

namespace tarnella::matrixinplacetransformations {
namespace {

using ::tarnella::testing::ErrorCase;
using ::tarnella::testing::ExpectChainStartsWith;
using ::tarnella::testing::ExpectErrors;
using ::tarnella::testing::kInf;
using ::tarnella::testing::kNaN;
using ::tarnella::testing::MatrixOf;
using ::tarnella::testing::Near;
using ::tarnella::testing::SameBits;
using ::tarnella::testing::ThrownBy;
using ::tarnella::testing::Tolerance;

template <typename T>
class DistanceKernels : public ::testing::Test {};
using FloatingTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(DistanceKernels, FloatingTypes);

// ---- Squared distances and Gram matrices ----

TYPED_TEST(DistanceKernels, SquaredDistancesAndGramMatricesOfSmallMatrices) {
  using T = TypeParam;
  using M = RowMajorMatrix<T>;
  using Kernel = M (*)(const M&);
  struct Case {
    const char* label;
    Kernel kernel;
    M X;
    M want;
  };
  const M zero_by_three(0, 3);
  const M three_by_zero(3, 0);
  for (const Case& c : {
           Case{"squared distances of rows", SquaredDistanceMatrixOfRows<T>, MatrixOf<T>({{0, 0}, {3, 4}}),
                MatrixOf<T>({{0, 25}, {25, 0}})},
           Case{"squared distances of columns (0, 3) and (0, 4)", SquaredDistanceMatrixOfCols<T>,
                MatrixOf<T>({{0, 0}, {3, 4}}), MatrixOf<T>({{0, 1}, {1, 0}})},
           Case{"Gram of rows, lower triangle", GramMatrixOfRows<T>, MatrixOf<T>({{1, 2}, {3, 4}}),
                MatrixOf<T>({{5, 0}, {11, 25}})},
           Case{"Gram of columns, lower triangle", GramMatrixOfCols<T>, MatrixOf<T>({{1, 2}, {3, 4}}),
                MatrixOf<T>({{10, 0}, {14, 20}})},
           Case{"inner products of rows, in full", InnerProductMatrixOfRows<T>, MatrixOf<T>({{1, 2}, {3, 4}}),
                MatrixOf<T>({{5, 11}, {11, 25}})},
           Case{"inner products of columns, in full", InnerProductMatrixOfCols<T>,
                MatrixOf<T>({{1, 0}, {1, 1}}), MatrixOf<T>({{2, 1}, {1, 1}})},
           Case{"one item: squared distance 0", SquaredDistanceMatrixOfRows<T>, MatrixOf<T>({{3, 4}}),
                MatrixOf<T>({{0}})},
           Case{"one item: Gram |x|^2", GramMatrixOfRows<T>, MatrixOf<T>({{3, 4}}), MatrixOf<T>({{25}})},
           Case{"no rows, by rows", SquaredDistanceMatrixOfRows<T>, zero_by_three, M(0, 0)},
           Case{"no rows, Gram by rows", GramMatrixOfRows<T>, zero_by_three, M(0, 0)},
           Case{"0 x 3 by columns", SquaredDistanceMatrixOfCols<T>, zero_by_three, M::Zero(3, 3)},
           Case{"0 x 3 Gram by columns", GramMatrixOfCols<T>, zero_by_three, M::Zero(3, 3)},
           Case{"3 x 0 by rows", SquaredDistanceMatrixOfRows<T>, three_by_zero, M::Zero(3, 3)},
           Case{"3 x 0 Gram by rows", GramMatrixOfRows<T>, three_by_zero, M::Zero(3, 3)},
       }) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(SameBits(c.kernel(c.X), c.want));
  }
}

TYPED_TEST(DistanceKernels, ANaNItemSpoilsItsDistancesButNotItsDiagonal) {
  using T = TypeParam;
  const RowMajorMatrix<T> D = SquaredDistanceMatrixOfRows(MatrixOf<T>({{0, 0}, {kNaN, 1}, {3, 4}}));
  EXPECT_TRUE(SameBits(D, MatrixOf<T>({{0, kNaN, 25}, {kNaN, 0, kNaN}, {25, kNaN, 0}})));
}

// Items without coordinates (n x 0 by rows, 0 x n by columns) are all at distance 0 and have inner
// products 0, so the squared distances, the Gram matrices and the Euclidean distances are the n x n
// zeros and the exponential kernel (no normalisation) maps every distance to 1, at every n: the
// library's symmetric rank update divided by its empty depth from 48 items on. Each case runs in a
// child, so that a crash is one failed case.
TYPED_TEST(DistanceKernels, ItemsWithoutCoordinatesGiveTheirPairwiseMatrixAtEveryCount) {
  using T = TypeParam;
  using M = RowMajorMatrix<T>;
  struct Case {
    const char* label;
    bool by_rows;
    std::function<M(const M&)> kernel;
    T want;
  };
  const Case cases[] = {
      {"squared distances of rows", true, SquaredDistanceMatrixOfRows<T>, T(0)},
      {"squared distances of columns", false, SquaredDistanceMatrixOfCols<T>, T(0)},
      {"Gram of rows", true, GramMatrixOfRows<T>, T(0)},
      {"Gram of columns", false, GramMatrixOfCols<T>, T(0)},
      {"Euclidean distances of rows", true,
       [](const M& X) { return DenseMatrixEuclideanDistanceMatrixRowVarVImplementation(X, 1.0, 0.5); }, T(0)},
      {"Euclidean distances of columns", false,
       [](const M& X) { return DenseMatrixEuclideanDistanceMatrixColVarVImplementation(X, 2.0, 1.0); }, T(0)},
      {"exponential kernel of rows", true,
       [](const M& X) {
         return DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation(X, NO_NORMALIZATION,
                                                                                    false, 1.0, 0.5);
       },
       T(1)},
      {"exponential kernel of columns, exponent 1", false,
       [](const M& X) {
         return DenseMatrixExponentialKernelSimilaritiesMatrixColVarVImplementation(X, NO_NORMALIZATION,
                                                                                    false, 1.0, 1.0);
       },
       T(1)},
  };
  for (const Case& c : cases) {
    for (const Eigen::Index n : {0, 1, 47, 48, 200}) {
      SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(n) + " items");
      const ::tarnella::testing::ChildOutcome outcome = ::tarnella::testing::RunInForkedChild([&] {
        const M X = c.by_rows ? M(n, 0) : M(0, n);
        const M want = M::Constant(n, n, c.want);
        return SameBits(c.kernel(X), want) ? 0 : 1;
      });
      EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome;
    }
  }
}

// ---- Element maps ----

TYPED_TEST(DistanceKernels, ElementMapsAtTheirEdges) {
  using T = TypeParam;
  using M = RowMajorMatrix<T>;
  struct Case {
    const char* label;
    std::function<void(T*, const T*, std::size_t)> worker;
    M in;
    M want;
  };
  const T e1 = static_cast<T>(std::exp(static_cast<T>(-1)));
  for (const Case& c : {
           Case{"sqrt, scale 0.5",
                [](T*b, const T*e, std::size_t k) { SqrtScaleRangeWorker<T>(0.5, b, e, k); },
                MatrixOf<T>({{16, 0, -0.0, -1e-7, kInf, kNaN}}), MatrixOf<T>({{2, 0, 0, 0, kInf, kNaN}})},
           Case{"pow, exponent 0, scale 3",
                [](T*b, const T*e, std::size_t k) { PowScaleRangeWorker<T>(0, 3, b, e, k); },
                MatrixOf<T>({{5, 1e-30, 0, -0.0, -2, kNaN}}), MatrixOf<T>({{3, 3, 0, 0, 0, 3}})},
           Case{"pow, exponent 2, scale 0.5",
                [](T*b, const T*e, std::size_t k) { PowScaleRangeWorker<T>(2, 0.5, b, e, k); },
                MatrixOf<T>({{4, -4, kNaN}}), MatrixOf<T>({{8, 0, kNaN}})},
           Case{"exp sqrt, scale 0.5",
                [](T*b, const T*e, std::size_t k) { ExpSqrtScaleRangeWorker<T>(0.5, b, e, k); },
                MatrixOf<T>({{4, 0, -0.0, -3, kInf, kNaN}}), MatrixOf<T>({{e1, 1, 1, 1, 0, kNaN}})},
           Case{"exp pow, exponent 1, scale 0.25",
                [](T*b, const T*e, std::size_t k) { ExpPowScaleRangeWorker<T>(1, 0.25, b, e, k); },
                MatrixOf<T>({{4, 0, -1, kInf}}), MatrixOf<T>({{e1, 1, 1, 0}})},
       }) {
    SCOPED_TRACE(c.label);
    // Blocks of 1, 2 and the whole range: the cut must not change a value.
    for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{100}}) {
      M m = c.in;
      c.worker(m.data(), m.data() + m.size(), block);
      EXPECT_TRUE(SameBits(m, c.want)) << "block " << block;
    }
    // An empty range is left alone.
    M m = c.in;
    c.worker(m.data(), m.data(), 1);
    EXPECT_TRUE(SameBits(m, c.in));
  }
}

// The maps over ranges long enough for the library's threads (300007 entries: ragged against the
// tiles and every vector width, with special values at both ends of every tile) give the bits of the
// formula applied entry by entry, at every thread limit and with huge pages on or off.
TYPED_TEST(DistanceKernels, ElementMapsOnThreadsGiveEachEntrysFormula) {
  using T = TypeParam;
  std::vector<T> in(300007);
  std::mt19937 random(66);
  std::uniform_real_distribution<double> uniform(-0.5, 30.0);
  for (T& x : in) x = static_cast<T>(uniform(random));
  for (std::size_t k = 0; k < in.size(); k += kElementTile) {
    in[k] = T(0);
    if (k > 0) in[k - 1] = static_cast<T>(kNaN);
  }
  in.back() = static_cast<T>(kInf);
  struct Case {
    const char* label;
    std::function<void(T*, const T*, std::size_t)> worker;
    std::function<T(T)> formula;
  };
  const double e = static_cast<double>(T(0.7));
  const double s = static_cast<double>(T(0.5));
  const T minus = T(-0.25);
  for (const Case& c : {
           Case{"sqrt", [](T*b, const T*f, std::size_t k) { SqrtScaleRangeWorker<T>(T(0.5), b, f, k); },
                [s](T x) { return 0 >= x ? T(0) : static_cast<T>(std::sqrt(static_cast<double>(x)) * s); }},
           Case{"sqrt, scale 1",
                [](T*b, const T*f, std::size_t k) { SqrtScaleRangeWorker<T>(T(1), b, f, k); },
                [](T x) { return 0 >= x ? T(0) : static_cast<T>(std::sqrt(static_cast<double>(x))); }},
           Case{"pow", [](T*b, const T*f, std::size_t k) { PowScaleRangeWorker<T>(T(0.7), T(0.5), b, f, k); },
                [e, s](T x) {
                  return 0 >= x ? T(0) : static_cast<T>(std::pow(static_cast<double>(x), e) * s);
                }},
           Case{"exp pow",
                [](T*b, const T*f, std::size_t k) { ExpPowScaleRangeWorker<T>(T(0.7), T(0.25), b, f, k); },
                [minus](T x) { return 0 >= x ? T(1) : T(std::exp(std::pow(x, T(0.7)) * minus)); }},
       }) {
    SCOPED_TRACE(c.label);
    std::vector<T> want(in.size());
    std::transform(in.begin(), in.end(), want.begin(), c.formula);
    ::tarnella::testing::ForEachTiledPassSetting([&] {
      std::vector<T> got = in;
      c.worker(got.data(), got.data() + got.size(), kElementTile);
      EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(T)), 0);
    });
  }
  // The packed exponential of the default kernel: the same bits as the whole range mapped as one
  // block on the calling thread.
  std::vector<T> want = in;
  LibraryThreadLimit = 1;
  ExpSqrtScaleRangeWorker<T>(T(0.25), want.data(), want.data() + want.size(), want.size());
  ::tarnella::testing::ForEachTiledPassSetting([&] {
    std::vector<T> got = in;
    ExpSqrtScaleRangeWorker<T>(T(0.25), got.data(), got.data() + got.size(), kElementTile);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(T)), 0);
  });
  LibraryThreadLimit = 0;
}

// The Student-t kernel shifts and powers its squared distances in one pass on the library's threads:
// the bits of the shift rounded to T, then the power, as two passes give them.
TYPED_TEST(DistanceKernels, StudentTOnThreadsIsTheShiftThenThePower) {
  using T = TypeParam;
  RowMajorMatrix<T> X(601, 5);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = static_cast<T>(uniform(random));
  for (const double nu : {1.5, 3.0}) {
    SCOPED_TRACE("nu " + std::to_string(nu));
    LibraryThreadLimit = 1;
    const RowMajorMatrix<T> D = DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation<T>(X);
    const T a = static_cast<T>(nu > 2 ? 1.0 / (nu - 2.0) : 1.0 / nu);
    const double q = static_cast<double>(static_cast<T>(-(5.0 + nu) / 2.0));
    RowMajorMatrix<T> want(D.rows(), D.cols());
    for (Eigen::Index k = 0; k < D.size(); ++k) {
      const T y = D.data()[k] * a + T(1);
      want.data()[k] = 0 >= y ? T(0) : static_cast<T>(std::pow(static_cast<double>(y), q));
    }
    ::tarnella::testing::ForEachTiledPassSetting([&] {
      EXPECT_TRUE(SameBits(DenseMatrixStudentTKernelSimilaritiesMatrixRowVarVImplementation<T>(X, nu), want));
    });
  }
  LibraryThreadLimit = 0;
}

// In a forked child that may run only one thread besides its own, the maps' worker threads cannot
// start: the tiles they would have taken must still be mapped (by the threads that did start, the
// caller among them), never left silently unmapped. Needs root to drop to an unprivileged user whose
// thread count the kernel limits; skipped where that cannot be arranged.
TEST(ElementMaps, TilesAreAllMappedWhenWorkerThreadsCannotStart) {
  const ::tarnella::testing::ChildOutcome outcome = ::tarnella::testing::RunInForkedChild([] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 77;
    const rlimit limit{2, 2};
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) return 77;
    // One thread can start, and it cannot start another.
    bool inner_failed = false;
    try {
      std::thread probe([&inner_failed] {
        try {
          std::thread inner([] {});
          inner.join();
        } catch (const std::system_error&) {
          inner_failed = true;
        }
      });
      probe.join();
    } catch (const std::system_error&) {
      return 77;
    }
    if (!inner_failed) return 77;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the kernel reap the probe
    // Enough elements for the library's threads (at a limit of 8, more than the child may start).
    LibraryThreadLimit = 8;
    std::vector<double> v(std::size_t{1} << 19, 4.0);
    try {
      SqrtScaleRangeWorker<double>(1.0, v.data(), v.data() + v.size(), kElementTile);
    } catch (...) {
      return 1;
    }
    if (std::count(v.begin(), v.end(), 2.0) != static_cast<std::ptrdiff_t>(v.size())) return 2;
    RowMajorMatrix<float> D = RowMajorMatrix<float>::Constant(1024, 1024, 4.0f);
    try {
      ApplyExponentialKernelToSquaredDistancesInPlace(D, NO_NORMALIZATION, 1.0, 0.5);
    } catch (...) {
      return 3;
    }
    // exp(-sqrt(4)) everywhere, by the packed exponential (within two units of the C library's).
    if ((D.array() != D(0, 0)).any() || !(std::fabs(D(0, 0) - std::exp(-2.0f)) <= 1e-6f)) return 4;
    return 0;
  });
  if (outcome.exited && outcome.status == 77) GTEST_SKIP() << "cannot limit the child's threads here";
  EXPECT_TRUE(outcome.exited) << outcome;
  EXPECT_EQ(outcome.status, 0) << outcome;
}

TEST(ElementMaps, FloatExpSqrtAgreesWithTheCLibraryWithinTwoUlps) {
  // Squared distances over the whole range of the exponential's argument, the special values among
  // them at every lane position of a group of four.
  std::vector<float> x;
  for (int k = 0; k < 4000; ++k) x.push_back(static_cast<float>(k) * static_cast<float>(k) * 0.0007f);
  for (float special : {0.0f, -0.0f, -5.0f, static_cast<float>(kInf), static_cast<float>(kNaN), 1e-30f,
                        8000.0f, 7569.0f, 7744.0f, 1e30f}) {
    for (int lane = 0; lane < 4; ++lane) x.insert(x.begin() + 4 * (lane + 1) + lane, special);
    // And at every lane of a group of sixteen, the widest version's.
    for (int lane = 0; lane < 16; ++lane) x.insert(x.begin() + 1000 + 16 * lane + lane, special);
  }
  for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
    const testing::VectorLevelCap cap(level);
    for (float scale : {1.0f, 0.3f, 25.0f}) {
      SCOPED_TRACE(::testing::Message()
                   << "scale " << scale << " at vector level " << static_cast<int>(level));
      std::vector<float> got = x;
      ExpSqrtScaleRangeWorker(scale, got.data(), got.data() + got.size(), got.size() / 4 + 1);
      for (std::size_t k = 0; k < x.size(); ++k) {
        const float want = 0 >= x[k] ? 1.0f : std::exp(std::sqrt(x[k]) * -scale);
        if (std::isnan(want)) {
          EXPECT_TRUE(std::isnan(got[k])) << x[k];
        } else if (want == 0 || want == 1 || want < std::numeric_limits<float>::min()) {
          EXPECT_EQ(got[k], want) << x[k];  // exact where the C library's is taken, or the result is exact
        } else {
          EXPECT_NEAR(got[k], want, 2 * (std::nextafter(want, 2.0f) - want)) << x[k];
        }
      }
    }
  }
}

TEST(ElementMaps, FloatSqrtAtScaleOneGivesTheRootInDoubleRoundedToFloatAtEveryVectorLevel) {
  // The scalar map's formula is the reference, NaN bits included: bit patterns spread over the whole
  // float range (both signs, every exponent, subnormals, infinities and NaN of several payloads), a
  // run of consecutive patterns near 2 where the roots' roundings are dense, and the special values at
  // every lane of a group of sixteen.
  std::vector<std::uint32_t> patterns;
  for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 65521) {
    patterns.push_back(static_cast<std::uint32_t>(bits));
  }
  for (std::uint32_t bits = 0x3fffff00u; bits < 0x40010000u; ++bits) patterns.push_back(bits);
  for (const std::uint32_t special :
       {0x00000000u, 0x80000000u, 0x00000001u, 0x007fffffu, 0x7f7fffffu, 0x7f800000u, 0xff800000u,
        0x7fc00000u, 0xffc00000u, 0x7fa00001u, 0xffb00123u, 0x7fc0beefu}) {
    for (int lane = 0; lane < 16; ++lane) patterns.insert(patterns.begin() + 17 * lane, special);
  }
  std::vector<float> x(patterns.size());
  std::memcpy(x.data(), patterns.data(), x.size() * sizeof(float));
  std::vector<float> want(x.size());
  std::transform(x.begin(), x.end(), want.begin(), [](float v) {
    return 0 >= v ? 0.0f : static_cast<float>(std::sqrt(static_cast<double>(v)) * 1.0);
  });
  for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
    SCOPED_TRACE(::testing::Message() << "vector level " << static_cast<int>(level));
    const testing::VectorLevelCap cap(level);
    // Blocks whose cuts fall inside groups, and a ragged tail.
    std::vector<float> got = x;
    SqrtScaleRangeWorker(1.0f, got.data(), got.data() + got.size(), got.size() / 3 + 1);
    std::size_t differing = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
      if (std::memcmp(&got[k], &want[k], sizeof(float)) != 0 && ++differing <= 5) {
        ADD_FAILURE() << "pattern 0x" << std::hex << patterns[k] << ": got " << got[k] << ", want "
                      << want[k];
      }
    }
    EXPECT_EQ(differing, 0u);
  }
}

TEST(ElementMaps, FloatExpSqrtGivesTheSameBitsAtEveryVectorLevel) {
  // Each element's lanes take the same operations in every version, so the baseline's bits are the
  // reference: ranges of every length up to 70 (wide groups, groups of four and the padded rest), with
  // the special values every seven elements, which the shifts move over the lanes of a group of sixteen.
  std::vector<float> x;
  for (int k = 0; k < 70; ++k) x.push_back(static_cast<float>(k) * static_cast<float>(k) * 1.37f);
  const float specials[] = {0.0f,
                            -0.0f,
                            -5.0f,
                            static_cast<float>(kInf),
                            static_cast<float>(kNaN),
                            std::numeric_limits<float>::denorm_min(),
                            1e-30f,
                            7569.0f,
                            8000.0f,
                            1e30f};
  for (int k = 0; k < 70; k += 7) x[k] = specials[k / 7];
  for (float scale : {1.0f, 0.3f, 25.0f}) {
    for (std::size_t length = 0; length <= x.size(); ++length) {
      for (std::size_t shift = 0; shift < 16; shift += 5) {
        std::vector<float> source(x.begin() + static_cast<std::ptrdiff_t>(std::min(shift, x.size() - length)),
                                  x.end());
        source.resize(length);
        std::vector<float> want = source;
        {
          const testing::VectorLevelCap cap(vector_dispatch::Level::kBaseline);
          ExpSqrtScaleRangeWorker(scale, want.data(), want.data() + want.size(), want.size() + 1);
        }
        for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
          SCOPED_TRACE(::testing::Message() << "scale " << scale << ", length " << length << ", shift "
                                            << shift << " at vector level " << static_cast<int>(level));
          const testing::VectorLevelCap cap(level);
          std::vector<float> got = source;
          ExpSqrtScaleRangeWorker(scale, got.data(), got.data() + got.size(), got.size() + 1);
          std::size_t differing = 0;
          for (std::size_t k = 0; k < length; ++k) {
            differing += !(std::isnan(got[k]) && std::isnan(want[k])) &&
                         std::memcmp(&got[k], &want[k], sizeof(float)) != 0;
          }
          EXPECT_EQ(differing, 0u);
        }
      }
    }
  }
}

// The float exp(-sqrt x) map element by element in scalar float operations, in the packed routine's
// order: x = n ln 2 + r with n rounded to the nearest integer (ties to even), ln 2 in two parts, the
// degree-7 Taylor polynomial of exp(r) by Horner's rule, times 2^n; the C library's expf where the
// exponential's argument lies outside [-87, 88] or is NaN, and 1 where 0 >= x. Every step rounds once
// in float (no fused multiply-add), so it gives the packed routine's bits whatever form its vector code
// takes.
float ModelExpSqrt(float x, float scale) {
  const float minus_scale = -scale;
  if (0 >= x) return 1.0f;
  const float argument = std::sqrt(x) * minus_scale;
  if (!(argument >= -87.0f && argument <= 88.0f)) return std::exp(std::sqrt(x) * minus_scale);
  const float n = std::nearbyint(argument * 1.44269504088896341f);
  float r = argument - n * 0.693359375f;
  r = r - n * -2.12194440e-4f;
  float p = 1.0f / 5040;
  for (const float c : {1.0f / 720, 1.0f / 120, 1.0f / 24, 1.0f / 6, 0.5f, 1.0f, 1.0f}) p = p * r + c;
  return p * std::ldexp(1.0f, static_cast<int>(n));
}

TEST(ElementMaps, FloatExpSqrtFollowsTheScalarModelOfThePackedRoutineAtEveryVectorLevel) {
  // Squared distances over the whole range of the exponential's argument and past both ends of the
  // packed range (7569 = 87^2 and 7744 = 88^2 at scale 1, with their neighbours), zeros of both signs,
  // negatives, subnormals, infinities and NaN, at every lane position of a group of sixteen, and
  // lengths that leave tails of every size shorter than a vector.
  std::vector<float> x;
  for (int k = 0; k < 3000; ++k) x.push_back(static_cast<float>(k) * static_cast<float>(k) * 0.00137f);
  // Finely across both ends of the packed range at scale 1, where the packed routine and the C
  // library's may differ in the last bits: exponential's arguments -86.5 .. -88.5.
  for (int k = 0; k <= 400; ++k) {
    const float root = 86.5f + 0.005f * static_cast<float>(k);
    x.push_back(root * root);
  }
  for (const float border : {7569.0f, 7744.0f, 84100.0f, 86044.44f}) {
    x.push_back(std::nextafter(border, 0.0f));
    x.push_back(border);
    x.push_back(std::nextafter(border, 1e30f));
  }
  const float specials[] = {0.0f,
                            -0.0f,
                            -5.0f,
                            -static_cast<float>(kInf),
                            static_cast<float>(kInf),
                            static_cast<float>(kNaN),
                            std::numeric_limits<float>::denorm_min(),
                            1e-40f,
                            std::numeric_limits<float>::min(),
                            1e-30f,
                            1e30f,
                            std::numeric_limits<float>::max()};
  for (const float special : specials) {
    for (int lane = 0; lane < 16; ++lane) x.insert(x.begin() + 17 * lane, special);
  }
  for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
    const testing::VectorLevelCap cap(level);
    for (const float scale : {1.0f, 0.3f, 25.0f}) {
      for (const std::size_t length : {x.size(), x.size() - 1, x.size() - 3, x.size() - 7, x.size() - 15}) {
        SCOPED_TRACE(::testing::Message() << "scale " << scale << ", length " << length << " at vector level "
                                          << static_cast<int>(level));
        std::vector<float> got(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(length));
        ExpSqrtScaleRangeWorker(scale, got.data(), got.data() + got.size(), got.size() + 1);
        std::size_t differing = 0;
        for (std::size_t k = 0; k < length; ++k) {
          const float want = ModelExpSqrt(x[k], scale);
          const bool same =
              (std::isnan(got[k]) && std::isnan(want)) || std::memcmp(&got[k], &want, sizeof(float)) == 0;
          if (!same && differing++ < 5) ADD_FAILURE() << "x = " << x[k] << ": " << got[k] << " != " << want;
        }
        EXPECT_EQ(differing, 0u);
      }
    }
  }
}

TEST(ElementMaps, FloatExpSqrtGivesTheSameBitsWhereverTheRangeIsCut) {
  // Every element takes the packed routine (or, by its value alone, the C library's), so no cut of
  // the range changes a bit: the whole range in one block is the reference.
  std::vector<float> x;
  for (int k = 0; k < 203; ++k) x.push_back(static_cast<float>(k) * 0.0677f);
  for (float scale : {1.0f, 0.3f}) {
    std::vector<float> whole = x;
    ExpSqrtScaleRangeWorker(scale, whole.data(), whole.data() + whole.size(), whole.size());
    for (std::size_t block :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{51}}) {
      SCOPED_TRACE(::testing::Message() << "scale " << scale << ", block " << block);
      std::vector<float> got = x;
      ExpSqrtScaleRangeWorker(scale, got.data(), got.data() + got.size(), block);
      std::size_t differing = 0;
      for (std::size_t k = 0; k < x.size(); ++k) differing += got[k] != whole[k];
      EXPECT_EQ(differing, 0u);
    }
  }
}

TEST(ElementMaps, FloatExponentialKernelIsExactlySymmetric) {
  // Kernel matrices of n x 5 data for n = 2 .. 9: n^2 elements in four blocks of n^2 / 4 + 1 leave
  // groups of fewer than four at the ends of blocks wherever the squared distances lie.
  std::mt19937 rng(35);
  std::normal_distribution<float> value(0.0f, 1.0f);
  for (Eigen::Index n = 2; n <= 9; ++n) {
    SCOPED_TRACE(n);
    RowMajorMatrix<float> X(n, 5);
    for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = value(rng);
    const RowMajorMatrix<float> K = DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation(
        X, NO_NORMALIZATION, false, 1.0, 0.5);
    for (Eigen::Index i = 0; i < n; ++i) {
      for (Eigen::Index j = 0; j < i; ++j) EXPECT_EQ(K(i, j), K(j, i)) << i << ", " << j;
    }
  }
}

TEST(ElementMaps, FloatSqrtAndPowRoundOnceFromDouble) {
  // sqrt(2) * 3 in double rounds to 4.2426405f; in float the product of the rounded root is 4.2426410f.
  RowMajorMatrix<float> m = MatrixOf<float>({{2}});
  SqrtScaleRangeWorker<float>(3.0f, m.data(), m.data() + 1, 1);
  EXPECT_EQ(m(0, 0), static_cast<float>(std::sqrt(2.0) * 3.0));
  RowMajorMatrix<float> p = MatrixOf<float>({{3}});
  PowScaleRangeWorker<float>(0.1f, 7.0f, p.data(), p.data() + 1, 1);
  EXPECT_EQ(p(0, 0), static_cast<float>(std::pow(3.0, static_cast<double>(0.1f)) * 7.0));
}

// ---- Exponential kernel over squared distances ----

TYPED_TEST(DistanceKernels, ExponentialKernelWorkedValues) {
  using T = TypeParam;
  struct Case {
    const char* label;
    MatrixScalarNormalizationForm form;
    double width, exponent;
    double off_diagonal;
  };
  for (const Case& c : {
           Case{"no normalisation, sqrt, width 2: exp(-2.5)", NO_NORMALIZATION, 2, 0.5, 0.0820849986238988},
           Case{"no normalisation, exponent 1: exp(-25)", NO_NORMALIZATION, 1, 1, 1.3887943864964021e-11},
           Case{"maximum, exponent 1: exp(-1)", NORMALIZE_BY_MAXIMUM, 1, 1, 0.36787944117144233},
           // N = sqrt(25^2 + 25^2) = 35.355339..., exp(-25 / N) = exp(-1 / sqrt 2).
           Case{"pNorm, exponent 1", NORMALIZE_BY_PNORM, 1, 1, 0.49306869139523984},
           Case{"sum, sqrt: N = 10, exp(-5 / 10)", NORMALIZE_BY_SUM, 1, 0.5, 0.6065306597126334},
       }) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> D = MatrixOf<T>({{0, 25}, {25, 0}});
    ApplyExponentialKernelToSquaredDistancesInPlace(D, c.form, c.width, c.exponent);
    EXPECT_EQ(D(0, 0), T(1));
    EXPECT_EQ(D(1, 1), T(1));
    EXPECT_NEAR(D(0, 1), c.off_diagonal, 4 * Tolerance<T>() * c.off_diagonal);
    EXPECT_EQ(D(1, 0), D(0, 1));
  }
  // A slightly negative squared distance is a distance of 0: exactly 1.
  RowMajorMatrix<T> D = MatrixOf<T>({{0, -1e-6}, {-1e-6, 0}});
  ApplyExponentialKernelToSquaredDistancesInPlace(D, NO_NORMALIZATION, 1, 1);
  EXPECT_TRUE(SameBits(D, MatrixOf<T>({{1, 1}, {1, 1}})));
  RowMajorMatrix<T> empty(0, 0);
  ApplyExponentialKernelToSquaredDistancesInPlace(empty, NO_NORMALIZATION, 1, 0.5);
  EXPECT_EQ(empty.size(), 0);
}

TYPED_TEST(DistanceKernels, ExponentialKernelRefusesAZeroNormaliser) {
  using T = TypeParam;
  struct Case {
    const char* label;
    RowMajorMatrix<T> D;
    MatrixScalarNormalizationForm form;
    std::string text;
  };
  const RowMajorMatrix<T> squared = MatrixOf<T>({{0, 25}, {25, 0}});
  for (const Case& c : {
           Case{"minimum", squared, NORMALIZE_BY_MINIMUM,
                "Unable to normalize matrix by minimum coefficient = 0 which is too small."},
           Case{"product", squared, NORMALIZE_BY_PRODUCT,
                "Unable to normalize matrix by product coefficient = 0 which is too small."},
           Case{"trace", squared, NORMALIZE_BY_TRACE,
                "Unable to normalize matrix by trace coefficient = 0 which is too small."},
           Case{"1 x 1, maximum", MatrixOf<T>({{0}}), NORMALIZE_BY_MAXIMUM,
                "Unable to normalize matrix by maximum coefficient = 0 which is too small."},
           Case{"1 x 1, pNorm", MatrixOf<T>({{0}}), NORMALIZE_BY_PNORM,
                "Unable to normalize matrix by pNorm coefficient = 0 which is too small."},
           Case{"variance", squared, NORMALIZE_BY_VARIANCE, "Unknown normalization form."},
       }) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> D = c.D;
    EXPECT_THROW_SOURCE_MESSAGE(ApplyExponentialKernelToSquaredDistancesInPlace(D, c.form, 1, 1),
                                std::invalid_argument, "ComputeGlobalNormalizer", c.text);
  }
}

// ---- Euclidean distances ----

TYPED_TEST(DistanceKernels, EuclideanDistanceWorkedValues) {
  using T = TypeParam;
  const RowMajorMatrix<T> X = MatrixOf<T>({{0, 0}, {3, 4}});
  struct Case {
    const char* label;
    bool rows;
    double width, exponent;
    RowMajorMatrix<T> want;
  };
  for (const Case& c : {
           Case{"rows, sqrt", true, 1, 0.5, MatrixOf<T>({{0, 5}, {5, 0}})},
           Case{"columns, sqrt", false, 1, 0.5, MatrixOf<T>({{0, 1}, {1, 0}})},
           Case{"rows, squared as they are", true, 1, 1, MatrixOf<T>({{0, 25}, {25, 0}})},
           Case{"rows, exponent 1, width 2", true, 2, 1, MatrixOf<T>({{0, 12.5}, {12.5, 0}})},
           Case{"rows, exponent 2", true, 1, 2, MatrixOf<T>({{0, 625}, {625, 0}})},
           Case{"rows, exponent 0, width 4", true, 4, 0, MatrixOf<T>({{0, 0.25}, {0.25, 0}})},
           Case{"rows, sqrt, width 0.5", true, 0.5, 0.5, MatrixOf<T>({{0, 10}, {10, 0}})},
       }) {
    SCOPED_TRACE(c.label);
    const RowMajorMatrix<T> D =
        c.rows ? DenseMatrixEuclideanDistanceMatrixRowVarVImplementation(X, c.width, c.exponent)
               : DenseMatrixEuclideanDistanceMatrixColVarVImplementation(X, c.width, c.exponent);
    EXPECT_TRUE(SameBits(D, c.want));
  }
  EXPECT_TRUE(
      SameBits(DenseMatrixEuclideanDistanceMatrixRowVarVImplementation(MatrixOf<T>({{1, 2}}), 1.0, 0.5),
               MatrixOf<T>({{0}})));
  EXPECT_EQ(DenseMatrixEuclideanDistanceMatrixColVarVImplementation(RowMajorMatrix<T>(4, 0), 1.0, 0.5).size(),
            0);
}

TYPED_TEST(DistanceKernels, KernelWidthErrors) {
  using T = TypeParam;
  using M = RowMajorMatrix<T>;
  const M X = MatrixOf<T>({{0, 0}, {3, 4}, {1, 7}});
  const char* kRowE = "DenseMatrixEuclideanDistanceMatrixRowVarVImplementation";
  const char* kColE = "DenseMatrixEuclideanDistanceMatrixColVarVImplementation";
  const char* kRowK = "DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation";
  const char* kColK = "DenseMatrixExponentialKernelSimilaritiesMatrixColVarVImplementation";
  const char* kRowM = "DenseMatrixMahalanobisDistanceMatrixRowVarVImplementation";
  const char* kColM = "DenseMatrixMahalanobisDistanceMatrixColVarVImplementation";
  const char* kPNorm = "DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular";
  std::vector<ErrorCase<T>> cases = {
      {"Euclidean rows, width 0", X,
       [](const M& x) { DenseMatrixEuclideanDistanceMatrixRowVarVImplementation(x, 0.0, 0.5); }, kRowE,
       "Parameter kernel width = 0 is too small."},
      {"Euclidean columns, width -1", X,
       [](const M& x) { DenseMatrixEuclideanDistanceMatrixColVarVImplementation(x, -1.0, 0.5); }, kColE,
       "Parameter kernel width = -1 is too small."},
      {"Euclidean rows, NaN width", X,
       [](const M& x) { DenseMatrixEuclideanDistanceMatrixRowVarVImplementation(x, kNaN, 0.5); }, kRowE,
       "Parameter kernel width = nan is too small."},
      {"kernel rows, width 0", X,
       [](const M& x) {
         DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation(x, NO_NORMALIZATION, false, 0.0,
                                                                             0.5);
       },
       kRowK, "Parameter kernel width = 0 is too small."},
      {"kernel columns, width -2, checked before the Mahalanobis distances", M(1, 1),
       [](const M& x) {
         DenseMatrixExponentialKernelSimilaritiesMatrixColVarVImplementation(x, NO_NORMALIZATION, true, -2.0,
                                                                             0.5);
       },
       kColK, "Parameter kernel width = -2 is too small."},
      {"kernel columns, NaN width", X,
       [](const M& x) {
         DenseMatrixExponentialKernelSimilaritiesMatrixColVarVImplementation(x, NORMALIZE_BY_MAXIMUM, false,
                                                                             kNaN, 0.5);
       },
       kColK, "Parameter kernel width = nan is too small."},
      // Width 0 would turn every positive distance into +inf.
      {"Mahalanobis rows, width 0", X,
       [](const M& x) { DenseMatrixMahalanobisDistanceMatrixRowVarVImplementation(x, 0.0, 0.5); }, kRowM,
       "Parameter kernel width = 0 is too small."},
      {"Mahalanobis columns, NaN width", X,
       [](const M& x) { DenseMatrixMahalanobisDistanceMatrixColVarVImplementation(x, kNaN, 1.0); }, kColM,
       "Parameter kernel width = nan is too small."},
      {"p-norm, width 0", X,
       [](const M& x) { DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(x, 0.0, 2.0); },
       kPNorm, "must have positive kernel width but got 0."},
      {"p-norm, width -1", X,
       [](const M& x) { DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(x, -1.0, 2.0); },
       kPNorm, "must have positive kernel width but got -1."},
      {"p-norm, NaN width", X,
       [](const M& x) { DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(x, kNaN, 2.0); },
       kPNorm, "must have positive kernel width but got nan."},
  };
  if (sizeof(T) == sizeof(float)) {
    cases.push_back(
        {"float refuses 1e-39", X,
         [](const M& x) { DenseMatrixEuclideanDistanceMatrixRowVarVImplementation(x, 1e-39, 0.5); }, kRowE,
         "Parameter kernel width = 1e-39 is too small."});
  } else {
    EXPECT_NO_THROW(DenseMatrixEuclideanDistanceMatrixRowVarVImplementation(X, 1e-39, 0.5));
  }
  ExpectErrors(cases);
  // The smallest normal value itself passes.
  EXPECT_NO_THROW(DenseMatrixEuclideanDistanceMatrixRowVarVImplementation(
      X, static_cast<double>(std::numeric_limits<T>::min()), 0.5));
}

// ---- Squared Mahalanobis distances ----

TYPED_TEST(DistanceKernels, SquaredMahalanobisWorkedValues) {
  using T = TypeParam;
  // Rows (0) and (2): mean 1, C = 2, Q = 0.5, G = [[0, 0], [0, 2]], D = [[0, 2], [2, 0]].
  const RowMajorMatrix<T> two =
      DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation(MatrixOf<T>({{0}, {2}}));
  EXPECT_TRUE(Near(two, MatrixOf<T>({{0, 2}, {2, 0}}), 4 * Tolerance<T>()));
  EXPECT_EQ(two(0, 0), T(0));
  EXPECT_EQ(two(1, 1), T(0));
  // Rows (0, 0), (2, 0), (0, 2): C = [[4/3, -2/3], [-2/3, 4/3]], Q = [[1, 0.5], [0.5, 1]],
  // G = [[0, 0, 0], [0, 4, 2], [0, 2, 4]]: every pair at squared distance 4.
  const RowMajorMatrix<T> X = MatrixOf<T>({{0, 0}, {2, 0}, {0, 2}});
  const RowMajorMatrix<T> want = MatrixOf<T>({{0, 4, 4}, {4, 0, 4}, {4, 4, 0}});
  const RowMajorMatrix<T> by_rows = DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation(X);
  const RowMajorMatrix<T> by_cols =
      DenseMatrixSquareMahalanobisDistanceMatrixColVarVImplementation(RowMajorMatrix<T>(X.transpose()));
  for (const RowMajorMatrix<T>* D : {&by_rows, &by_cols}) {
    EXPECT_TRUE(Near(*D, want, 8 * Tolerance<T>()));
    for (int i = 0; i < 3; ++i) EXPECT_EQ((*D)(i, i), T(0));
  }
  // Variables without values: empty covariance, zero distances.
  EXPECT_TRUE(
      SameBits(DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation(RowMajorMatrix<T>(3, 0)),
               RowMajorMatrix<T>(RowMajorMatrix<T>::Zero(3, 3))));
  EXPECT_TRUE(
      SameBits(DenseMatrixSquareMahalanobisDistanceMatrixColVarVImplementation(RowMajorMatrix<T>(0, 2)),
               RowMajorMatrix<T>(RowMajorMatrix<T>::Zero(2, 2))));
  // The distances with exponent 0.5 and width 2: half of sqrt(4).
  EXPECT_TRUE(Near(DenseMatrixMahalanobisDistanceMatrixRowVarVImplementation(X, 2.0, 0.5),
                   MatrixOf<T>({{0, 1, 1}, {1, 0, 1}, {1, 1, 0}}), 8 * Tolerance<T>()));
}

TYPED_TEST(DistanceKernels, SquaredMahalanobisErrors) {
  using T = TypeParam;
  using M = RowMajorMatrix<T>;
  const char* kRow = "DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation";
  const char* kCol = "DenseMatrixSquareMahalanobisDistanceMatrixColVarVImplementation";
  const auto rows = [](const M& x) { DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation(x); };
  const auto cols = [](const M& x) { DenseMatrixSquareMahalanobisDistanceMatrixColVarVImplementation(x); };
  ExpectErrors<T>({
      {"1 x 5 by rows", M::Ones(1, 5), rows, kRow,
       "Invalid parameters, 1x5 matrix must have at least two rows."},
      {"0 x 3 by rows", M(0, 3), rows, kRow, "Invalid parameters, 0x3 matrix must have at least two rows."},
      {"5 x 1 by columns", M::Ones(5, 1), cols, kCol,
       "Invalid parameters, 5x1 matrix must have at least two cols."},
      // Fewer items than variables plus one.
      {"2 x 2 by rows", MatrixOf<T>({{1, 2}, {3, 5}}), rows, kRow,
       "Covariance matrix of 2x2 matrix is not positive definite."},
      {"a constant column", MatrixOf<T>({{1, 3}, {2, 3}, {4, 3}, {7, 3}}), rows, kRow,
       "Covariance matrix of 4x2 matrix is not positive definite."},
      {"a constant row, by columns", MatrixOf<T>({{1, 2, 4, 7}, {3, 3, 3, 3}}), cols, kCol,
       "Covariance matrix of 2x4 matrix is not positive definite."},
      {"3 x 3 by columns", M::Identity(3, 3), cols, kCol,
       "Covariance matrix of 3x3 matrix is not positive definite."},
  });
}

// ---- Student-t kernel ----

TYPED_TEST(DistanceKernels, StudentTKernelWorkedValues) {
  using T = TypeParam;
  // Every pair of these three rows is at squared Mahalanobis distance 4, and p = 2.
  const RowMajorMatrix<T> X = MatrixOf<T>({{0, 0}, {2, 0}, {0, 2}});
  struct Case {
    const char* label;
    double nu;
    double off_diagonal;
  };
  for (const Case& c : {
           Case{"nu = 4: (1 + 4/2)^-3", 4, 1.0 / 27},
           Case{"nu = 6: (1 + 4/4)^-4", 6, 1.0 / 16},
           // 1 <= nu <= 2 takes a = 1 / nu: nu = 2 gives (1 + 4/2)^-2.
           Case{"nu = 2: (1 + 4/2)^-2", 2, 1.0 / 9},
           Case{"nu = 1: (1 + 4)^-1.5", 1, std::pow(5.0, -1.5)},
           Case{"nu = 1.5: (1 + 4/1.5)^-1.75", 1.5, std::pow(1 + 4 / 1.5, -1.75)},
       }) {
    SCOPED_TRACE(c.label);
    const RowMajorMatrix<T> K = DenseMatrixStudentTKernelSimilaritiesMatrixRowVarVImplementation(X, c.nu);
    const RowMajorMatrix<T> K_cols = DenseMatrixStudentTKernelSimilaritiesMatrixColVarVImplementation(
        RowMajorMatrix<T>(X.transpose()), c.nu);
    for (const RowMajorMatrix<T>* k : {&K, &K_cols}) {
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
          EXPECT_NEAR((*k)(i, j), i == j ? 1.0 : c.off_diagonal, 32 * Tolerance<T>()) << i << ", " << j;
        }
      }
    }
  }
}

TYPED_TEST(DistanceKernels, StudentTKernelErrors) {
  using T = TypeParam;
  using M = RowMajorMatrix<T>;
  const M X = MatrixOf<T>({{0, 0}, {2, 0}, {0, 2}});
  const char* kRow = "DenseMatrixStudentTKernelSimilaritiesMatrixRowVarVImplementation";
  const char* kCol = "DenseMatrixStudentTKernelSimilaritiesMatrixColVarVImplementation";
  ExpectErrors<T>({
      {"nu 0.5, rows", X,
       [](const M& x) { DenseMatrixStudentTKernelSimilaritiesMatrixRowVarVImplementation(x, 0.5); }, kRow,
       "Invalid nu parameter = 0.5 for Student's t-Distribution."},
      {"nu NaN, columns", X,
       [](const M& x) { DenseMatrixStudentTKernelSimilaritiesMatrixColVarVImplementation(x, kNaN); }, kCol,
       "Invalid nu parameter = nan for Student's t-Distribution."},
      {"one row", MatrixOf<T>({{1, 2}}),
       [](const M& x) { DenseMatrixStudentTKernelSimilaritiesMatrixRowVarVImplementation(x, 4); },
       "DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation",
       "Invalid parameters, 1x2 matrix must have at least two rows."},
      {"singular covariance, default nu", MatrixOf<T>({{1, 2}, {3, 5}}),
       [](const M& x) { DenseMatrixStudentTKernelSimilaritiesMatrixRowVarVImplementation(x, 2); },
       "DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation",
       "Covariance matrix of 2x2 matrix is not positive definite."},
  });
}

// ---- Exponential kernel entry points ----

TYPED_TEST(DistanceKernels, ExponentialKernelEntryPoints) {
  using T = TypeParam;
  const RowMajorMatrix<T> X = MatrixOf<T>({{0, 0}, {3, 4}});
  // Distances 5 between the rows: exp(-5) off the diagonal, 1 on it.
  const RowMajorMatrix<T> K = DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation(
      X, NO_NORMALIZATION, false, 1.0, 0.5);
  EXPECT_TRUE(Near(K, MatrixOf<T>({{1, std::exp(-5.0)}, {std::exp(-5.0), 1}}), 4 * Tolerance<T>()));
  // Columns (0, 3) and (0, 4) are at distance 1.
  const RowMajorMatrix<T> Kc = DenseMatrixExponentialKernelSimilaritiesMatrixColVarVImplementation(
      X, NO_NORMALIZATION, false, 1.0, 0.5);
  EXPECT_TRUE(Near(Kc, MatrixOf<T>({{1, std::exp(-1.0)}, {std::exp(-1.0), 1}}), 4 * Tolerance<T>()));
  // One item without the Mahalanobis distances: [1].
  EXPECT_TRUE(SameBits(DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation(
                           MatrixOf<T>({{3, 4}}), NO_NORMALIZATION, false, 1.0, 0.5),
                       MatrixOf<T>({{1}})));
  // Over the squared Mahalanobis distances 4 of the three-row example, exponent 1: exp(-4).
  const RowMajorMatrix<T> Km = DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation(
      MatrixOf<T>({{0, 0}, {2, 0}, {0, 2}}), NO_NORMALIZATION, true, 1.0, 1.0);
  EXPECT_NEAR(Km(2, 1), std::exp(-4.0), 16 * Tolerance<T>());
  EXPECT_NEAR(Km(0, 0), 1.0, 16 * Tolerance<T>());
  // The minimum form meets the zero diagonal.
  EXPECT_THROW_SOURCE_MESSAGE(DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation(
                                  X, NORMALIZE_BY_MINIMUM, false, 1.0, 0.5),
                              std::invalid_argument, "ComputeGlobalNormalizer",
                              "Unable to normalize matrix by minimum coefficient = 0 which is too small.");
  EXPECT_THROW_SOURCE_MESSAGE(DenseMatrixExponentialKernelSimilaritiesMatrixColVarVImplementation(
                                  RowMajorMatrix<T>(X.topRows(1)), NO_NORMALIZATION, true, 1.0, 0.5),
                              std::invalid_argument,
                              "DenseMatrixSquareMahalanobisDistanceMatrixColVarVImplementation",
                              "Covariance matrix of 1x2 matrix is not positive definite.");
}

// ---- p-norm distances ----

TYPED_TEST(DistanceKernels, PNormDistanceWorkedValues) {
  using T = TypeParam;
  const RowMajorMatrix<T> X = MatrixOf<T>({{1, 5}, {3, 2}});  // row 1 minus row 0: (2, -3)
  struct Case {
    const char* label;
    double p, width;
    double want;
  };
  for (const Case& c : {
           Case{"p = 1", 1, 1, 5},
           Case{"p = 2", 2, 1, std::sqrt(13.0)},
           Case{"p = +inf", kInf, 1, 3},
           Case{"p = -inf: the signed minimum", -kInf, 1, -3},
           Case{"p = 0: differing coordinates", 0, 1, 2},
           Case{"p = 1, width 0.5", 1, 0.5, 10},
           Case{"p = 3", 3, 1, std::cbrt(35.0)},
           Case{"p = -1: (1/2 + 1/3)^-1", -1, 1, 1.2},
       }) {
    SCOPED_TRACE(c.label);
    const RowMajorMatrix<T> D =
        DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(X, c.width, c.p);
    EXPECT_EQ(D(0, 0), T(0));
    EXPECT_EQ(D(1, 1), T(0));
    EXPECT_EQ(D(0, 1), T(0));  // the upper triangle is the caller's
    EXPECT_NEAR(D(1, 0), c.want, 4 * Tolerance<T>() * std::fabs(c.want));
  }
  // p = 3 with rows (0, 0), (1, 2): 9^(1/3).
  EXPECT_NEAR(DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(
                  MatrixOf<T>({{0, 0}, {1, 2}}), 1, 3)(1, 0),
              std::cbrt(9.0), 4 * Tolerance<T>());
  EXPECT_EQ(DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(RowMajorMatrix<T>(0, 3), 1, 2)
                .size(),
            0);
  EXPECT_TRUE(SameBits(
      DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(MatrixOf<T>({{7, 8}}), 1, 2),
      MatrixOf<T>({{0}})));
}

TYPED_TEST(DistanceKernels, PNormDistanceOfEqualRowsAndOfRowsWithoutCoordinates) {
  using T = TypeParam;
  struct Case {
    const char* label;
    RowMajorMatrix<T> X;
    double p;
    double want;
  };
  const RowMajorMatrix<T> equal = MatrixOf<T>({{1, 2}, {1, 2}});
  const RowMajorMatrix<T> none(2, 0);
  for (const Case& c : {
           Case{"equal, p = 1", equal, 1, 0},
           Case{"equal, p = -inf", equal, -kInf, 0},
           Case{"equal, p = -2: 0 from s = +inf", equal, -2, 0},
           Case{"one coordinate in common, p = -2", MatrixOf<T>({{1, 2}, {1, 5}}), -2, 0},
           Case{"NaN difference counts for p = 0", MatrixOf<T>({{kNaN, 2}, {1, 2}}), 0, 1},
           Case{"no coordinates, p = 0", none, 0, 0},
           Case{"no coordinates, p = 1", none, 1, 0},
           Case{"no coordinates, p = 2", none, 2, 0},
           Case{"no coordinates, p = +inf", none, kInf, 0},
           Case{"no coordinates, p = 3", none, 3, 0},
           Case{"no coordinates, p = -2: 0^(-1/2)", none, -2, kInf},
           // An empty difference has no smallest element: no difference, distance 0.
           Case{"no coordinates, p = -inf", none, -kInf, 0},
       }) {
    SCOPED_TRACE(c.label);
    const RowMajorMatrix<T> D =
        DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(c.X, 1, c.p);
    EXPECT_EQ(D(1, 0), static_cast<T>(c.want));
  }
}

TYPED_TEST(DistanceKernels, PNormDistanceIsNaNWhereverANaNCoordinateStands) {
  using T = TypeParam;
  // Rows (NaN, 1), (0, 5), (2, NaN): every pair has a NaN difference in one coordinate or the other,
  // the first for (1, 0) and (2, 0), the second for (2, 1). Finite p already gave NaN everywhere.
  const RowMajorMatrix<T> X = MatrixOf<T>({{kNaN, 1}, {0, 5}, {2, kNaN}});
  for (double p : {kInf, -kInf, 1.0, 2.0, 3.0}) {
    SCOPED_TRACE(p);
    const RowMajorMatrix<T> D = DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(X, 1, p);
    EXPECT_TRUE(std::isnan(D(1, 0)));
    EXPECT_TRUE(std::isnan(D(2, 0)));
    EXPECT_TRUE(std::isnan(D(2, 1)));
  }
  // Without NaN the maximum and the signed minimum are unchanged: delta (2, -3) gives 3 and -3.
  const RowMajorMatrix<T> Y = MatrixOf<T>({{1, 5}, {3, 2}});
  EXPECT_EQ(DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(Y, 1, kInf)(1, 0), T(3));
  EXPECT_EQ(DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(Y, 1, -kInf)(1, 0), T(-3));
}

// The pair loop for p = 1 and p = 2 in T: row i minus row j, coordinates summed in order from 0, the
// square root in T, the product with 1 / width in double.
template <typename T>
RowMajorMatrix<T> PairLoopPNormDistances(const RowMajorMatrix<T>& X, double width, bool squares) {
  const double r = 1.0 / width;
  RowMajorMatrix<T> D = RowMajorMatrix<T>::Zero(X.rows(), X.rows());
  for (Eigen::Index i = 1; i < X.rows(); ++i) {
    for (Eigen::Index j = 0; j < i; ++j) {
      T s = 0;
      for (Eigen::Index k = 0; k < X.cols(); ++k) {
        const T delta = X(i, k) - X(j, k);
        s += squares ? delta * delta : std::fabs(delta);
      }
      D(i, j) = static_cast<T>(static_cast<double>(squares ? std::sqrt(s) : s) * r);
    }
  }
  return D;
}

TYPED_TEST(DistanceKernels, PNormDistanceForOneAndTwoGivesThePairLoopsBitsAtEveryVectorLevel) {
  // Row counts past every version's lanes of pairs (16 to 64 floats, 8 to 32 doubles) with rows left
  // over; values whose sums round, with NaN, infinities, -0 and subnormal entries in some matrices.
  using T = TypeParam;
  std::mt19937 rng(38);
  std::normal_distribution<T> value(T(0), T(3));
  const T specials[] = {std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity(),
                        -std::numeric_limits<T>::infinity(), T(-0.0), std::numeric_limits<T>::denorm_min()};
  for (const Eigen::Index n : {2, 3, 9, 17, 33, 64, 65, 100, 131}) {
    for (const Eigen::Index d : {1, 3, 8, 29}) {
      RowMajorMatrix<T> X(n, d);
      for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = value(rng);
      if (n % 2 == 1) {
        for (const T special : specials) X(rng() % n, rng() % d) = special;
      }
      for (const double p : {1.0, 2.0}) {
        for (const double width : {1.0, 0.3}) {
          const RowMajorMatrix<T> want = PairLoopPNormDistances(X, width, p == 2);
          for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
            SCOPED_TRACE(::testing::Message() << n << " x " << d << ", p " << p << ", width " << width
                                              << " at vector level " << static_cast<int>(level));
            const testing::VectorLevelCap cap(level);
            EXPECT_TRUE(SameBits(
                DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(X, width, p), want));
          }
        }
      }
    }
  }
}

TEST(PNormDistance, FloatPowersAndSumsStayInFloat) {
  // Rows (0, 0), (4, 9), p = 0.5: powers 2 and 3, s = 5, v = 5^2 = 25.
  const RowMajorMatrix<float> D = DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(
      MatrixOf<float>({{0, 0}, {4, 9}}), 1, 0.5);
  EXPECT_EQ(D(1, 0), 25.0f);
}

// ---- Cosine similarities ----

TYPED_TEST(DistanceKernels, CosineSimilarityWorkedValues) {
  using T = TypeParam;
  // Columns (1, 1) and (0, 1): G = [[2, 1], [1, 1]], d = (1/sqrt 2, 1).
  const RowMajorMatrix<T> X = MatrixOf<T>({{1, 0}, {1, 1}});
  for (const RowMajorMatrix<T>& S :
       {CosineSimilarityMatrixOfCols(X), CosineSimilarityMatrixOfRows(RowMajorMatrix<T>(X.transpose()))}) {
    EXPECT_NEAR(S(0, 1), std::sqrt(0.5), Tolerance<T>());
    EXPECT_EQ(S(1, 0), S(0, 1));
    EXPECT_EQ(S(1, 1), T(1));
    EXPECT_NEAR(S(0, 0), 1.0, 2 * Tolerance<T>());
  }
  // A zero column is similar to nothing; a NaN column spoils its row and column.
  const RowMajorMatrix<T> S = CosineSimilarityMatrixOfCols(MatrixOf<T>({{1, 0, 2, 1}, {1, 0, -2, kNaN}}));
  EXPECT_EQ(S(1, 1), T(0));
  EXPECT_EQ(S(0, 1), T(0));
  EXPECT_EQ(S(1, 2), T(0));
  EXPECT_NEAR(S(0, 2), 0.0, Tolerance<T>());  // orthogonal
  EXPECT_TRUE(std::isnan(S(3, 3)));
  EXPECT_TRUE(std::isnan(S(0, 3)));
  EXPECT_TRUE(std::isnan(S(3, 1)));
  const RowMajorMatrix<T> R = CosineSimilarityMatrixOfRows(MatrixOf<T>({{1, 2}, {-2, -4}, {0, 0}}));
  EXPECT_NEAR(R(1, 0), -1.0, 2 * Tolerance<T>());
  EXPECT_EQ(R(2, 2), T(0));
  EXPECT_EQ(CosineSimilarityMatrixOfCols(RowMajorMatrix<T>(3, 0)).size(), 0);
  EXPECT_TRUE(SameBits(CosineSimilarityMatrixOfCols(RowMajorMatrix<T>(0, 2)),
                       RowMajorMatrix<T>(RowMajorMatrix<T>::Zero(2, 2))));
  EXPECT_TRUE(SameBits(CosineSimilarityMatrixOfRows(RowMajorMatrix<T>(2, 0)),
                       RowMajorMatrix<T>(RowMajorMatrix<T>::Zero(2, 2))));
  EXPECT_TRUE(SameBits(InnerProductMatrixOfCols(RowMajorMatrix<T>(0, 2)),
                       RowMajorMatrix<T>(RowMajorMatrix<T>::Zero(2, 2))));
}

TEST(CosineSimilarity, FloatDiagonalIsNotForcedToOne) {
  // 2 * d0 * d0 with d0 = 0.70710677f rounds to 0.99999994f.
  const RowMajorMatrix<float> S = CosineSimilarityMatrixOfCols(MatrixOf<float>({{1, 0}, {1, 1}}));
  EXPECT_EQ(S(0, 0), 0.99999994f);
  EXPECT_EQ(S(0, 1), 0.70710677f);
}

// The cosines as the whole product gives them: G = X Xᵀ (rows) or Xᵀ X (columns) in one call of the
// matrix library, then G_ij d_i d_j (rows) or G_ij d_j d_i (columns) with d = 1 / sqrt(G_ii), 0 where
// that is not finite; without the clamp to [-1, 1].
template <typename T>
RowMajorMatrix<T> UnclampedCosines(const RowMajorMatrix<T>& X, bool items_are_rows) {
  const Eigen::Index n = items_are_rows ? X.rows() : X.cols();
  RowMajorMatrix<T> G(n, n);
  if (items_are_rows) {
    G.noalias() = X * X.transpose();
  } else {
    G.noalias() = X.transpose() * X;
  }
  Eigen::Matrix<T, Eigen::Dynamic, 1> d(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const T r = T(1) / std::sqrt(G(i, i));
    d(i) = std::fabs(r) <= std::numeric_limits<T>::max() ? r : T(0);
  }
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j < n; ++j)
      G(i, j) = items_are_rows ? G(i, j) * d(i) * d(j) : G(i, j) * d(j) * d(i);
  }
  return G;
}

// Entries above 1 (every entry of these data is positive) made 1.
template <typename T>
RowMajorMatrix<T> ClampedToOne(RowMajorMatrix<T> S) {
  for (Eigen::Index k = 0; k < S.size(); ++k) S.data()[k] = S.data()[k] > T(1) ? T(1) : S.data()[k];
  return S;
}

TEST(CosineSimilarity, NearParallelItemsStayWithinOne) {
  // Sensors of five features in their own units (as the README's raw example): every item points
  // almost along the fourth axis, and the roundings leave some cosines, the diagonal's among them,
  // a unit in the last place above 1. They become 1; every other entry keeps its bits.
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> z(0.0, 1.0);
  RowMajorMatrix<float> X(300, 5);
  for (Eigen::Index i = 0; i < X.rows(); ++i) {
    X.row(i) << static_cast<float>(40.70 + 0.1 * u(rng)), static_cast<float>(-74.00 + 0.1 * u(rng)),
        static_cast<float>(10 + 50 * u(rng)), static_cast<float>(1.5e9 + 3e7 * u(rng)),
        static_cast<float>(2e5 + 5e4 * z(rng));
  }
  const RowMajorMatrix<float> Xt = X.transpose();
  for (bool rows : {true, false}) {
    SCOPED_TRACE(rows ? "rows" : "columns");
    const RowMajorMatrix<float> raw = rows ? UnclampedCosines(X, true) : UnclampedCosines(Xt, false);
    ASSERT_GT(raw.maxCoeff(), 1.0f);  // the fault this guards against shows in this data
    const RowMajorMatrix<float> S = rows ? CosineSimilarityMatrixOfRows(X) : CosineSimilarityMatrixOfCols(Xt);
    EXPECT_LE(S.maxCoeff(), 1.0f);
    Eigen::Index changed = 0;
    for (Eigen::Index k = 0; k < S.size(); ++k) {
      changed += raw.data()[k] > 1.0f;
    }
    EXPECT_GT(changed, 0);
    EXPECT_TRUE(SameBits(S, ClampedToOne(raw)));
  }
}

// The product families split their products and passes into tiles over the library's threads: the
// thread count must not show in any bit, on shapes with ragged tails, and the cosines and
// correlations keep the bits of the whole product.
TYPED_TEST(DistanceKernels, ProductFamiliesGiveTheSameBitsAtEveryThreadCount) {
  using T = TypeParam;
  using Family = std::function<RowMajorMatrix<T>(const RowMajorMatrix<T>&)>;
  struct Named {
    const char* name;
    Family f;
  };
  const std::vector<Named> families = {
      {"cosine of rows", CosineSimilarityMatrixOfRows<T>},
      {"cosine of columns", CosineSimilarityMatrixOfCols<T>},
      {"inner products of rows", InnerProductMatrixOfRows<T>},
      {"inner products of columns", InnerProductMatrixOfCols<T>},
      {"correlation of rows", DenseMatrixCorrCoeffMatrixRowVarVImplementation<T>},
      {"correlation of columns", DenseMatrixCorrCoeffMatrixColVarVImplementation<T>},
      {"Mahalanobis of rows", DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation<T>},
      {"Mahalanobis of columns", DenseMatrixSquareMahalanobisDistanceMatrixColVarVImplementation<T>},
  };
  std::mt19937 rng(66);
  struct Shape {
    Eigen::Index rows, cols;
  };
  for (const Shape s : {Shape{3, 2}, Shape{97, 5}, Shape{251, 33}, Shape{530, 17}, Shape{17, 530}}) {
    RowMajorMatrix<T> X = ::tarnella::testing::RandomMatrix<T>(rng, s.rows, s.cols);
    X.array() += T(3);  // off the origin, as features are
    const RowMajorMatrix<T> Xt = X.transpose();
    for (const Named& family : families) {
      SCOPED_TRACE(std::string(family.name) + " " + std::to_string(s.rows) + "x" + std::to_string(s.cols));
      const bool mahalanobis_of_too_few =
          std::string(family.name).find("Mahalanobis") != std::string::npos &&
          (std::string(family.name).find("rows") != std::string::npos ? s.rows <= s.cols : s.cols <= s.rows);
      if (mahalanobis_of_too_few) continue;  // a singular covariance, refused alike at every count
      RowMajorMatrix<T> one;
      {
        const ::tarnella::testing::LibraryThreadLimitScope scope(1);
        one = family.f(X);
      }
      for (int limit : {2, 3, 8}) {
        const ::tarnella::testing::LibraryThreadLimitScope scope(limit);
        EXPECT_TRUE(SameBits(family.f(X), one)) << "limit " << limit;
      }
    }
    const ::tarnella::testing::LibraryThreadLimitScope scope(3);
    EXPECT_TRUE(SameBits(CosineSimilarityMatrixOfRows(X), ClampedToOne(UnclampedCosines(X, true))));
    EXPECT_TRUE(SameBits(CosineSimilarityMatrixOfCols(Xt), ClampedToOne(UnclampedCosines(Xt, false))));
  }
}

// The squared Mahalanobis distances of items as rows and as columns, on shapes whose covariance and
// whitening products are work enough for the library's threads, off the origin (where rows go on to
// the bounds that follow the products' actual errors): the same bits at every thread limit and with
// huge pages on or off, and, sampled, the quadratic form of the differences under the inverse sample
// covariance, taken in double.
TYPED_TEST(DistanceKernels, SquaredMahalanobisOnThreadsKeepsItsBits) {
  using T = TypeParam;
  struct Case {
    Eigen::Index rows, cols;
    bool by_rows;
    double offset;
  };
  std::mt19937 rng(67);
  for (const Case c : {Case{700, 76, true, 3.0}, Case{77, 700, false, 0.5}}) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols) + (c.by_rows ? " rows" : " columns") +
                 ", offset " + std::to_string(c.offset));
    RowMajorMatrix<T> X = ::tarnella::testing::RandomMatrix<T>(rng, c.rows, c.cols);
    X.array() += static_cast<T>(c.offset);
    const auto distances = [&] {
      return c.by_rows ? DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation<T>(X)
                       : DenseMatrixSquareMahalanobisDistanceMatrixColVarVImplementation<T>(X);
    };
    RowMajorMatrix<T> one;
    {
      const ::tarnella::testing::LibraryThreadLimitScope scope(1);
      one = distances();
    }
    for (const int limit : {2, 3, 8}) {
      const ::tarnella::testing::LibraryThreadLimitScope scope(limit);
      EXPECT_TRUE(SameBits(distances(), one)) << "limit " << limit;
    }
    {
      const ::tarnella::testing::LibraryThreadLimitScope scope(8);
      const bool pages = HugePagesForLargeBuffers();
      SetHugePagesForLargeBuffers(!pages);
      EXPECT_TRUE(SameBits(distances(), one)) << "huge pages " << !pages;
      SetHugePagesForLargeBuffers(pages);
    }
    // Items as rows of a double matrix, their covariance's inverse, and a few pairs by the formula.
    const Eigen::MatrixXd items = c.by_rows ? Eigen::MatrixXd(X.template cast<double>())
                                            : Eigen::MatrixXd(X.transpose().template cast<double>());
    const Eigen::MatrixXd centred = items.rowwise() - items.colwise().mean();
    const Eigen::MatrixXd covariance = centred.transpose() * centred / static_cast<double>(items.rows() - 1);
    const Eigen::LLT<Eigen::MatrixXd> factor(covariance);
    std::uniform_int_distribution<Eigen::Index> pick(0, items.rows() - 1);
    for (int sample = 0; sample < 20; ++sample) {
      const Eigen::Index i = pick(rng);
      const Eigen::Index j = pick(rng);
      const Eigen::VectorXd difference = (items.row(i) - items.row(j)).transpose();
      const double want = difference.dot(factor.solve(difference));
      EXPECT_NEAR(static_cast<double>(one(i, j)), want, 2e-3 * (want + 1.0)) << "pair " << i << ", " << j;
    }
  }
}

// The cosines and correlations at every vector level (their products and their scalings of each block
// run wide there) give the baseline's bits, on shapes with ragged tails and, for the cosines, with a
// zero item, a NaN one, an infinite entry (whose item's norm is infinite and reciprocal 0), items of
// subnormal and of huge entries (taken at unit scale) and a pair of opposite items.
TYPED_TEST(DistanceKernels, CosinesAndCorrelationsGiveTheBaselineBitsAtEveryVectorLevel) {
  using T = TypeParam;
  using Family = std::function<RowMajorMatrix<T>(const RowMajorMatrix<T>&)>;
  struct Named {
    const char* name;
    Family f;
    bool takes_odd_items;
  };
  const std::vector<Named> families = {
      {"cosine of rows", CosineSimilarityMatrixOfRows<T>, true},
      {"cosine of columns", CosineSimilarityMatrixOfCols<T>, true},
      {"correlation of rows", DenseMatrixCorrCoeffMatrixRowVarVImplementation<T>, false},
      {"correlation of columns", DenseMatrixCorrCoeffMatrixColVarVImplementation<T>, false},
  };
  std::mt19937 rng(1066);
  for (const auto& [rows, cols] :
       std::vector<std::pair<Eigen::Index, Eigen::Index>>{{131, 9}, {9, 131}, {53, 70}}) {
    const RowMajorMatrix<T> X = ::tarnella::testing::RandomMatrix<T>(rng, rows, cols);
    for (const Named& family : families) {
      SCOPED_TRACE(std::string(family.name) + " " + std::to_string(rows) + "x" + std::to_string(cols));
      const bool by_rows = std::string(family.name).find("rows") != std::string::npos;
      RowMajorMatrix<T> input = X;
      if (family.takes_odd_items) {
        // Items 0..5 (rows or columns) made odd; item 7 item 6 times -3, nearly opposite.
        RowMajorMatrix<T> Y = by_rows ? RowMajorMatrix<T>(X) : RowMajorMatrix<T>(X.transpose());
        Y.row(0).setZero();
        Y(1, 1) = kNaN;
        Y(2, 0) = kInf;
        Y.row(3) *= std::numeric_limits<T>::denorm_min() * T(64);
        Y.row(4) *= std::numeric_limits<T>::max() / T(4);
        Y(5, 2) = -T(0);
        Y.row(7) = Y.row(6) * T(-3);
        input = by_rows ? Y : RowMajorMatrix<T>(Y.transpose());
      }
      RowMajorMatrix<T> baseline;
      {
        const testing::VectorLevelCap cap(vector_dispatch::Level::kBaseline);
        baseline = family.f(input);
      }
      for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
        const testing::VectorLevelCap cap(level);
        EXPECT_TRUE(SameBits(family.f(input), baseline)) << "vector level " << static_cast<int>(level);
      }
    }
  }
}

// The families over the symmetric rank update, on data near the origin and far from it (where pairs
// are retaken), in shapes whose update is enough work for the library's threads.
TYPED_TEST(DistanceKernels, RankUpdateFamiliesGiveTheSameBitsAtEveryThreadCount) {
  using T = TypeParam;
  using Family = std::function<RowMajorMatrix<T>(const RowMajorMatrix<T>&)>;
  struct Named {
    const char* name;
    Family f;
  };
  const std::vector<Named> families = {
      {"squared distances of rows", SquaredDistanceMatrixOfRows<T>},
      {"squared distances of columns", SquaredDistanceMatrixOfCols<T>},
      {"Gram matrix of rows", GramMatrixOfRows<T>},
      {"Gram matrix of columns", GramMatrixOfCols<T>},
      {"Euclidean distances of rows",
       [](const RowMajorMatrix<T>& X) {
         return DenseMatrixEuclideanDistanceMatrixRowVarVImplementation(X, 1, 0.5);
       }},
      {"exponential kernel of columns",
       [](const RowMajorMatrix<T>& X) {
         return DenseMatrixExponentialKernelSimilaritiesMatrixColVarVImplementation(X, NO_NORMALIZATION,
                                                                                    false, 1, 0.5);
       }},
  };
  std::mt19937 rng(67);
  struct Shape {
    Eigen::Index rows, cols;
    T offset;
  };
  for (const Shape s : {Shape{700, 40, T(0)}, Shape{40, 700, T(3)}, Shape{250, 300, T(100)}}) {
    RowMajorMatrix<T> X = ::tarnella::testing::RandomMatrix<T>(rng, s.rows, s.cols);
    X.array() += s.offset;
    for (const Named& family : families) {
      SCOPED_TRACE(std::string(family.name) + " " + std::to_string(s.rows) + "x" + std::to_string(s.cols) +
                   "+" + std::to_string(s.offset));
      RowMajorMatrix<T> one;
      {
        const ::tarnella::testing::LibraryThreadLimitScope scope(1);
        one = family.f(X);
      }
      const ::tarnella::testing::LibraryThreadLimitScope scope(3);
      EXPECT_TRUE(SameBits(family.f(X), one));
    }
  }
}

// ---- Correlation coefficients ----

TYPED_TEST(DistanceKernels, CorrelationWorkedValues) {
  using T = TypeParam;
  // Columns: (1, 2, 3), (2, 4, 6) (positive multiple), (3, 1, 2), (-1, -2, -3).
  const RowMajorMatrix<T> X = MatrixOf<T>({{1, 2, 3, -1}, {2, 4, 1, -2}, {3, 6, 2, -3}});
  const RowMajorMatrix<T> R = DenseMatrixCorrCoeffMatrixColVarVImplementation(X);
  const RowMajorMatrix<T> Rr =
      DenseMatrixCorrCoeffMatrixRowVarVImplementation(RowMajorMatrix<T>(X.transpose()));
  // Column 2 centred is (1, -1, 0) against (-1, 0, 1): r = -1/2.
  const RowMajorMatrix<T> want =
      MatrixOf<T>({{1, 1, -0.5, -1}, {1, 1, -0.5, -1}, {-0.5, -0.5, 1, 0.5}, {-1, -1, 0.5, 1}});
  EXPECT_TRUE(Near(R, want, 8 * Tolerance<T>()));
  EXPECT_TRUE(Near(Rr, want, 8 * Tolerance<T>()));
  EXPECT_EQ(DenseMatrixCorrCoeffMatrixColVarVImplementation(RowMajorMatrix<T>(4, 0)).size(), 0);
  EXPECT_EQ(DenseMatrixCorrCoeffMatrixRowVarVImplementation(RowMajorMatrix<T>(0, 4)).size(), 0);
}

TYPED_TEST(DistanceKernels, CorrelationZeroVarianceErrors) {
  using T = TypeParam;
  using M = RowMajorMatrix<T>;
  const char* kCol = "DenseMatrixCorrCoeffMatrixColVarVImplementation";
  const char* kRow = "DenseMatrixCorrCoeffMatrixRowVarVImplementation";
  const auto cols = [](const M& x) { DenseMatrixCorrCoeffMatrixColVarVImplementation(x); };
  const auto rows = [](const M& x) { DenseMatrixCorrCoeffMatrixRowVarVImplementation(x); };
  const auto col_message = [](const char* shape) {
    return std::string("Correlation coefficient matrix for dense ") + shape +
           " matrix can't be used due to zero variance column(s).";
  };
  const auto row_message = [](const char* shape) {
    return std::string("Correlation coefficient matrix for dense ") + shape +
           " matrix can't be used due to zero variance rows(s).";
  };
  M far_column(300, 2);
  for (Eigen::Index i = 0; i < far_column.rows(); ++i) {
    far_column(i, 0) = static_cast<T>(i % 7);
    far_column(i, 1) = static_cast<T>(1.7e9);
  }
  ExpectErrors<T>({
      {"one row, by columns", MatrixOf<T>({{1, 2, 3}}), cols, kCol, col_message("1x3")},
      {"one column, by rows", MatrixOf<T>({{1}, {2}, {3}}), rows, kRow, row_message("3x1")},
      {"a column of threes", MatrixOf<T>({{1, 3}, {2, 3}, {4, 3}, {8, 3}, {5, 3}}), cols, kCol,
       col_message("5x2")},
      {"a NaN in a column", MatrixOf<T>({{1, 3}, {2, kNaN}, {4, 1}}), cols, kCol, col_message("3x2")},
      {"an infinity in a row", MatrixOf<T>({{1, 3, 5}, {2, kInf, 1}}), rows, kRow, row_message("2x3")},
      {"no rows, by columns", M(0, 3), cols, kCol, col_message("0x3")},
      {"no columns, by rows", M(2, 0), rows, kRow, row_message("2x0")},
      // Equal entries far from the origin: 300 floats of 1.7e9 do not sum to 300 times 1.7e9.
      {"a column of 1.7e9 beside a varying one", far_column, cols, kCol, col_message("300x2")},
      {"a row of 1.7e9 below a varying one", M(far_column.transpose()), rows, kRow, row_message("2x300")},
  });
}

// Variables far from the origin against their spread (offsets, coordinates, years, timestamps, a
// column scaled far beyond float's squares), against NumPy's corrcoef.
TYPED_TEST(DistanceKernels, CorrelationFarFromTheOriginAgreesWithNumPy) {
  using T = TypeParam;
  using ::tarnella::testing::ExpectLikeNumPyFarFromTheOrigin;
  ExpectLikeNumPyFarFromTheOrigin<T>("corr_cols", [](const RowMajorMatrix<T>& x) {
    return DenseMatrixCorrCoeffMatrixColVarVImplementation(x);
  });
  ExpectLikeNumPyFarFromTheOrigin<T>("corr_rows", [](const RowMajorMatrix<T>& x) {
    return DenseMatrixCorrCoeffMatrixRowVarVImplementation(
        RowMajorMatrix<T>(x.topRows(::tarnella::testing::kOffsetCorrelatedRows)));
  });
}

// ---- Submatrix selection ----

TYPED_TEST(DistanceKernels, SubmatrixSelection) {
  using T = TypeParam;
  RowMajorMatrix<T> M(8, 8);
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) M(i, j) = static_cast<T>(10 * i + j);
  }
  std::mt19937 rng(7);
  EXPECT_TRUE(SameBits(DenseSquareMatrixSelectSubMatrix(M, "[7,2,5]", &rng),
                       MatrixOf<T>({{22, 25, 27}, {52, 55, 57}, {72, 75, 77}})));
  EXPECT_TRUE(SameBits(DenseSquareMatrixSelectSubMatrix(M, "{all}", &rng), M));
  EXPECT_EQ(DenseSquareMatrixSelectSubMatrix(M, "{}", &rng).size(), 0);
  const RowMajorMatrix<T> W = M.topRows(3);
  EXPECT_TRUE(
      SameBits(DenseMatrixSelectRowColSubMatrix(W, "[2,0]", "{5:6}", &rng), MatrixOf<T>({{5, 6}, {25, 26}})));
  EXPECT_TRUE(SameBits(DenseMatrixSelectRowColSubMatrix(W, "{all}", "{all}", &rng), W));
  const RowMajorMatrix<T> no_rows = DenseMatrixSelectRowColSubMatrix(W, "{}", "[1,3]", &rng);
  EXPECT_EQ(no_rows.rows(), 0);
  EXPECT_EQ(no_rows.cols(), 2);
  const RowMajorMatrix<T> no_cols = DenseMatrixSelectRowColSubMatrix(W, "{1}", "{}", &rng);
  EXPECT_EQ(no_cols.rows(), 1);
  EXPECT_EQ(no_cols.cols(), 0);
  // Engines in the same state draw the same random sets.
  std::mt19937 a(99), b(99);
  EXPECT_TRUE(SameBits(DenseMatrixSelectRowColSubMatrix(M, "{RAND(3)}", "{RAND(4)}", &a),
                       DenseMatrixSelectRowColSubMatrix(M, "{RAND(3)}", "{RAND(4)}", &b)));
}

TYPED_TEST(DistanceKernels, SubmatrixSelectionErrorsNestTheSetParsersError) {
  using T = TypeParam;
  using M = RowMajorMatrix<T>;
  const M rect = M::Zero(3, 4);
  EXPECT_THROW_SOURCE_MESSAGE(DenseSquareMatrixSelectSubMatrix(rect, "{0}", nullptr), std::invalid_argument,
                              "DenseSquareMatrixSelectSubMatrix",
                              "Matrix must be square but instead it is (rows,cols) = (3,4).");
  struct Case {
    const char* label;
    std::function<void()> call;
    const char* function;
    std::string text;
  };
  for (const Case& c : {
           Case{"square, element out of range",
                [&] { DenseSquareMatrixSelectSubMatrix(M(M::Zero(3, 3)), "[1,3]", nullptr); },
                "DenseSquareMatrixSelectSubMatrix",
                "Unable to to create set '[1,3]' with ground set equal to square matrix dimension of 3."},
           Case{
               "row set out of range", [&] { DenseMatrixSelectRowColSubMatrix(rect, "[3]", "{0}", nullptr); },
               "DenseMatrixSelectRowColSubMatrix",
               "Unable to to create row set '[3]' with ground set equal to rows of matrix of dimension 3x4."},
           Case{
               "column set malformed", [&] { DenseMatrixSelectRowColSubMatrix(rect, "{0}", "{0:", nullptr); },
               "DenseMatrixSelectRowColSubMatrix",
               "Unable to to create col set '{0:' with ground set equal to cols of matrix of dimension 3x4."},
       }) {
    SCOPED_TRACE(c.label);
    const std::exception_ptr error = ThrownBy<std::invalid_argument>(c.call);
    ExpectChainStartsWith(error, {{c.function, c.text}});
    EXPECT_GE(::tarnella::testing::ExceptionChain(error).size(), 2u);  // the parser's error is nested
  }
}

}  // namespace
}  // namespace tarnella::matrixinplacetransformations
