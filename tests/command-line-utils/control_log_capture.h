// Test helpers of the program's library: a "ctrl" logger whose records land in a string, and a
// scratch folder for matrix files.
#ifndef TARNELLA_TESTS_COMMAND_LINE_UTILS_CONTROL_LOG_CAPTURE_H
#define TARNELLA_TESTS_COMMAND_LINE_UTILS_CONTROL_LOG_CAPTURE_H

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace tarnella::testing {

// Registers "ctrl" with one sink that writes each record's text (pattern `pattern`) into `Text()`,
// and a silent "mxfm" for the transformations the loaders run; drops both at the end of the scope.
class ControlLogCapture {
 public:
  explicit ControlLogCapture(const char* pattern = "%v") {
    spdlog::drop("ctrl");
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text_);
    sink->set_pattern(pattern);
    auto logger = std::make_shared<spdlog::logger>("ctrl", sink);
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
    spdlog::drop("mxfm");
    auto transformations =
        std::make_shared<spdlog::logger>("mxfm", std::make_shared<spdlog::sinks::null_sink_mt>());
    transformations->set_level(spdlog::level::off);
    spdlog::register_logger(transformations);
  }
  ControlLogCapture(const ControlLogCapture&) = delete;
  ControlLogCapture& operator=(const ControlLogCapture&) = delete;
  ~ControlLogCapture() {
    spdlog::drop("ctrl");
    spdlog::drop("mxfm");
  }

  std::string Text() const { return text_.str(); }
  void Clear() { text_.str(""); }

 private:
  std::ostringstream text_;
};

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quellmix-test-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    path_ = made != nullptr ? made : pattern;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  // Writes `contents` to the file `name` in the folder and returns its path.
  std::string Write(const std::string& name, const std::string& contents) const {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  std::string Path(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }

 private:
  std::string path_;
};

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_COMMAND_LINE_UTILS_CONTROL_LOG_CAPTURE_H
