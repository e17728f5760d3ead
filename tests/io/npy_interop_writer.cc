// Writes .npy files of every element type, order and a few shapes with the library's writer, for
// npy_interop_check.py to load with NumPy. usage: npy_interop_writer <directory>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "io/DenseNumpyFileIOSupport.h"

namespace {

using tarnella::RowMajorMatrix;

// Element k (row-major index) of each matrix; npy_interop_check.py computes the same values.
const double kFloatScales[5] = {1e-30, 1e-10, 1.0, 1e10, 1e30};
const double kDoubleScales[5] = {1e-300, 1e-100, 1.0, 1e100, 1e300};

int IntValue(int64_t k) { return static_cast<int32_t>(static_cast<uint32_t>(k * 2654435761LL)); }
float FloatValue(int64_t k) { return static_cast<float>((k - 3) / 8.0 * kFloatScales[k % 5]); }
double DoubleValue(int64_t k) { return (k - 3) / 8.0 * kDoubleScales[k % 5]; }

template <typename T>
void Write(const std::string& dir, const char* type, int rows, int cols, T (*value)(int64_t)) {
  RowMajorMatrix<T> m(rows, cols);
  for (int64_t k = 0; k < m.size(); ++k) m.data()[k] = value(k);
  for (bool fortran : {false, true}) {
    const std::string name = dir + "/" + type + "_" + (fortran ? "F" : "C") + "_" + std::to_string(rows) +
                             "x" + std::to_string(cols) + ".npy";
    tarnella::matrixio::WriteMatrixToNumpyFile<T>(name, m, fortran);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  try {
    const int shapes[][2] = {{2, 3}, {1, 5}, {4, 1}, {3, 7}, {0, 3}, {17, 9}};
    for (const auto& s : shapes) {
      Write<int>(argv[1], "i4", s[0], s[1], IntValue);
      Write<float>(argv[1], "f4", s[0], s[1], FloatValue);
      Write<double>(argv[1], "f8", s[0], s[1], DoubleValue);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
