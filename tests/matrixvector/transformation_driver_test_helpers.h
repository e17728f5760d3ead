// Helpers for the tests of the transformation drivers: an "mxfm" logger at debug level whose lines
// the tests read, and one-call runs of a specification text over a matrix.
#ifndef TARNELLA_TESTS_MATRIXVECTOR_TRANSFORMATION_DRIVER_TEST_HELPERS_H
#define TARNELLA_TESTS_MATRIXVECTOR_TRANSFORMATION_DRIVER_TEST_HELPERS_H

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "matrixvector/matrix_transformation_drivers.h"
#include "matrixvector/matrix_transformation_language.h"

namespace tarnella::testing {

// Installs (once per process) an "mxfm" logger that writes bare messages at debug level into a
// string, and empties that string. Tests in one binary run one after another, so one capture
// serves them all.
class MxfmLog {
 public:
  MxfmLog() {
    Stream().str("");
    Logger()->set_level(spdlog::level::debug);
  }
  std::string Text() const { return Stream().str(); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(Text());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Whether some line equals `line` exactly.
  bool Has(const std::string& line) const {
    for (const std::string& l : Lines())
      if (l == line) return true;
    return false;
  }
  static void SetLevel(spdlog::level::level_enum level) { Logger()->set_level(level); }
  // Makes sure the logger exists without touching what it captured.
  static void Install() { Logger(); }

 private:
  static std::ostringstream& Stream() {
    static std::ostringstream stream;
    return stream;
  }
  static std::shared_ptr<spdlog::logger> Logger() {
    static std::shared_ptr<spdlog::logger> logger = [] {
      spdlog::drop("mxfm");
      auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(Stream());
      auto created = std::make_shared<spdlog::logger>("mxfm", sink);
      created->set_pattern("%v");
      spdlog::register_logger(created);
      return created;
    }();
    return logger;
  }
};

// Every test binary that includes this header has the logger before its first test: ctest runs each
// test in a process of its own.
inline const bool kMxfmLogInstalled = (MxfmLog::Install(), true);

// The matrix after running `spec` over it.
template <typename M>
M Transformed(const std::string& spec, M matrix, std::mt19937* rng = nullptr) {
  MxfmLog::Install();
  TransformMatrixAccordingToSpecInPlace(MatrixTransformationSpec(spec), &matrix, rng);
  return matrix;
}

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_MATRIXVECTOR_TRANSFORMATION_DRIVER_TEST_HELPERS_H
