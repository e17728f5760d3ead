// libFuzzer target of the centrality specification strings: any bytes must yield a parsed
// specification or a std::exception, never a crash or a hang. A specification that parses is also
// carried through the entry point on a small float matrix and a small matrix of category codes, so
// that whatever sigma the parser lets through reaches the kernels.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "matrixvector/centrality_vectors.h"
#include "matrixvector/eigen_types.h"

namespace {

const tarnella::RowMajorMatrix<float>& Dense() {
  static const tarnella::RowMajorMatrix<float> matrix = [] {
    tarnella::RowMajorMatrix<float> m(3, 4);
    m << 1, 2, 0, 4, 0, 1, 3, 1, 2, 2, 2, 2;
    return m;
  }();
  return matrix;
}

const tarnella::RowMajorMatrix<int>& Codes() {
  static const tarnella::RowMajorMatrix<int> matrix = [] {
    tarnella::RowMajorMatrix<int> m(4, 3);
    m << 0, 2, 1, 1, 0, 1, 0, 0, 3, 2, 1, 0;
    return m;
  }();
  return matrix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 12)) return 0;
  const std::string spec(reinterpret_cast<const char*>(data), size);
  try {
    const tarnella::CentralitySpec parsed(spec);
    (void)parsed;
  } catch (const std::exception&) {
    return 0;
  }
  try {
    tarnella::ComputeCentralityVectorFromMatrixAndSpec<float>(Dense(), spec);
  } catch (const std::exception&) {
  }
  try {
    tarnella::ComputeCentralityVectorFromMatrixAndSpec<double>(Codes(), spec);
  } catch (const std::exception&) {
  }
  return 0;
}
