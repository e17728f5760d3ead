// Runs one transformation specification through the float dense driver on an empty matrix, so that
// a pipeline that loads and saves its own files can be checked from outside.
// usage: transformation_pipeline_runner <specification>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <exception>

#include "matrixvector/matrix_transformation_drivers.h"
#include "utils/error_messages.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <specification>\n", argv[0]);
    return 2;
  }
  try {
    spdlog::register_logger(std::make_shared<spdlog::logger>("mxfm"));
    tarnella::RowMajorMatrix<float> matrix;
    tarnella::TransformMatrixAccordingToSpecInPlace(tarnella::MatrixTransformationSpec(argv[1]), &matrix,
                                                    nullptr);
  } catch (...) {
    std::fputs(tarnella::RenderExceptionChain(std::current_exception()).c_str(), stderr);
    return 1;
  }
  return 0;
}
