/*
 * Sets up the program's four spdlog loggers and the sinks they share. SetUpLogging builds a
 * console sink, which sends errors to stderr and the rest to stdout, and on request a file sink
 * that remembers failed writes; it then registers the loggers and loads their levels. A record
 * must pass its logger's level and then that of each sink. FetchLogger finds a logger by name once
 * setup has run, and FlushLogFile tells whether the log file has taken everything so far.
 */
#include "utils/logging.h"

#include <fmt/format.h>
#include <spdlog/cfg/helpers.h>
#include <spdlog/details/console_globals.h>
#include <spdlog/details/file_helper.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "utils/ProgressLine.h"
#include "utils/error_messages.h"

namespace tarnella {

namespace logging {

namespace {

constexpr const char* kReset = "\033[m";

}  // namespace

// Takes spdlog's process-wide console mutex instead of one of its own, so its records do not mix
// with those of spdlog's own console sinks. The colors are indexed by the numeric value of the
// level.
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

// Writes the bytes from `start` up to but not including `end`; the caller must hold the mutex,
// since target_file_ changes during a record.
void split_stdout_stderr_sink::Write(const spdlog::memory_buf_t& text, size_t start, size_t end) {
  std::fwrite(text.data() + start, sizeof(char), end - start, target_file_);
}

void split_stdout_stderr_sink::log(const spdlog::details::log_msg& msg) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The formatter sets this range only when the pattern marks one, and another sink may have left
  // its own values in the message. Cleared, it makes an unmarked pattern take the plain branch
  // below.
  msg.color_range_start = 0;
  msg.color_range_end = 0;
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  // Only error and critical records go to stderr; warnings stay on stdout.
  const bool to_stderr = msg.level > spdlog::level::warn;
  if (to_stderr) target_file_ = stderr;
  // Lives to the end of the function, so it covers the writes and the flush and ends before the
  // mutex is released.
  const ProgressLinePause pause(to_stderr ? STDERR_FILENO : STDOUT_FILENO);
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
  // Flushed after each record, so that lines sent to stdout and stderr appear in the order they
  // were logged even when stdout is buffered.
  std::fflush(target_file_);
  if (to_stderr) target_file_ = stdout;
}

// Between records the target is stdout, so that is what gets flushed; log has already flushed each
// stderr record itself.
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

// The library's file sink, except that a record or a flush that cannot be written is remembered
// instead of reported through the library's own error line (which a small log never reaches before
// the file is closed unchecked at exit).
class checked_file_sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // A file that cannot be opened is not remembered as a failure: the exception of open leaves the
  // constructor and so ends the setup.
  checked_file_sink(const std::string& file_name, bool truncate) { file_.open(file_name, truncate); }

  bool failed() const { return failed_.load(std::memory_order_relaxed); }

 protected:
  // Called by base_sink with its mutex held, so formatter_ and file_ need no further lock.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    try {
      file_.write(formatted);
    } catch (const spdlog::spdlog_ex&) {
      // Not cleared again, so one lost record marks the whole log as failed. It is atomic because
      // failed() reads it without the sink's mutex.
      failed_.store(true, std::memory_order_relaxed);
    }
  }

  void flush_() override {
    try {
      // Writes are buffered, so a full disk may show only here and not when the record was
      // written.
      file_.flush();
    } catch (const spdlog::spdlog_ex&) {
      failed_.store(true, std::memory_order_relaxed);
    }
  }

 private:
  spdlog::details::file_helper file_;
  std::atomic<bool> failed_{false};
};

// The run's log file sink, null without one.
std::shared_ptr<checked_file_sink>& LogFileSink() {
  static std::shared_ptr<checked_file_sink> sink;
  return sink;
}

// The level parser maps every unknown name to off, so "off" itself must be told apart.
bool ParseSinkLevel(const char* name, spdlog::level::level_enum* level) {
  *level = spdlog::level::from_str(name);
  // On false, *level holds off, which is not a level the user chose, so callers must throw instead
  // of using it.
  return *level != spdlog::level::off || std::string(name) == "off";
}

std::string Trimmed(const std::string& text) {
  const char* blanks = " \n\r\t";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  // For "  info " the first kept index is 2 and the last 5, so 5 - 2 + 1 = 4 characters remain.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The library's level-list loader skips an entry whose level it does not know, and keeps a level
// for a logger that never comes: a misspelt entry would leave the run at its default levels without
// a word. Entries are read as the loader reads them (comma-separated, trimmed, level names in any
// case).
void CheckLevelList(const char* levels) {
  const std::string list(levels);
  size_t start = 0;
  // For "warn,ctrl=info", 14 characters long, the entries start at 0 and 5; the second ends at 14,
  // which sets start to 15 and stops the loop. An empty list gives one empty entry, which is
  // skipped.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    const size_t equals = entry.find('=');
    const std::string logger = equals == std::string::npos ? std::string() : Trimmed(entry.substr(0, equals));
    std::string level = Trimmed(equals == std::string::npos ? entry : entry.substr(equals + 1));
    // ParseSinkLevel compares exact lower-case names, so "INFO" is accepted in this list only
    // because it is lowered here.
    for (char& c : level) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // An entry without a name, such as "warn", sets the level of the loggers not named in the
    // list, so an empty name is valid.
    if (!logger.empty() && logger != "optm" && logger != "mtvc" && logger != "mxfm" && logger != "ctrl") {
      throw std::invalid_argument(SOURCE_MESSAGE(
          "Unknown logger '%s' in log levels '%s', valid loggers are optm, mtvc, mxfm and ctrl, "
          "and valid levels are trace, debug, info, warning, error, critical and off.",
          logger.c_str(), levels));
    }
    spdlog::level::level_enum parsed;
    if (!ParseSinkLevel(level.c_str(), &parsed)) {
      throw std::invalid_argument(SOURCE_MESSAGE(
          "Unknown level '%s' in log levels '%s', valid levels are trace, debug, info, warning, "
          "error, critical and off.",
          level.c_str(), levels));
    }
  }
}

// The markers %^ and %$ enclose the part that the console sink colors. The concise patterns have
// none, so concise output is plain.
const char* ConsolePattern(bool time_stamps, bool concise) {
  if (concise) return time_stamps ? "[%H:%M:%S] %v" : "%v";
  return time_stamps ? "[%Y-%m-%d %H:%M:%S.%e] [%n] [%^%l%$] %v" : "[%n,%^%l%$] %v";
}

}  // namespace

// Null arguments choose defaults: the console shows warnings and above, no log file is made, and a
// log file without a level takes everything. Meant to run once per process, since spdlog refuses
// to register a logger name twice.
void SetUpLogging(const char* levels, const char* console_level, bool time_stamps, bool concise,
                  const char* log_file_name, const char* log_file_level) {
  std::vector<spdlog::sink_ptr> sinks;

  auto console = std::make_shared<logging::split_stdout_stderr_sink>();
  spdlog::level::level_enum level = spdlog::level::warn;
  if (console_level != nullptr && !ParseSinkLevel(console_level, &level)) {
    throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(std::string("Unknown console level given.")));
  }
  console->set_level(level);
  // A sink that is off is not attached at all, so no record is handed to it.
  if (console->level() != spdlog::level::off) sinks.push_back(console);
  console->set_pattern(ConsolePattern(time_stamps, concise));

  if (log_file_name != nullptr) {
    // Created (and so truncated) before its level is known: an "off" file still ends up empty.
    auto file = std::make_shared<checked_file_sink>(log_file_name, true);
    // Remembered even when its level turns out to be off, so that FlushLogFile covers each file
    // that was opened.
    LogFileSink() = file;
    // The variable still holds the console's level, which would otherwise become the file's
    // default.
    level = spdlog::level::trace;
    if (log_file_level != nullptr && !ParseSinkLevel(log_file_level, &level)) {
      throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(std::string("Unknown logfile level given.")));
    }
    file->set_level(level);
    if (file->level() != spdlog::level::off) sinks.push_back(file);
    file->set_pattern("[%Y-%m-%d %H:%M:%S.%e%z] [%n] [%l] %v");
  }

  // Checked before any logger is registered, so a misspelt list throws without leaving some
  // loggers behind.
  if (levels != nullptr) CheckLevelList(levels);

  for (const char* name : {"optm", "mtvc", "mxfm", "ctrl"}) {
    // The four loggers share the same sink objects, so a sink's level and pattern apply to them
    // all.
    spdlog::register_logger(std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end()));
  }

  const char* environment = std::getenv("TARNELLA_LOG_LEVELS");
  if (environment != nullptr && environment[0] != '\0') spdlog::cfg::helpers::load_levels(environment);
  // With the default, ctrl passes info records and the others warnings and above. An info record
  // of ctrl is then still dropped by a console at warn but kept by a log file at trace.
  spdlog::cfg::helpers::load_levels(levels != nullptr ? levels : "warn,ctrl=info");
}

// Flushes before reading the flag, since buffered records may fail only then. The result also
// covers earlier failures, and a run without a log file counts as success.
bool FlushLogFile() {
  const std::shared_ptr<checked_file_sink>& file = LogFileSink();
  if (!file) return true;
  file->flush();
  return !file->failed();
}

std::shared_ptr<spdlog::logger> FetchLogger(const std::string& name) {
  // Raised from a lambda, as every fetch site of the program does, so the message names
  // "operator()".
  auto fetch = [&name] {
    // spdlog::get gives null for a name that is not registered, which is also the case for the
    // four loggers before SetUpLogging has run.
    std::shared_ptr<spdlog::logger> logger = spdlog::get(name);
    if (!logger)
      throw std::runtime_error(SOURCE_MESSAGE_FROM_STRING(fmt::format("Unable to find {} logger.", name)));
    return logger;
  };
  return fetch();
}

}  // namespace tarnella
