/*
 * Checks which log records reach standard output, standard error and a log file, and how each
 * logger's level is chosen. A record has to pass its logger's level first and then the level of
 * each sink. Tests that compare output set up logging in a forked child, which keeps the captured
 * streams and spdlog's process-wide registry apart from the test process. The level tests run in
 * the process itself, on a fixture that clears the registry and the environment variable around
 * each case.
 */
#include "utils/logging.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/forked_child.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::ChildOutcome;
using testing::RunInForkedChild;

// One record of every level through "optm" and "ctrl", in this order.
void LogOneOfEach() {
  // SetUpLogging must have run before, since FetchLogger throws for a name that is not registered.
  auto optm = FetchLogger("optm");
  auto ctrl = FetchLogger("ctrl");
  optm->trace("optm trace");
  optm->debug("optm debug");
  optm->info("optm info");
  optm->warn("optm warn {}", 1);
  optm->error("optm error");
  ctrl->info("ctrl info");
  ctrl->warn("ctrl warn");
  ctrl->critical("ctrl critical");
}

// A file that cannot be opened also reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Digits become '9', so that lines with time stamps compare whole against a fixed text. In log file
// lines the sign of the time-zone offset (after "[YYYY-MM-DD HH:MM:SS.mmm") becomes '+'.
std::string MaskDigits(std::string text, bool zone_sign = false) {
  // Digits in the message text change too: "optm warn 1" becomes "optm warn 9".
  for (char& c : text) {
    if (c >= '0' && c <= '9') c = '9';
  }
  if (zone_sign) {
    size_t line = 0;
    // The opening bracket, date, blank and time take 1 + 10 + 1 + 12 = 24 characters, which puts
    // the sign at offset 24 of a line. The loop ends on a remainder too short to hold one, such as
    // the empty rest after the last newline.
    while (line + 24 < text.size()) {
      if (text[line + 24] == '-') text[line + 24] = '+';
      const size_t end = text.find('\n', line);
      if (end == std::string::npos) break;
      line = end + 1;
    }
  }
  return text;
}

// A fresh registry and environment for the cases that run in the test process itself.
class LoggingLevels : public ::testing::Test {
 protected:
  // SetUpLogging fails on names already registered, and a level list left in the environment would
  // alter the expected levels.
  void SetUp() override {
    spdlog::drop_all();
    unsetenv("TARNELLA_LOG_LEVELS");
  }
  // Clearing afterwards matters to the forked tests as well: a child starts with a copy of this
  // process's registry and environment.
  void TearDown() override {
    spdlog::drop_all();
    unsetenv("TARNELLA_LOG_LEVELS");
  }
  static spdlog::level::level_enum LevelOf(const char* name) { return FetchLogger(name)->level(); }
};

TEST(SetUpLogging, DefaultsRouteWarnToStdoutAndErrorsToStderr) {
  const ChildOutcome run = RunInForkedChild([] {
    // The arguments are the logger levels, the console level, the time stamp switch, the concise
    // switch, the log file and its level. Null selects the default.
    SetUpLogging(nullptr, nullptr, false, true, nullptr, nullptr);
    LogOneOfEach();
    return 0;
  });
  ASSERT_TRUE(run.exited && run.status == 0) << run;
  // The console sink sits at warn and the default list leaves "optm" at warn, "ctrl" at info:
  // "ctrl info" passes its logger but not the sink.
  EXPECT_EQ(run.out, "optm warn 1\nctrl warn\n");
  EXPECT_EQ(run.err, "optm error\nctrl critical\n");
}

TEST(SetUpLogging, ConsoleLevelAndLevelsArgumentOpenTheLowerLevels) {
  const ChildOutcome run = RunInForkedChild([] {
    // The bare "debug" applies to "optm" and the named entry to "ctrl". The console sink at trace
    // holds nothing back, so "optm trace" is stopped by its logger.
    SetUpLogging("debug,ctrl=info", "trace", false, true, nullptr, nullptr);
    LogOneOfEach();
    return 0;
  });
  ASSERT_TRUE(run.exited && run.status == 0) << run;
  EXPECT_EQ(run.out, "optm debug\noptm info\noptm warn 1\nctrl info\nctrl warn\n");
  EXPECT_EQ(run.err, "optm error\nctrl critical\n");
}

TEST(SetUpLogging, ConsoleLevelOffWritesNothing) {
  const ChildOutcome run = RunInForkedChild([] {
    // Loggers at trace let all records through, so the silence is due to the console sink alone.
    SetUpLogging("trace", "off", false, false, nullptr, nullptr);
    LogOneOfEach();
    return 0;
  });
  ASSERT_TRUE(run.exited && run.status == 0) << run;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST(SetUpLogging, NonConciseOutputColoursTheLevelNameEvenWhenRedirected) {
  const ChildOutcome run = RunInForkedChild([] {
    SetUpLogging("trace", "trace", false, false, nullptr, nullptr);
    LogOneOfEach();
    return 0;
  });
  ASSERT_TRUE(run.exited && run.status == 0) << run;
  // Only the level name stands between the escape sequences. The streams are split as in concise
  // output, with error and critical on standard error.
  EXPECT_EQ(run.out,
            "[optm,\033[37mtrace\033[m] optm trace\n"
            "[optm,\033[36mdebug\033[m] optm debug\n"
            "[optm,\033[32minfo\033[m] optm info\n"
            "[optm,\033[33m\033[1mwarning\033[m] optm warn 1\n"
            "[ctrl,\033[32minfo\033[m] ctrl info\n"
            "[ctrl,\033[33m\033[1mwarning\033[m] ctrl warn\n");
  EXPECT_EQ(run.err,
            "[optm,\033[31m\033[1merror\033[m] optm error\n"
            "[ctrl,\033[1m\033[41mcritical\033[m] ctrl critical\n");
}

TEST(SetUpLogging, TimeStampPatterns) {
  struct Case {
    bool concise;
    const char* want;  // standard output, digits masked
  };
  // Masking reaches into the colour codes as well, so the 33 and 1 around "warning" are compared
  // as 99 and 9. The concise form shows the time but neither logger nor level.
  for (const Case& c :
       {Case{true, "[99:99:99] ctrl warn\n"},
        Case{false, "[9999-99-99 99:99:99.999] [ctrl] [\033[99m\033[9mwarning\033[m] ctrl warn\n"}}) {
    SCOPED_TRACE(c.concise);
    const ChildOutcome run = RunInForkedChild([&c] {
      SetUpLogging(nullptr, nullptr, true, c.concise, nullptr, nullptr);
      FetchLogger("ctrl")->warn("ctrl warn");
      return 0;
    });
    ASSERT_TRUE(run.exited && run.status == 0) << run;
    EXPECT_EQ(MaskDigits(run.out), c.want);
  }
}

TEST(SetUpLogging, LogFileIsTruncatedAndTakesEveryLevelTheLoggersPass) {
  // An array and not a pointer to a literal, because mkstemp writes the final name over the X
  // characters.
  char path[] = "/tmp/tarnella_log_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Old text in the file makes a missing truncation visible in the comparison below.
  ASSERT_EQ(write(fd, "old content\n", 12), 12);
  close(fd);

  ChildOutcome run = RunInForkedChild([&path] {
    SetUpLogging("optm=debug", "off", false, true, path, nullptr);
    LogOneOfEach();
    // Drops the loggers and with them the file sink, so that buffered records are in the file
    // before the parent reads it.
    spdlog::shutdown();
    return 0;
  });
  ASSERT_TRUE(run.exited && run.status == 0) << run;
  // "optm" at debug (named), "ctrl" at the default info; the file sink at trace takes them all.
  EXPECT_EQ(MaskDigits(ReadFile(path), true),
            "[9999-99-99 99:99:99.999+99:99] [optm] [debug] optm debug\n"
            "[9999-99-99 99:99:99.999+99:99] [optm] [info] optm info\n"
            "[9999-99-99 99:99:99.999+99:99] [optm] [warning] optm warn 9\n"
            "[9999-99-99 99:99:99.999+99:99] [optm] [error] optm error\n"
            "[9999-99-99 99:99:99.999+99:99] [ctrl] [info] ctrl info\n"
            "[9999-99-99 99:99:99.999+99:99] [ctrl] [warning] ctrl warn\n"
            "[9999-99-99 99:99:99.999+99:99] [ctrl] [critical] ctrl critical\n");
  // The console is off while the file fills, which shows that the two sinks have separate levels.
  EXPECT_EQ(run.out + run.err, "");

  // A file level of off still empties the file and then writes nothing to it.
  run = RunInForkedChild([&path] {
    SetUpLogging("trace", "off", false, true, path, "off");
    LogOneOfEach();
    spdlog::shutdown();
    return 0;
  });
  ASSERT_TRUE(run.exited && run.status == 0) << run;
  EXPECT_EQ(ReadFile(path), "");
  unlink(path);
}

TEST_F(LoggingLevels, UnknownSinkLevelsAreRefusedBeforeAnyLoggerExists) {
  // Sink levels are matched with their case, so "Off" is refused here, although the list of logger
  // levels accepts any case.
  EXPECT_THROW_SOURCE_MESSAGE(SetUpLogging(nullptr, "Off", false, true, nullptr, nullptr),
                              std::invalid_argument, "SetUpLogging", "Unknown console level given.");
  // spdlog::get returns null for a name that is not registered, so the refusal left no
  // half-finished setup behind.
  EXPECT_EQ(spdlog::get("ctrl"), nullptr);
  EXPECT_THROW_SOURCE_MESSAGE(SetUpLogging(nullptr, "off", false, true, "/dev/null", "loud"),
                              std::invalid_argument, "SetUpLogging", "Unknown logfile level given.");
  EXPECT_EQ(spdlog::get("ctrl"), nullptr);
}

TEST_F(LoggingLevels, DefaultListOverridesTheEnvironment) {
  // Without a levels argument the built-in list is applied over the environment and names "optm"
  // itself, so the debug level set here is lost.
  setenv("TARNELLA_LOG_LEVELS", "optm=debug", 1);
  SetUpLogging(nullptr, "off", false, true, nullptr, nullptr);
  EXPECT_EQ(LevelOf("optm"), spdlog::level::warn);
  EXPECT_EQ(LevelOf("mtvc"), spdlog::level::warn);
  EXPECT_EQ(LevelOf("mxfm"), spdlog::level::warn);
  EXPECT_EQ(LevelOf("ctrl"), spdlog::level::info);
}

TEST_F(LoggingLevels, EnvironmentKeepsLoggersTheArgumentDoesNotName) {
  setenv("TARNELLA_LOG_LEVELS", "mxfm=trace", 1);
  // An argument replaces the built-in list. "mtvc", named by neither source, therefore stays at
  // info and not at the warn of the default list.
  SetUpLogging("optm=debug", "off", false, true, nullptr, nullptr);
  EXPECT_EQ(LevelOf("optm"), spdlog::level::debug);
  EXPECT_EQ(LevelOf("mxfm"), spdlog::level::trace);
  EXPECT_EQ(LevelOf("mtvc"), spdlog::level::info);
  EXPECT_EQ(LevelOf("ctrl"), spdlog::level::info);
}

TEST_F(LoggingLevels, BareLevelsSetTheLoggersTheListDoesNotName) {
  // "err" without a name is the level for the loggers not listed, and "mtvc" keeps its own entry.
  SetUpLogging("err,mtvc=critical", "off", false, true, nullptr, nullptr);
  EXPECT_EQ(LevelOf("optm"), spdlog::level::err);
  EXPECT_EQ(LevelOf("mtvc"), spdlog::level::critical);
  EXPECT_EQ(LevelOf("mxfm"), spdlog::level::err);
  EXPECT_EQ(LevelOf("ctrl"), spdlog::level::err);
}

TEST_F(LoggingLevels, TheEnvironmentListSkipsUnknownNames) {
  // The unknown level and the unknown logger are passed over one by one, and the valid entry
  // between them still counts. The same mistakes in the argument are errors.
  setenv("TARNELLA_LOG_LEVELS", "ctrl=loud,mxfm=debug,nope=trace", 1);
  SetUpLogging("mtvc=critical", "off", false, true, nullptr, nullptr);
  EXPECT_EQ(LevelOf("optm"), spdlog::level::info);
  EXPECT_EQ(LevelOf("mtvc"), spdlog::level::critical);
  EXPECT_EQ(LevelOf("mxfm"), spdlog::level::debug);
  EXPECT_EQ(LevelOf("ctrl"), spdlog::level::info);
}

TEST_F(LoggingLevels, AnUnknownLoggerOrLevelInTheArgumentIsRefusedBeforeAnyLoggerExists) {
  struct Case {
    const char* levels;
    const char* want;
  };
  // The common end of all the messages. A wrong logger name adds the valid loggers before it.
  const std::string valid = "valid levels are trace, debug, info, warning, error, critical and off.";
  for (const Case& c :
       {Case{"ctrl=loud", "Unknown level 'loud' in log levels 'ctrl=loud', "},
        Case{"warn,optm=", "Unknown level '' in log levels 'warn,optm=', "},
        Case{"info,loud", "Unknown level 'loud' in log levels 'info,loud', "},
        Case{"ctl=debug",
             "Unknown logger 'ctl' in log levels 'ctl=debug', valid loggers are optm, mtvc, mxfm and ctrl, "
             "and "},
        Case{"CTRL=debug",
             "Unknown logger 'CTRL' in log levels 'CTRL=debug', valid loggers are optm, mtvc, mxfm and "
             "ctrl, and "}}) {
    SCOPED_TRACE(c.levels);
    // Logger names are compared with their case, so "CTRL" is unknown. An empty level after "=" is
    // refused too, and one bad entry is enough to reject a list that also has valid ones.
    EXPECT_THROW_SOURCE_MESSAGE(SetUpLogging(c.levels, "off", false, true, nullptr, nullptr),
                                std::invalid_argument, "CheckLevelList", c.want + valid);
    EXPECT_EQ(spdlog::get("ctrl"), nullptr);
  }
}

TEST_F(LoggingLevels, LevelNamesAreReadAsTheLoaderReadsThem) {
  // Any case, blanks around names and levels, empty entries, and the loader's short names.
  SetUpLogging(" DEBUG ,, ctrl = Warn , mtvc=err", "off", false, true, nullptr, nullptr);
  EXPECT_EQ(LevelOf("optm"), spdlog::level::debug);
  EXPECT_EQ(LevelOf("mxfm"), spdlog::level::debug);
  EXPECT_EQ(LevelOf("ctrl"), spdlog::level::warn);
  EXPECT_EQ(LevelOf("mtvc"), spdlog::level::err);
}

TEST(FlushLogFile, TellsWhetherEveryRecordReachedTheFile) {
  struct Case {
    const char* file;
    int records;
    int want;  // 1: written, 0: not
  };
  // A full device fails at the flush for a small log and at a write for a large one.
  for (const Case& c :
       {Case{nullptr, 1, 1}, Case{"/dev/null", 1, 1}, Case{"/dev/full", 1, 0}, Case{"/dev/full", 2000, 0}}) {
    SCOPED_TRACE(std::string(c.file == nullptr ? "no file" : c.file) + " " + std::to_string(c.records));
    const ChildOutcome run = RunInForkedChild([&c] {
      SetUpLogging(nullptr, "off", false, true, c.file, nullptr);
      for (int i = 0; i < c.records; ++i)
        FetchLogger("ctrl")->info("record {} of a log that fills the buffer", i);
      // The exit status carries the answer, so 1 means success here and 0 means that records were
      // lost.
      return FlushLogFile() ? 1 : 0;
    });
    EXPECT_TRUE(run.exited) << run;
    EXPECT_EQ(run.status, c.want) << run;
    // The file sink keeps quiet: its caller names the file.
    EXPECT_EQ(run.out + run.err, "");
  }
}

TEST_F(LoggingLevels, SecondSetUpFailsOnTheRegisteredNames) {
  SetUpLogging(nullptr, "off", false, true, nullptr, nullptr);
  // spdlog throws when a name is registered twice, so a process can set up logging once unless it
  // drops the loggers first.
  EXPECT_THROW(SetUpLogging(nullptr, "off", false, true, nullptr, nullptr), spdlog::spdlog_ex);
}

TEST_F(LoggingLevels, FetchLoggerNamesTheMissingLogger) {
  // The error is raised in a lambda, which is why the message names "operator()" and not
  // FetchLogger.
  EXPECT_THROW_SOURCE_MESSAGE(FetchLogger("ctrl"), std::runtime_error, "operator()",
                              "Unable to find ctrl logger.");
  SetUpLogging(nullptr, "off", false, true, nullptr, nullptr);
  // A single setup registers all four loggers, whether or not a level list names them.
  for (const char* name : {"optm", "mtvc", "mxfm", "ctrl"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FetchLogger(name)->name(), name);
  }
}

}  // namespace
}  // namespace tarnella
