#include "utils/ProgressLine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/forked_child.h"
#include "utils/RowTiles.h"
#include "utils/signal_handlers.h"

namespace tarnella {
namespace {

TEST(ProgressLine, FormatsDurationsCutToTheirLastDigit) {
  struct Case {
    double seconds;
    const char* want;
  };
  for (const Case& c : {Case{0.0, "0.0s"}, Case{0.09, "0.0s"}, Case{0.7999999, "0.8s"}, Case{3.29, "3.2s"},
                        Case{59.99, "59.9s"}, Case{60.0, "1m00s"}, Case{65.5, "1m05s"},
                        Case{3599.9, "59m59s"}, Case{3600.0, "1h00m"}, Case{7380.0, "2h03m"},
                        Case{360000.0, "100h00m"}, Case{-1.0, "0.0s"}, Case{std::nan(""), "0.0s"}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(FormatProgressDuration(c.seconds), c.want);
  }
}

TEST(ProgressLine, ParsesTheThreeModesAndRefusesAnyOther) {
  EXPECT_EQ(ParseProgressMode(nullptr), ProgressMode::kAuto);
  EXPECT_EQ(ParseProgressMode(""), ProgressMode::kAuto);
  EXPECT_EQ(ParseProgressMode("auto"), ProgressMode::kAuto);
  EXPECT_EQ(ParseProgressMode("never"), ProgressMode::kNever);
  EXPECT_EQ(ParseProgressMode("always"), ProgressMode::kAlways);
  struct Case {
    const char* value;
    const char* want;
  };
  for (const Case& c : {Case{"yes", "QUELLMIX_PROGRESS = 'yes', but must be never, always or auto."},
                        Case{"Never", "QUELLMIX_PROGRESS = 'Never', but must be never, always or auto."},
                        Case{"auto\n", "QUELLMIX_PROGRESS = 'auto?', but must be never, always or auto."}}) {
    SCOPED_TRACE(c.value);
    try {
      ParseProgressMode(c.value);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.want);
    }
  }
}

TEST(ProgressLine, ShowsNothingBeforeTheDelayOrWithoutAPhase) {
  ProgressLine line(100.0, 1.0);
  EXPECT_EQ(line.Render(105.0, 79), "");
  line.Begin("building FL", 0, 100.2);
  EXPECT_EQ(line.Render(100.99, 79), "");
  EXPECT_EQ(line.Render(101.0, 79), "building FL, 0.8s elapsed");
}

TEST(ProgressLine, JoinsTheOpenPhasesAndTimesTheInnermost) {
  ProgressLine line(0.0, 1.0);
  const int outer = line.Begin("building FL", 0, 0.25);
  const int inner = line.Begin("reading data/x.npy", 0, 0.5);
  EXPECT_EQ(line.Render(2.0, 79), "building FL: reading data/x.npy, 1.5s elapsed");
  line.End(inner);
  EXPECT_EQ(line.Render(3.0, 79), "building FL, 2.7s elapsed");
  line.Begin("transform COSSIM", 0, 3.0);
  EXPECT_EQ(line.Render(64.0, 79), "building FL: transform COSSIM, 1m01s elapsed");
  line.End(outer);
  EXPECT_EQ(line.Depth(), 0);
  EXPECT_EQ(line.Render(65.0, 79), "");
}

TEST(ProgressLine, EstimatesWhatRemainsOnceTheRateIsSteady) {
  ProgressLine line(199.0, 1.0);
  const int greedy = line.Begin("greedy step", 20, 200.0);
  // No step done: no estimate. The first rendering that sees steps done only marks them; the next
  // measures a rate (2 a second), which one rate alone does not make steady.
  EXPECT_EQ(line.Render(200.5, 79), "greedy step 1 of 20, 0.5s elapsed");
  line.Counter(greedy)->store(2);
  EXPECT_EQ(line.Render(202.0, 79), "greedy step 3 of 20, 2.0s elapsed");
  line.Counter(greedy)->store(4);
  EXPECT_EQ(line.Render(203.0, 79), "greedy step 5 of 20, 3.0s elapsed");
  // A rendering without a step more measures nothing. Then 3 a second, within a factor of 2 of 2:
  // steady, and the estimate takes the rate since 202.0: 5 steps in 2 s, 13 to go, 5.2 s.
  EXPECT_EQ(line.Render(203.5, 79), "greedy step 5 of 20, 3.5s elapsed");
  line.Counter(greedy)->store(7);
  EXPECT_EQ(line.Render(204.0, 79), "greedy step 8 of 20, 4.0s elapsed, about 5.2s left");
  // A rate far from the last (10 steps in 0.2 s, 50 a second, against 3) leaves the run: no estimate
  // until the next rate agrees with it.
  line.Counter(greedy)->store(17);
  EXPECT_EQ(line.Render(204.2, 79), "greedy step 18 of 20, 4.2s elapsed");

  // The lazy greedy's slow first step (10 s for the first 10 steps) never makes an estimate: the
  // rates after it (90 and 100 steps in 0.5 s) agree, and the estimate takes them alone: 190 steps in
  // 1 s, 800 to go, 4.2 s.
  line.End(greedy);
  const int lazy = line.Begin("greedy step", 1000, 300.0);
  line.Counter(lazy)->store(10);
  EXPECT_EQ(line.Render(310.0, 79), "greedy step 11 of 1000, 10.0s elapsed");
  line.Counter(lazy)->store(100);
  EXPECT_EQ(line.Render(310.5, 79), "greedy step 101 of 1000, 10.5s elapsed");
  line.Counter(lazy)->store(200);
  EXPECT_EQ(line.Render(311.0, 79), "greedy step 201 of 1000, 11.0s elapsed, about 4.2s left");
  line.Counter(lazy)->store(1000);
  EXPECT_EQ(line.Render(311.5, 79), "greedy step 1000 of 1000, 11.5s elapsed");
}

TEST(ProgressLine, TimesTheOutermostCountedPhase) {
  ProgressLine line(0.0, 0.0);
  const int sets = line.Begin("partial enumeration set", 10, 0.0);
  // A set every 2 s: steady at 6.0 s; at 9.0 s, 2 sets in the 7 s since 2.0 s, 7 to go.
  for (int done = 1; done <= 3; ++done) {
    line.Counter(sets)->store(done);
    line.Render(2.0 * done, 100);
  }
  line.Begin("greedy step", 5, 8.0);
  EXPECT_EQ(line.Render(9.0, 100),
            "partial enumeration set 4 of 10: greedy step 1 of 5, 9.0s elapsed, about 24.5s left");
}

TEST(ProgressLine, CutsToTheWidthBetweenCharactersAndHidesControlCharacters) {
  ProgressLine line(0.0, 0.0);
  line.Begin("reading \xC3\xA9t\xC3\xA9\n.npy", 0, 0.0);
  // The newline shows as "?"; a cut after 9 characters keeps "é" whole, one after 10 adds "t".
  EXPECT_EQ(line.Render(1.0, 79), "reading \xC3\xA9t\xC3\xA9?.npy, 1.0s elapsed");
  EXPECT_EQ(line.Render(1.0, 9), "reading \xC3\xA9");
  EXPECT_EQ(line.Render(1.0, 10), "reading \xC3\xA9t");
  // With room for the times, the label gives way first.
  EXPECT_EQ(line.Render(1.0, 26), "reading \xC3\xA9..., 1.0s elapsed");
}

TEST(ProgressLine, OpensAtMostEightPhases) {
  ProgressLine line(0.0, 0.0);
  for (int i = 0; i < ProgressLine::kMaxDepth; ++i) EXPECT_EQ(line.Begin("p", 0, 0.0), i);
  EXPECT_EQ(line.Begin("ninth", 0, 0.0), -1);
  line.End(3);
  EXPECT_EQ(line.Depth(), 3);
  EXPECT_EQ(line.Render(2.0, 79), "p: p: p, 2.0s elapsed");
}

// The enabled line on a recorded terminal, drawn on demand at chosen times.
class EnabledProgressLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgressLineSettings settings;
    settings.delay_seconds = 1.0;
    settings.period_seconds = 0.0;
    settings.clock = [this] { return now_; };
    settings.write = [this](const std::string& text) { written_ += text; };
    settings.width = 60;
    EnableProgressLine(std::move(settings));
  }
  void TearDown() override { DisableProgressLine(); }

  std::string Take() { return std::exchange(written_, std::string()); }

  double now_ = 0.0;
  std::string written_;
};

TEST_F(EnabledProgressLine, DrawsAfterTheDelayRewritesAndClearsWhenThePhaseEnds) {
  {
    ProgressPhase reading("reading", "x.npy");
    now_ = 0.5;
    DrawProgressLineNow();
    EXPECT_EQ(Take(), "");
    now_ = 1.25;
    DrawProgressLineNow();
    EXPECT_EQ(Take(), "\rreading x.npy, 1.2s elapsed\033[K");
    // The same text is not written again.
    DrawProgressLineNow();
    EXPECT_EQ(Take(), "");
    now_ = 1.5;
    DrawProgressLineNow();
    EXPECT_EQ(Take(), "\rreading x.npy, 1.5s elapsed\033[K");
  }
  EXPECT_EQ(Take(), "\r\033[K");
  // With no phase open nothing is drawn.
  now_ = 2.0;
  DrawProgressLineNow();
  EXPECT_EQ(Take(), "");
}

TEST_F(EnabledProgressLine, KeepsTheLineUntilTheLastPhaseEnds) {
  {
    ProgressPhase building("building", "FL");
    {
      ProgressPhase reading("reading", "x.npy");
      now_ = 2.0;
      DrawProgressLineNow();
      EXPECT_EQ(Take(), "\rbuilding FL: reading x.npy, 2.0s elapsed\033[K");
    }
    EXPECT_EQ(Take(), "");
    now_ = 2.5;
    DrawProgressLineNow();
    EXPECT_EQ(Take(), "\rbuilding FL, 2.5s elapsed\033[K");
  }
  EXPECT_EQ(Take(), "\r\033[K");
}

TEST_F(EnabledProgressLine, CountsTheStepsOfACountedPhase) {
  ProgressPhase greedy("greedy step", 8);
  // A step a second, drawn at each: the third drawing that sees steps done has two agreeing rates,
  // 2 steps in the 2 s since the first, 5 to go.
  for (int step = 1; step <= 3; ++step) {
    greedy.Advance();
    now_ = 1.0 + step;
    DrawProgressLineNow();
  }
  EXPECT_EQ(Take(),
            "\rgreedy step 2 of 8, 2.0s elapsed\033[K\rgreedy step 3 of 8, 3.0s elapsed\033[K"
            "\rgreedy step 4 of 8, 4.0s elapsed, about 5.0s left\033[K");
}

// A long tiled pass (a similarity of many items) counts its tiles done as a phase of its own, from
// every thread that computes them; a short one shows nothing.
TEST_F(EnabledProgressLine, ALongTiledPassShowsItsBlocksDone) {
  ProgressPhase building("building FL");
  std::vector<std::string> seen;
  std::mutex seen_mutex;
  ForEachRowTile(8, 1, kProgressWorthyPassWork / 8, [&](std::size_t tile, std::size_t, std::size_t) {
    if (tile != 5) return;
    // Tiles run on any thread; the line is drawn here once the tiles before have ended or not.
    std::lock_guard<std::mutex> lock(seen_mutex);
    now_ = 2.0;
    DrawProgressLineNow();
    seen.push_back(Take());
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(seen[0], std::regex("\rbuilding FL: block [1-8] of 8, 2\\.0s elapsed\033\\[K")))
      << seen[0];
  // Done, the pass's phase has ended; the short pass opens none.
  ForEachRowTile(8, 1, 1.0, [&](std::size_t, std::size_t, std::size_t) {
    now_ = 3.0;
    DrawProgressLineNow();
  });
  EXPECT_EQ(Take(), "\rbuilding FL, 3.0s elapsed\033[K");
}

TEST_F(EnabledProgressLine, PausesForWritesToTheTerminalAndRedrawsAfter) {
  ProgressPhase building("building FL");
  now_ = 3.0;
  DrawProgressLineNow();
  EXPECT_EQ(Take(), "\rbuilding FL, 3.0s elapsed\033[K");
  {
    const ProgressLinePause pause(STDERR_FILENO);
    EXPECT_EQ(Take(), "\r\033[K");
  }
  {
    // Standard output is not the terminal here: the line stays.
    const ProgressLinePause pause(STDOUT_FILENO);
    EXPECT_EQ(Take(), "");
  }
  DrawProgressLineNow();
  EXPECT_EQ(Take(), "\rbuilding FL, 3.0s elapsed\033[K");
}

TEST_F(EnabledProgressLine, IgnoresPhasesOfOtherThreads) {
  std::thread other([this] {
    ProgressPhase elsewhere("elsewhere");
    now_ = 5.0;
    DrawProgressLineNow();
  });
  other.join();
  EXPECT_EQ(Take(), "");
}

TEST(ProgressLineOff, WritesNothing) {
  const testing::ChildOutcome run = testing::RunInForkedChild([] {
    ProgressPhase phase("greedy step", 3);
    phase.Advance();
    DrawProgressLineNow();
    const ProgressLinePause pause(STDERR_FILENO);
    ClearProgressLineFromSignalHandler();
    return 0;
  });
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST(ProgressLineThread, RedrawsOnItsOwnAndIsJoinedWhenThePhasesEnd) {
  std::mutex mutex;
  std::vector<std::string> writes;
  ProgressLineSettings settings;
  settings.delay_seconds = 0.0;
  settings.period_seconds = 0.01;
  settings.write = [&](const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    writes.push_back(text);
  };
  settings.width = 60;
  EnableProgressLine(std::move(settings));
  {
    ProgressPhase phase("transform", "COSSIM");
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (writes.size() >= 2) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  DisableProgressLine();
  ASSERT_GE(writes.size(), 3u);
  for (size_t i = 0; i + 1 < writes.size(); ++i) {
    SCOPED_TRACE(writes[i]);
    EXPECT_EQ(writes[i].rfind("\rtransform COSSIM, ", 0), 0u);
  }
  EXPECT_EQ(writes.back(), "\r\033[K");
}

// Standard error is a pipe in the forked child: "auto" draws nothing there, "always" draws. A drawn
// line's time depends on the machine's load, so only its text around the time is compared.
TEST(ProgressLineEnvironment, DrawsOnAPipeOnlyWhenAskedAlways) {
  struct Case {
    const char* mode;
    const char* delay;
    std::string want;
  };
  const std::string drawn = "\rtransform COSSIM, <time> elapsed\033[K\r\033[K";
  for (const Case& c :
       {Case{"auto", "0", ""}, Case{"", "0", ""}, Case{"never", "0", ""}, Case{"always", "0", drawn},
        Case{"always", "60000", ""},
        Case{"sometimes", "0", "QUELLMIX_PROGRESS = 'sometimes', but must be never, always or auto."},
        Case{"always", "1.5",
             "QUELLMIX_PROGRESS_DELAY_MS = '1.5', but must be a whole number of milliseconds."}}) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.delay);
    const testing::ChildOutcome run = testing::RunInForkedChild([&c] {
      setenv("QUELLMIX_PROGRESS", c.mode, 1);
      setenv("QUELLMIX_PROGRESS_DELAY_MS", c.delay, 1);
      try {
        EnableProgressLineFromEnvironment();
      } catch (const std::invalid_argument& e) {
        std::fputs(e.what(), stderr);
        return 0;
      }
      {
        ProgressPhase phase("transform", "COSSIM");
        DrawProgressLineNow();
      }
      DisableProgressLine();
      return 0;
    });
    EXPECT_EQ(std::regex_replace(run.err, std::regex("[0-9]+\\.[0-9]s"), "<time>"), c.want);
    EXPECT_EQ(run.status, 0);
  }
}

TEST(ProgressLineSignals, AFatalSignalClearsTheLineBeforeItsMessage) {
  const testing::ChildOutcome run = testing::RunInForkedChild([] {
    setpgid(0, 0);
    InstallFatalSignalHandlers();
    ProgressLineSettings settings;
    settings.delay_seconds = 0.0;
    settings.period_seconds = 0.0;
    settings.clock = [] { return 0.0; };
    settings.width = 60;
    EnableProgressLine(std::move(settings));
    ProgressPhase phase("greedy step", 7);
    DrawProgressLineNow();
    raise(SIGTERM);
    return 3;
  });
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err,
            "\rgreedy step 1 of 7, 0.0s elapsed\033[K\r\033[KReceived SIGTERM signal, terminating...\n");
}

}  // namespace
}  // namespace tarnella
