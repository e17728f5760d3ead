/*
 * Copies strided float64 values row by row into a dense float matrix. Each row is gathered into a
 * buffer as it is narrowed and then handed to the loss tally, and the warnings come after the last
 * row, so a refused value ends the call before them.
 */
#include "io/DenseMemoryIO.h"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <stdexcept>
#include <vector>

#include "io/DenseIOCommon.h"
#include "utils/error_messages.h"

namespace tarnella::matrixio {

RowMajorMatrix<float> NarrowFloat64Matrix(const double* data, int64_t rows, int64_t cols, int64_t row_stride,
                                          int64_t col_stride, const std::string& name) {
  RowMajorMatrix<float> m = internal::AllocateRowMajorMatrix<float>(rows, cols);
  internal::NarrowingLoss loss(cols);
  unsigned long long read_as_zero = 0;
  std::vector<double> stored(static_cast<size_t>(cols));
  for (int64_t i = 0; i < rows; ++i) {
    // For example, a column-major 3 x 2 array has row_stride 1 and col_stride 3, so element (2, 1)
    // is data[2 + 3].
    const double* row = data + i * row_stride;
    float* out = m.data() + i * cols;
    for (int64_t j = 0; j < cols; ++j) {
      const double v = row[j * col_stride];
      const float f = static_cast<float>(v);
      // 1e39 is finite but becomes infinite as a float, so it is refused here; a stored infinity
      // fails the first test and passes.
      if (std::isfinite(v) && !std::isfinite(f)) {
        // The infinity's refusal is right, but it is the conversion that made it, so that is what the
        // message says, as the .npy reader says it.
        try {
          internal::RejectInfThenNaNOnRead(f, i, j);
        } catch (...) {
          std::throw_with_nested(std::runtime_error(SOURCE_MESSAGE_FROM_STRING(
              fmt::format("Unable to read float64 array '{}' into 32-bit float matrix due to overflow. Value {} "
                          "can't be converted to 32-bit float.",
                          name, v))));
        }
      }
      stored[static_cast<size_t>(j)] = v;
      out[j] = f;
      // 1e-50 narrows to 0 and counts; a stored 0 does not.
      read_as_zero += static_cast<unsigned long long>((v != 0) & (f == 0));
    }
    loss.AddRow(stored.data(), out);
  }
  internal::WarnOfFloat64ValuesReadAsZero("array", name.c_str(), read_as_zero);
  loss.Warn(fmt::format("float64 array '{}'", name));
  return m;
}

}  // namespace tarnella::matrixio
