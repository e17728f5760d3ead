#include "utils/logging.h"

#include <fmt/format.h>
#include <spdlog/cfg/helpers.h>
#include <spdlog/details/console_globals.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "utils/error_messages.h"

namespace tarnella {

namespace logging {

namespace {

constexpr const char* kReset = "\033[m";

}  // namespace

split_stdout_stderr_sink::split_stdout_stderr_sink()
    : target_file_(stdout),
      mutex_(spdlog::details::console_mutex::mutex()),
      should_do_colors_(true),
      formatter_(std::make_unique<spdlog::pattern_formatter>()) {
  namespace level = spdlog::level;
  colors_[level::trace] = "\033[37m";
  colors_[level::debug] = "\033[36m";
  colors_[level::info] = "\033[32m";
  colors_[level::warn] = "\033[33m\033[1m";
  colors_[level::err] = "\033[31m\033[1m";
  colors_[level::critical] = "\033[1m\033[41m";
  colors_[level::off] = kReset;
}

void split_stdout_stderr_sink::Write(const spdlog::memory_buf_t& text, size_t start, size_t end) {
  std::fwrite(text.data() + start, sizeof(char), end - start, target_file_);
}

void split_stdout_stderr_sink::log(const spdlog::details::log_msg& msg) {
  std::lock_guard<std::mutex> lock(mutex_);
  msg.color_range_start = 0;
  msg.color_range_end = 0;
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  const bool to_stderr = msg.level > spdlog::level::warn;
  if (to_stderr) target_file_ = stderr;
  if (should_do_colors_ && msg.color_range_end > msg.color_range_start) {
    Write(formatted, 0, msg.color_range_start);
    const std::string& color = colors_[static_cast<size_t>(msg.level)];
    std::fwrite(color.data(), sizeof(char), color.size(), target_file_);
    Write(formatted, msg.color_range_start, msg.color_range_end);
    std::fputs(kReset, target_file_);
    Write(formatted, msg.color_range_end, formatted.size());
  } else {
    Write(formatted, 0, formatted.size());
  }
  std::fflush(target_file_);
  if (to_stderr) target_file_ = stdout;
}

void split_stdout_stderr_sink::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fflush(target_file_);
}

void split_stdout_stderr_sink::set_pattern(const std::string& pattern) {
  std::lock_guard<std::mutex> lock(mutex_);
  formatter_ = std::make_unique<spdlog::pattern_formatter>(pattern);
}

void split_stdout_stderr_sink::set_formatter(std::unique_ptr<spdlog::formatter> sink_formatter) {
  std::lock_guard<std::mutex> lock(mutex_);
  formatter_ = std::move(sink_formatter);
}

}  // namespace logging

namespace {

// The level parser maps every unknown name to off, so "off" itself must be told apart.
bool ParseSinkLevel(const char* name, spdlog::level::level_enum* level) {
  *level = spdlog::level::from_str(name);
  return *level != spdlog::level::off || std::string(name) == "off";
}

const char* ConsolePattern(bool time_stamps, bool concise) {
  if (concise) return time_stamps ? "[%H:%M:%S] %v" : "%v";
  return time_stamps ? "[%Y-%m-%d %H:%M:%S.%e] [%n] [%^%l%$] %v" : "[%n,%^%l%$] %v";
}

}  // namespace

void SetUpLogging(const char* levels, const char* console_level, bool time_stamps, bool concise,
                  const char* log_file_name, const char* log_file_level) {
  std::vector<spdlog::sink_ptr> sinks;

  auto console = std::make_shared<logging::split_stdout_stderr_sink>();
  spdlog::level::level_enum level = spdlog::level::warn;
  if (console_level != nullptr && !ParseSinkLevel(console_level, &level)) {
    throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(std::string("Unknown console level given.")));
  }
  console->set_level(level);
  if (console->level() != spdlog::level::off) sinks.push_back(console);
  console->set_pattern(ConsolePattern(time_stamps, concise));

  if (log_file_name != nullptr) {
    // Created (and so truncated) before its level is known: an "off" file still ends up empty.
    auto file = std::make_shared<spdlog::sinks::basic_file_sink<std::mutex>>(log_file_name, true);
    level = spdlog::level::trace;
    if (log_file_level != nullptr && !ParseSinkLevel(log_file_level, &level)) {
      throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(std::string("Unknown logfile level given.")));
    }
    file->set_level(level);
    if (file->level() != spdlog::level::off) sinks.push_back(file);
    file->set_pattern("[%Y-%m-%d %H:%M:%S.%e%z] [%n] [%l] %v");
  }

  for (const char* name : {"optm", "mtvc", "mxfm", "ctrl"}) {
    spdlog::register_logger(std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end()));
  }

  const char* environment = std::getenv("TARNELLA_LOG_LEVELS");
  if (environment != nullptr && environment[0] != '\0') spdlog::cfg::helpers::load_levels(environment);
  spdlog::cfg::helpers::load_levels(levels != nullptr ? levels : "warn,ctrl=info");
}

std::shared_ptr<spdlog::logger> FetchLogger(const std::string& name) {
  // Raised from a lambda, as every fetch site of the program does, so the message names
  // "operator()".
  auto fetch = [&name] {
    std::shared_ptr<spdlog::logger> logger = spdlog::get(name);
    if (!logger)
      throw std::runtime_error(SOURCE_MESSAGE_FROM_STRING(fmt::format("Unable to find {} logger.", name)));
    return logger;
  };
  return fetch();
}

}  // namespace tarnella
