// Logging set-up of a run: one console sink, an optional log file, and the named loggers "optm",
// "mtvc", "mxfm" and "ctrl" in spdlog's registry, which every component fetches by name.
#ifndef TARNELLA_UTILS_LOGGING_H
#define TARNELLA_UTILS_LOGGING_H

#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace tarnella {

namespace logging {

// Console sink that writes error and critical records to standard error and all others to
// standard output, flushing after every record. It colours the pattern's %^...%$ range by level
// whether or not the stream is a terminal, and serialises with every other console sink of the
// process through spdlog's console mutex.
class split_stdout_stderr_sink final : public spdlog::sinks::sink {
 public:
  split_stdout_stderr_sink();
  split_stdout_stderr_sink(const split_stdout_stderr_sink&) = delete;
  split_stdout_stderr_sink& operator=(const split_stdout_stderr_sink&) = delete;

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override;
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> sink_formatter) override;

 private:
  void Write(const spdlog::memory_buf_t& text, size_t start, size_t end);

  FILE* target_file_;
  std::mutex& mutex_;
  bool should_do_colors_;
  std::unique_ptr<spdlog::formatter> formatter_;
  std::array<std::string, spdlog::level::n_levels> colors_;
};

}  // namespace logging

// Creates the console sink, the optional log file sink (truncated) and the four named loggers,
// then applies the level lists of TARNELLA_LOG_LEVELS and of `levels` ("warn,ctrl=info" when
// null). Null text arguments mean "not given". Unknown sink level names, and a logger or level
// name in `levels` that is not one of the four loggers or a level name, throw
// std::invalid_argument; a second call throws spdlog's own error for the registered names.
void SetUpLogging(const char* levels, const char* console_level, bool time_stamps, bool concise,
                  const char* log_file_name, const char* log_file_level);

// Flushes the log file of SetUpLogging, when there is one. False when a record or a flush could not
// be written to it since then (a full disk, say): the file sink keeps quiet about it, so that the
// caller can fail the run naming the file.
bool FlushLogFile();

// The registered logger of that name; throws std::runtime_error "Unable to find <name> logger."
// when there is none.
std::shared_ptr<spdlog::logger> FetchLogger(const std::string& name);

}  // namespace tarnella

#endif  // TARNELLA_UTILS_LOGGING_H
