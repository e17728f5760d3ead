#include "matrixvector/linear_regression.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "matrixvector/matrix_test_helpers.h"
#include "support/forked_child.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::ChildOutcome;
using testing::RunInForkedChild;
using Vec = RegressionVector<double>;
using Mat = RowMajorMatrix<double>;

using testing::kInf;
using testing::kNaN;

Mat MakeMat(Eigen::Index rows, Eigen::Index cols, const std::vector<double>& values) {
  Mat m(rows, cols);
  for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = values[k];
  return m;
}

Vec MakeVec(const std::vector<double>& values) { return Eigen::Map<const Vec>(values.data(), values.size()); }

// Arguments of ElasticNetRegression, with quiet defaults; a test changes what it is about.
struct Fit {
  Mat X;
  Vec y;
  Vec warm;
  double lambda = 1.0;
  double alpha = 0.5;
  int max_epochs = 1000;
  int block_size = 1;
  bool random = false;
  double stop_thres = 1e-12;
  bool non_negative = false;
  int verbosity = -1;
  int seed = 1;
  Vec Run() const {
    return ElasticNetRegression<double>(X, y, warm, lambda, alpha, max_epochs, block_size, random, stop_thres,
                                        non_negative, verbosity, seed);
  }
};

// A random problem with a sparse truth and a little noise.
Fit RandomProblem(int n, int d, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal;
  Fit f;
  f.X.resize(n, d);
  for (Eigen::Index k = 0; k < f.X.size(); ++k) f.X.data()[k] = normal(rng);
  Vec truth = Vec::Zero(d);
  for (int j = 0; j < d; j += 2) truth(j) = (j % 4 == 0 ? 1.5 : -2.0);
  f.y = f.X * truth;
  for (int i = 0; i < n; ++i) f.y(i) += 0.2 * normal(rng);
  return f;
}

TEST(ElasticNetRegression, ArgumentChecksInOrder) {
  const Mat X = MakeMat(3, 2, {1, 0, 0, 1, 1, 1});
  const Vec y = MakeVec({1, 2, 3});
  struct Case {
    const char* label;
    Fit fit;
    const char* want;
  };
  const auto with = [&](auto change) {
    Fit f;
    f.X = X;
    f.y = y;
    change(f);
    return f;
  };
  for (const Case& c : {
           Case{"y too short", with([](Fit& f) {
                  f.y = MakeVec({1, 2});
                }),
                "Bad X,y matrices X matrix (rows,cols) = (3,2) but y vector cols = 2."},
           Case{"no columns", with([](Fit& f) { f.X.resize(3, 0); }),
                "Bad X,y matrices X matrix (rows,cols) = (3,0) but y vector cols = 3."},
           Case{"no rows", with([](Fit& f) { f.X.resize(0, 2), f.y.resize(0); }),
                "Bad X,y matrices X matrix (rows,cols) = (0,2) but y vector cols = 0."},
           // The size check comes before the warm start's.
           Case{"y and warm start both wrong",
                with([](Fit& f) { f.y = MakeVec({1}), f.warm = MakeVec({1}); }),
                "Bad X,y matrices X matrix (rows,cols) = (3,2) but y vector cols = 1."},
           Case{"warm start length", with([](Fit& f) {
                  f.warm = MakeVec({1, 2, 3});
                }),
                "Bad warm start weight col vector length = 3, need so be same as number of matrix columns = "
                "2."},
           Case{"negative lambda", with([](Fit& f) { f.lambda = -0.5; }),
                "Must have non-negative lambda value but got -0.5."},
           Case{"share above 1", with([](Fit& f) { f.alpha = 1.5; }),
                "Must have lasso_responsibility \\in [0,1] but got 1.5."},
           Case{"share below 0", with([](Fit& f) { f.alpha = -0.25; }),
                "Must have lasso_responsibility \\in [0,1] but got -0.25."},
           Case{"block size 0", with([](Fit& f) { f.block_size = 0; }),
                "Must have positive block_size but got 0."},
           Case{"block size -3", with([](Fit& f) { f.block_size = -3; }),
                "Must have positive block_size but got -3."},
           Case{"NaN in X", with([](Fit& f) { f.X(1, 1) = kNaN; }),
                "Invalid argument, X, y and warm start weights must be finite."},
           // Without the check the NaN target would come back as zero weights and no error.
           Case{"NaN target", with([](Fit& f) { f.y(2) = kNaN; }),
                "Invalid argument, X, y and warm start weights must be finite."},
           Case{"infinite warm start", with([](Fit& f) {
                  f.warm = MakeVec({0, -kInf});
                }),
                "Invalid argument, X, y and warm start weights must be finite."},
           Case{"zero column, lasso", with([](Fit& f) { f.X.col(1).setZero(), f.alpha = 1.0; }),
                "X_matrix has zero or near zero columns. Use different matrix or increase ridge regression "
                "tradeoff "
                "coefficient."},
           Case{"zero column, no penalty", with([](Fit& f) { f.X.col(0).setZero(), f.lambda = 0.0; }),
                "X_matrix has zero or near zero columns. Use different matrix or increase ridge regression "
                "tradeoff "
                "coefficient."},
           // A NaN is named for what it is, not blamed on the columns that its ridge term spoils.
           Case{"NaN lambda", with([](Fit& f) { f.lambda = kNaN; }),
                "Must have non-negative lambda value but got nan."},
           Case{"NaN share", with([](Fit& f) { f.alpha = kNaN; }),
                "Must have lasso_responsibility \\in [0,1] but got nan."},
           Case{"NaN lambda before a block size 0", with([](Fit& f) { f.lambda = kNaN, f.block_size = 0; }),
                "Must have non-negative lambda value but got nan."},
           Case{"NaN share before a NaN in X", with([](Fit& f) { f.alpha = kNaN, f.X(0, 0) = kNaN; }),
                "Must have lasso_responsibility \\in [0,1] but got nan."},
       }) {
    SCOPED_TRACE(c.label);
    EXPECT_THROW_SOURCE_MESSAGE(c.fit.Run(), std::invalid_argument, "ElasticNetRegression", c.want);
  }
}

TEST(ElasticNetRegression, ZeroColumnWithARidgeTermGetsWeightZero) {
  Fit f;
  f.X = MakeMat(3, 2, {1, 0, 2, 0, 3, 0});
  f.y = MakeVec({1, 2, 3});
  f.lambda = 1.0;
  f.alpha = 0.5;
  const Vec w = f.Run();
  EXPECT_EQ(w(1), 0.0);
}

// Orthonormal columns: each coordinate step is final after one visit. lambda = 2, alpha = 1: h = 1,
// q = (1, 1), X^T y = (2, 4).
//  epoch 0: w0 = 2 - 1 = 1; residual rebuilt to (-1, 0); w1 = 4 - 1 = 3; delta = sqrt(10).
//    The line reuses the residual (-1, 0): loss = 1 + 16 = 17, RMSE = sqrt(8.5), objval = 2 * 4 + 17.
//  epoch 1: the weights stay; residual (-1, -3): loss = 2, RMSE = 1, objval = 8 + 2 = 10; delta = 0.
// Start: w = 0, loss = 20, RMSE = sqrt(10), objval = 20, two zeros.
Fit OrthonormalLasso() {
  Fit f;
  f.X = MakeMat(2, 2, {1, 0, 0, 1});
  f.y = MakeVec({2, 4});
  f.lambda = 2.0;
  f.alpha = 1.0;
  f.stop_thres = 1e-6;
  return f;
}

const char kStartLine[] =
    "Running ElasticNetRegression: X.(rows,cols) = (2,2), lambda = 2, lasso_responsibility = 1, max_epochs = "
    "%d,  "
    "block_size = 1, random_selection = 0, stop_thres = 1e-06, non_negative = 0, initial RMSE = "
    "3.16227766016838, "
    "initial loss = 20, initial objval = 20, initial #zeros = 2 .\n";
const char kEpoch0[] =
    "Epoch 0: delta(sol) = 3.16228, RMSE = 2.91547594742265, loss = 17, objval = 25, num (>0,=0,<0) coefs = "
    "(2,0,0)\n";
const char kEpoch1[] =
    "Epoch 1: delta(sol) = 0, RMSE = 1, loss = 2, objval = 10, num (>0,=0,<0) coefs = (2,0,0)\n";
const char kConverged[] =
    "ElasticNetRegression ending at epoch 1, change from previous epoch, delta(sol) = 0 < stop threshold = "
    "1e-06.\n";

std::string StartLine(int max_epochs) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, kStartLine, max_epochs);
  return buffer;
}

TEST(ElasticNetRegression, PrintsItsProgressLines) {
  struct Case {
    const char* label;
    int max_epochs;
    int verbosity;
    std::string want;
  };
  for (const Case& c : {
           // Convergence in the last allowed epoch wins over the max-epochs warning.
           Case{"converges in the last epoch", 2, 1, StartLine(2) + kEpoch0 + kEpoch1 + kConverged},
           Case{"out of epochs", 1, 1,
                StartLine(1) + kEpoch0 +
                    "Warning: ElasticNetRegression ending due to max number of epochs (=1) reached, "
                    "delta(sol) = "
                    "3.16228.\n"},
           Case{"every second epoch", 5, 2, StartLine(5) + kEpoch0 + kConverged},
           Case{"closing line only", 5, 0, kConverged},
           Case{"silent", 5, -1, ""},
           Case{"no epochs", 0, 1, StartLine(0)},
       }) {
    SCOPED_TRACE(c.label);
    const ChildOutcome run = RunInForkedChild([&] {
      Fit f = OrthonormalLasso();
      f.max_epochs = c.max_epochs;
      f.verbosity = c.verbosity;
      const Vec w = f.Run();
      const bool fitted = c.max_epochs == 0 ? w == Vec::Zero(2) : w == MakeVec({1, 3});
      return fitted ? 0 : 1;
    });
    EXPECT_TRUE(run.exited && run.status == 0) << run;
    EXPECT_EQ(run.out, c.want);
    EXPECT_EQ(run.err, "");
  }
}

TEST(ElasticNetRegression, MaxEpochsZeroReturnsTheStart) {
  Fit f = RandomProblem(10, 3, 5);
  f.max_epochs = 0;
  EXPECT_EQ(f.Run(), Vec::Zero(3));
  f.warm = MakeVec({0.5, -1, 2});
  EXPECT_EQ(f.Run(), f.warm);
  f.max_epochs = -4;
  EXPECT_EQ(f.Run(), f.warm);
}

// At a minimiser of ||y - Xw||^2 + lambda (a |w|_1 + (1 - a) |w|^2), with g_j = X_j^T (y - Xw):
// g_j - lambda (1 - a) w_j = (lambda a / 2) sign(w_j) where w_j != 0, and |g_j| <= lambda a / 2
// where w_j = 0 (only g_j <= lambda a / 2 with non-negative weights).
TEST(ElasticNetRegression, ConvergedWeightsMeetTheOptimalityConditions) {
  struct Case {
    double lambda, alpha;
    bool non_negative, random;
  };
  for (const Case& c :
       {Case{3.0, 0.5, false, false}, Case{8.0, 1.0, false, false}, Case{2.0, 0.2, true, false},
        Case{5.0, 0.7, false, true}, Case{1.0, 0.0, false, false}}) {
    SCOPED_TRACE(::testing::Message() << "lambda " << c.lambda << " alpha " << c.alpha << " nn "
                                      << c.non_negative << " random " << c.random);
    Fit f = RandomProblem(30, 8, 3);
    f.lambda = c.lambda;
    f.alpha = c.alpha;
    f.non_negative = c.non_negative;
    f.random = c.random;
    f.max_epochs = 100000;
    f.stop_thres = 1e-13;
    const Vec w = f.Run();
    const Vec g = f.X.transpose() * (f.y - f.X * w);
    const double h = c.lambda * c.alpha / 2;
    // Random draws stop, like an epoch in order, only once every coordinate is settled.
    const double tol = 1e-9;
    int zeros = 0;
    for (int j = 0; j < 8; ++j) {
      SCOPED_TRACE(j);
      if (w(j) != 0) {
        EXPECT_NEAR(g(j) - c.lambda * (1 - c.alpha) * w(j), w(j) > 0 ? h : -h, tol);
      } else {
        ++zeros;
        EXPECT_LE(g(j), h + tol);
        if (!c.non_negative) {
          EXPECT_GE(g(j), -h - tol);
        }
      }
      if (c.non_negative) {
        EXPECT_GE(w(j), 0.0);
      }
    }
    if (c.alpha >= 0.5) {
      EXPECT_GT(zeros, 0);
    }  // the L1 term keeps some weights at zero
  }
}

TEST(ElasticNetRegression, LargerBlocksAndFloatReachTheSameMinimiser) {
  Fit f = RandomProblem(30, 8, 4);
  f.lambda = 4.0;
  f.alpha = 0.5;
  f.max_epochs = 100000;
  f.stop_thres = 1e-13;
  const Vec exact = f.Run();
  f.block_size = 3;  // Jacobi-style steps inside a block converge too on this well-conditioned problem
  EXPECT_LT((f.Run() - exact).norm(), 1e-9);
  const RegressionVector<float> wf =
      ElasticNetRegression<float>(f.X.cast<float>(), f.y.cast<float>(), RegressionVector<float>(), 4.0, 0.5,
                                  100000, 1, false, 1e-6, false, -1, 1);
  EXPECT_LT((wf.cast<double>() - exact).norm(), 1e-4);
}

TEST(ElasticNetRegression, SameSeedSameWeights) {
  Fit f = RandomProblem(20, 6, 9);
  f.random = true;
  f.max_epochs = 3;  // few epochs, so the drawn coordinates show in the result
  f.seed = 42;
  const Vec a = f.Run();
  const Vec b = f.Run();
  EXPECT_EQ(a, b);  // bit for bit
  f.seed = 43;
  EXPECT_NE(f.Run(), a);
  f.random = false;
  EXPECT_NE(f.Run(), a);
}

TEST(ElasticNetRegression, NonNegativeWithNegativeStartingWeights) {
  Fit f = RandomProblem(20, 6, 2);
  f.non_negative = true;
  f.max_epochs = 1;
  f.warm = Vec::Constant(6, -1.0);
  // In order every coordinate is visited in the first epoch.
  EXPECT_GE(f.Run().minCoeff(), 0.0);
}

TEST(LassoRegression, IsElasticNetWithTheWholePenaltyOnL1) {
  for (const bool random : {false, true}) {
    Fit f = RandomProblem(25, 7, 6);
    f.lambda = 5.0;
    f.alpha = 1.0;
    f.random = random;
    f.max_epochs = 7;
    f.block_size = 2;
    f.seed = 5;
    f.warm = Vec::Constant(7, 0.1);
    EXPECT_EQ(LassoRegression<double>(f.X, f.y, f.warm, 5.0, 7, 2, random, 1e-12, false, -1, 5), f.Run());
  }
}

// Called directly, both solvers and both precisions refuse a NaN lambda or lasso share with the texts
// LinearRegression gives, before they print or solve anything.
template <typename T>
void ExpectNaNPenaltiesRefused() {
  const RowMajorMatrix<T> X = MakeMat(3, 2, {1, 0, 0, 1, 1, 1}).cast<T>();
  const RegressionVector<T> y = MakeVec({1, 2, 3}).cast<T>();
  const RegressionVector<T> none;
  const char* kLambda = "Must have non-negative lambda value but got nan.";
  const char* kShare = "Must have lasso_responsibility \\in [0,1] but got nan.";
  struct Case {
    const char* label;
    std::function<RegressionVector<T>()> run;
    const char* want;
  };
  for (const Case& c : {
           Case{
               "elastic net, NaN lambda",
               [&] { return ElasticNetRegression<T>(X, y, none, kNaN, 0.5, 10, 1, false, 0.0, false, 1, 1); },
               kLambda},
           Case{
               "elastic net, NaN share",
               [&] { return ElasticNetRegression<T>(X, y, none, 1.0, kNaN, 10, 1, false, 0.0, false, 1, 1); },
               kShare},
           Case{"elastic net, both NaN",
                [&] {
                  return ElasticNetRegression<T>(X, y, none, kNaN, kNaN, 10, 1, false, 0.0, false, 1, 1);
                },
                kLambda},
           Case{"lasso, NaN lambda",
                [&] { return LassoRegression<T>(X, y, none, kNaN, 10, 1, true, 0.0, true, 1, 1); }, kLambda},
       }) {
    SCOPED_TRACE(c.label);
    // The child hands the message back on standard error; its standard output must stay empty.
    const ChildOutcome run = RunInForkedChild([&] {
      try {
        c.run();
      } catch (const std::invalid_argument& e) {
        std::fputs(e.what(), stderr);
        return 0;
      }
      return 1;
    });
    EXPECT_TRUE(run.exited && run.status == 0) << run;
    EXPECT_TRUE(testing::IsSourceMessage(run.err, "ElasticNetRegression", c.want));
    EXPECT_EQ(run.out, "");  // no start line: refused before the fit began
  }
}

TEST(ElasticNetRegression, NamesANaNLambdaOrShareInBothPrecisions) {
  {
    SCOPED_TRACE("double");
    ExpectNaNPenaltiesRefused<double>();
  }
  {
    SCOPED_TRACE("float");
    ExpectNaNPenaltiesRefused<float>();
  }
}

// LinearRegression with the solver settings that the closed forms ignore.
struct Linear {
  Mat X;
  Vec y;
  Vec warm;
  double lambda = 0;
  double alpha = 0;
  bool non_negative = false;
  bool fit_intercept = false;
  bool append_ones = false;
  double* intercept = nullptr;
  int max_epochs = 100000;
  int verbosity = -1;
  Vec Run() const {
    return LinearRegression<double>(X, y, warm, lambda, alpha, max_epochs, 1, false, 1e-14, non_negative,
                                    verbosity, fit_intercept, append_ones, 3, intercept);
  }
};

TEST(LinearRegression, ClosedFormsAndInterceptsByHand) {
  // X = (1, 2, 3)^T, y = (2, 4, 6): X^T X = 14, X^T y = 28.
  //  lambda 1, ridge: 28 / 15.
  //  ones column, ridge 1: [[15, 6], [6, 4]] (w, b) = (28, 12) gives w = 5/3, b = 1/2.
  //  centring, ridge 1: X_c = (-1, 0, 1), X_c^T y = 4, w = 4 / 3; intercept mean(y - 4/3 X) = 4 - 8/3 = 4/3.
  struct Case {
    const char* label;
    double lambda, alpha;
    bool fit_intercept, append_ones;
    double want_w, want_b;
  };
  for (const Case& c : {
           Case{"least squares, lasso share ignored", 0.0, 0.7, false, false, 2.0, kNaN},
           Case{"lambda -0.0 is no penalty", -0.0, 0.5, false, false, 2.0, kNaN},
           Case{"ridge", 1.0, 0.0, false, false, 28.0 / 15, kNaN},
           Case{"least squares, ones column", 0.0, 0.0, true, true, 2.0, 0.0},
           Case{"least squares, centring", 0.0, 0.0, true, false, 2.0, 0.0},
           Case{"ridge, ones column", 1.0, 0.0, true, true, 5.0 / 3, 0.5},
           Case{"ridge, centring", 1.0, 0.0, true, false, 4.0 / 3, 4.0 / 3},
       }) {
    SCOPED_TRACE(c.label);
    double b = kNaN;
    Linear l;
    l.X = MakeMat(3, 1, {1, 2, 3});
    l.y = MakeVec({2, 4, 6});
    l.lambda = c.lambda;
    l.alpha = c.alpha;
    l.fit_intercept = c.fit_intercept;
    l.append_ones = c.append_ones;
    l.intercept = &b;
    const Vec w = l.Run();
    ASSERT_EQ(w.size(), 1);
    EXPECT_NEAR(w(0), c.want_w, 1e-12);
    if (std::isnan(c.want_b)) {
      EXPECT_TRUE(std::isnan(b));  // not written without fit_intercept
    } else {
      EXPECT_NEAR(b, c.want_b, 1e-12);
    }
    // A null target is never written; the ones column still returns one weight per column.
    l.intercept = nullptr;
    EXPECT_EQ(l.Run().size(), 1);
  }
}

TEST(LinearRegression, FloatClosedForm) {
  float b = 0;
  const RegressionVector<float> w = LinearRegression<float>(
      MakeMat(3, 1, {1, 2, 3}).cast<float>(), MakeVec({2, 4, 6}).cast<float>(), RegressionVector<float>(),
      1.0, 0.0, 10, 1, false, 1e-6, false, -1, true, true, 0, &b);
  EXPECT_NEAR(w(0), 5.0f / 3, 1e-5f);
  EXPECT_NEAR(b, 0.5f, 1e-5f);
}

TEST(LinearRegression, NoColumnsAndNoRows) {
  // No columns: the intercept alone. y = (1, 2, 6), sum 9, n = 3.
  struct Case {
    const char* label;
    double lambda;
    bool append_ones;
    double want_b;
  };
  for (const Case& c :
       {Case{"ones, least squares", 0.0, true, 3.0}, Case{"centring, least squares", 0.0, false, 3.0},
        Case{"ones, ridge 2", 2.0, true, 9.0 / 5}, Case{"centring, ridge 2", 2.0, false, 3.0}}) {
    SCOPED_TRACE(c.label);
    double b = kNaN;
    Linear l;
    l.X.resize(3, 0);
    l.y = MakeVec({1, 2, 6});
    l.lambda = c.lambda;
    l.fit_intercept = true;
    l.append_ones = c.append_ones;
    l.intercept = &b;
    EXPECT_EQ(l.Run().size(), 0);
    EXPECT_NEAR(b, c.want_b, 1e-12);
  }
  // No rows: the closed forms give zeros, and so do both intercepts; in the centring mode the mean
  // of no targets would be 0/0.
  for (const bool append_ones : {true, false}) {
    SCOPED_TRACE(append_ones ? "ones column" : "centring");
    double b = kNaN;
    Linear l;
    l.X.resize(0, 2);
    l.y.resize(0);
    l.fit_intercept = true;
    l.append_ones = append_ones;
    l.intercept = &b;
    EXPECT_EQ(l.Run(), Vec::Zero(2));
    EXPECT_EQ(b, 0.0);
  }
}

TEST(LinearRegression, ChoosesTheSolverByLambdaAndShare) {
  Linear l;
  const Fit p = RandomProblem(20, 4, 8);
  l.X = p.X;
  l.y = p.y;
  // lambda 2 with share 1 is the lasso, with share 0.5 the elastic net, each with the settings passed on.
  l.lambda = 2.0;
  l.alpha = 1.0;
  l.max_epochs = 3;
  EXPECT_EQ(l.Run(), LassoRegression<double>(p.X, p.y, Vec(), 2.0, 3, 1, false, 1e-14, false, -1, 3));
  l.alpha = 0.5;
  EXPECT_EQ(l.Run(),
            ElasticNetRegression<double>(p.X, p.y, Vec(), 2.0, 0.5, 3, 1, false, 1e-14, false, -1, 3));
  // lambda 2 with share 0 solves (X^T X + 2 I) w = X^T y.
  l.alpha = 0.0;
  const Mat normal = p.X.transpose() * p.X + 2.0 * Mat::Identity(4, 4);
  EXPECT_LT((normal * l.Run() - p.X.transpose() * p.y).norm(), 1e-10);
}

TEST(LinearRegression, ChecksSizesOnEveryPath) {
  struct Case {
    const char* label;
    double lambda, alpha;
    bool fit_intercept, append_ones;
    std::vector<double> y, warm;
    const char* want;
  };
  const char* kY = "Bad X,y matrices X matrix (rows,cols) = (3,2) but y vector cols = 4.";
  const char* kWarm =
      "Bad warm start weight col vector length = 1, need so be same as number of matrix columns = 2.";
  for (const Case& c : {
           Case{"least squares", 0.0, 0.0, false, false, {1, 2, 3, 4}, {}, kY},
           Case{"ridge, centring", 1.0, 0.0, true, false, {1, 2, 3, 4}, {}, kY},
           Case{"elastic net, ones column", 1.0, 0.5, true, true, {1, 2, 3, 4}, {}, kY},
           // The ones column would take the first two entries of a one-entry warm start.
           Case{"warm start, ones column", 1.0, 0.5, true, true, {1, 2, 3}, {7}, kWarm},
           Case{"warm start, closed form", 0.0, 0.0, false, false, {1, 2, 3}, {7}, kWarm},
       }) {
    SCOPED_TRACE(c.label);
    Linear l;
    l.X = MakeMat(3, 2, {1, 0, 0, 1, 1, 1});
    l.y = MakeVec(c.y);
    l.warm = MakeVec(c.warm);
    l.lambda = c.lambda;
    l.alpha = c.alpha;
    l.fit_intercept = c.fit_intercept;
    l.append_ones = c.append_ones;
    EXPECT_THROW_SOURCE_MESSAGE(l.Run(), std::invalid_argument, "LinearRegression", c.want);
  }
  // The closed forms called on their own check y as well.
  EXPECT_THROW_SOURCE_MESSAGE(LeastSquaresRegression<double>(Mat::Ones(3, 2), Vec::Ones(2)),
                              std::invalid_argument, "LeastSquaresRegression",
                              "Bad X,y matrices X matrix (rows,cols) = (3,2) but y vector cols = 2.");
  EXPECT_THROW_SOURCE_MESSAGE(RidgeRegression<double>(Mat::Ones(3, 2), Vec::Ones(4), 1.0),
                              std::invalid_argument, "RidgeRegression",
                              "Bad X,y matrices X matrix (rows,cols) = (3,2) but y vector cols = 4.");
  // The elastic net's own checks see the prepared data: a centred single row is a zero column.
  Linear centred;
  centred.X = MakeMat(1, 2, {1, 2});
  centred.y = MakeVec({1});
  centred.lambda = 1.0;
  centred.alpha = 1.0;
  centred.fit_intercept = true;
  EXPECT_THROW_SOURCE_MESSAGE(
      centred.Run(), std::invalid_argument, "ElasticNetRegression",
      "X_matrix has zero or near zero columns. Use different matrix or increase ridge "
      "regression tradeoff coefficient.");
}

// A NaN passes every comparison that picks the solver: with a lasso share of 0 it went to the ridge
// solve, whose NaN normal matrix the LDLT turned into zero weights without an error.
TEST(LinearRegression, RefusesANaNLambdaOrShareOnEveryPath) {
  struct Case {
    const char* label;
    double lambda, alpha;
    bool fit_intercept, append_ones;
    const char* want;
  };
  const char* kLambda = "Must have non-negative lambda value but got nan.";
  const char* kShare = "Must have lasso_responsibility \\in [0,1] but got nan.";
  for (const Case& c : {
           Case{"NaN lambda, ridge", kNaN, 0.0, false, false, kLambda},
           Case{"NaN lambda, ridge, ones column", kNaN, 0.0, true, true, kLambda},
           Case{"NaN lambda, elastic net", kNaN, 0.5, false, false, kLambda},
           Case{"NaN lambda, lasso, centring", kNaN, 1.0, true, false, kLambda},
           Case{"NaN lambda and share", kNaN, kNaN, false, false, kLambda},
           Case{"NaN share, least squares", 0.0, kNaN, false, false, kShare},
           Case{"NaN share, elastic net", 2.0, kNaN, false, false, kShare},
           Case{"NaN share, ones column", 2.0, kNaN, true, true, kShare},
       }) {
    SCOPED_TRACE(c.label);
    Linear l;
    l.X = MakeMat(3, 2, {1, 0, 0, 1, 1, 1});
    l.y = MakeVec({1, 2, 3});
    l.lambda = c.lambda;
    l.alpha = c.alpha;
    l.fit_intercept = c.fit_intercept;
    l.append_ones = c.append_ones;
    EXPECT_THROW_SOURCE_MESSAGE(l.Run(), std::invalid_argument, "LinearRegression", c.want);
  }
}

TEST(LinearRegression, ClosedFormWarningsGoToStandardErrorInOrder) {
  struct Case {
    const char* label;
    double lambda, alpha;
    bool non_negative;
    std::vector<double> warm;
    std::string want;
  };
  const std::string kNonNegative =
      "Warning: LinearRegression with non-negative option not implemented, so ignored. Results will not be "
      "non-negative.\n";
  const std::string kWarm = "Warning: LinearRegression does not use warm-start weights, so ignored.\n";
  for (const Case& c : {
           Case{"both", 0.0, 0.0, true, {1, 1}, kNonNegative + kWarm},
           Case{"non-negative, ridge", 1.0, 0.0, true, {}, kNonNegative},
           Case{"warm start", 0.0, 0.3, false, {1, 1}, kWarm},
           Case{"elastic net path: none", 1.0, 0.5, true, {1, 1}, ""},
       }) {
    SCOPED_TRACE(c.label);
    const ChildOutcome run = RunInForkedChild([&] {
      Linear l;
      l.X = MakeMat(3, 2, {1, 0, 0, 1, 1, 1});
      l.y = MakeVec({1, -2, 3});
      l.lambda = c.lambda;
      l.alpha = c.alpha;
      l.non_negative = c.non_negative;
      l.warm = MakeVec(c.warm);
      l.Run();
      return 0;
    });
    EXPECT_TRUE(run.exited && run.status == 0) << run;
    EXPECT_EQ(run.err, c.want);
    EXPECT_EQ(run.out, "");
  }
}

// Minimisers from scikit-learn and NumPy (tests/data/matrixvector/make_fixtures.py), run to
// convergence with block_size 1.
TEST(LinearRegression, AgreesWithScikitLearnAtConvergence) {
  std::ifstream in(std::string(TARNELLA_TEST_DATA_DIR) + "/matrixvector/regression.json");
  ASSERT_TRUE(in) << "missing fixture";
  const nlohmann::json fixture = nlohmann::json::parse(in);
  const Mat X = MakeMat(fixture["rows"], fixture["cols"], fixture["X"].get<std::vector<double>>());
  const Vec y = MakeVec(fixture["y"].get<std::vector<double>>());
  for (const auto& c : fixture["cases"]) {
    SCOPED_TRACE(c["label"].get<std::string>());
    double b = 0;
    Linear l;
    l.X = X;
    l.y = y;
    l.lambda = c["lambda"];
    l.alpha = c["lasso_responsibility"];
    l.non_negative = c["non_negative"];
    l.fit_intercept = c["fit_intercept"];
    l.append_ones = c["append_ones_column"];
    l.intercept = &b;
    const Vec w = l.Run();
    const Vec want = MakeVec(c["weights"].get<std::vector<double>>());
    ASSERT_EQ(w.size(), want.size());
    for (Eigen::Index j = 0; j < w.size(); ++j) EXPECT_NEAR(w(j), want(j), 1e-6) << j;
    EXPECT_NEAR(b, c["intercept"].get<double>(), 1e-6);
  }
}

}  // namespace
}  // namespace tarnella
