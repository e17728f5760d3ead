// The progress line of a long run: one line on standard error that rewrites itself with the phase the
// run is in, the time the phase has taken and, for a phase of counted steps, an estimate of what
// remains. The layers report their phases (ProgressPhase); the line is off unless the program enables
// it, so the library's other callers and its tests print nothing. The phases and the line belong to
// the thread that enabled it; phases begun on any other thread are inert.
#ifndef TARNELLA_UTILS_PROGRESS_LINE_H
#define TARNELLA_UTILS_PROGRESS_LINE_H

#include <array>
#include <atomic>
#include <functional>
#include <string>

#include "utils/RunCancellation.h"

namespace tarnella {

enum class ProgressMode { kNever, kAlways, kAuto };

// The value of QUELLMIX_PROGRESS: null or empty is kAuto, else "never", "always" or "auto"; any other
// value throws std::invalid_argument "QUELLMIX_PROGRESS = '<value>', but must be never, always or auto.".
ProgressMode ParseProgressMode(const char* value);

// A duration as the line shows it, cut (never rounded up) to its last shown digit: "0.0s" to "59.9s",
// then "1m00s" to "59m59s", then "1h00m" and on.
std::string FormatProgressDuration(double seconds);

// What the line shows, free of clocks, threads and terminals: a stack of phases, each begun at a
// time, and the text at a given time. Times are seconds on any one clock. Only the step counts may be
// written from another thread than the one that renders.
class ProgressLine {
 public:
  static constexpr int kMaxDepth = 8;

  // Nothing is shown before `start + delay`.
  ProgressLine(double start, double delay);

  // Pushes a phase labelled `label`; a positive `total` makes it a phase of counted steps. Returns its
  // index, or -1 when kMaxDepth phases are open (the phase is then not shown).
  int Begin(const std::string& label, long long total, double now);
  // Pops the phase at `index` and any opened after it.
  void End(int index);
  // The count of steps done of the phase at `index`: it may be stored to from any thread, and stays
  // valid as long as the line.
  std::atomic<long long>* Counter(int index) { return &phases_[index].done; }
  int Depth() const { return depth_; }
  // No phase open; nothing shown before `start + delay`.
  void Restart(double start, double delay);

  // The text at `now`, at most `width` characters of UTF-8: empty before the delay or without a
  // phase. Else the labels of the open phases joined by ": ", a counted one followed by "<step> of
  // <total>" (the step under way), then ", <elapsed> elapsed" and, for a counted phase, ", about
  // <remaining> left"; labels too long for the width are cut and end in "...". Time and estimate are
  // those of the outermost counted phase when there is one, else of the innermost phase. The estimate waits
  // for a steady rate: the renderings that see more steps done each measure the rate since the one before,
  // and once two such rates in a row lie within a factor of 2 of each other, the estimate takes the rate
  // since the start of that run of agreeing rates. A rate that leaves it starts a new run. A slow first
  // step (the lazy greedy's first step asks every gain) thus never makes the estimate.
  std::string Render(double now, int width);

 private:
  struct Phase {
    std::string label;
    long long total = 0;
    double begun = 0.0;
    std::atomic<long long> done{0};
    bool sampled = false;  // whether a rendering has seen a step done
    double window_time = 0.0;  // where the run of agreeing rates began
    long long window_done = 0;
    double last_time = 0.0;  // the last rendering that saw more steps done
    long long last_done = 0;
    double last_rate = -1.0;  // steps a second between the last two such renderings; -1: none yet
    int agreeing = 0;         // rates in the run of agreeing ones
  };

  std::array<Phase, kMaxDepth> phases_;
  int depth_ = 0;
  double start_;
  double delay_;
};

// How the enabled line draws; the defaults are the program's.
struct ProgressLineSettings {
  double delay_seconds = 1.0;     // after the enabling, nothing is drawn for this long
  double period_seconds = 0.25;   // redraw period; 0 means no drawing thread (DrawProgressLineNow draws)
  std::function<double()> clock;  // null: the steady clock, in seconds
  std::function<void(const std::string&)> write;  // null: write(2) to standard error
  int width = 0;                                  // columns; 0: the terminal's width less one, or 79
  bool stdout_on_terminal = false;                // whether writes to standard output clear the line as well
};

// Enables the line for the calling thread, which owns the phases from now on; the run's time starts
// now. A second call replaces the first.
void EnableProgressLine(ProgressLineSettings settings);
// Clears the line and turns it off; open phases become inert.
void DisableProgressLine();
// The program's switch: QUELLMIX_PROGRESS (ParseProgressMode; its error passes through) decides;
// "auto" draws when standard error is a terminal. QUELLMIX_PROGRESS_DELAY_MS, a whole number of
// milliseconds, replaces the one-second delay (for tests that cannot wait).
void EnableProgressLineFromEnvironment();
// Whether the environment asks for a line on this process's standard error (an invalid value does not).
bool ProgressLineWantedByEnvironment() noexcept;
// Draws as the drawing thread would, now.
void DrawProgressLineNow();
// Clears a line that is shown on standard error, with write(2) alone: for signal handlers. With
// `when_wanted`, clears even when this process has drawn nothing (the program's supervising parent,
// whose child draws the line), provided the environment asks for a line.
void ClearProgressLineFromSignalHandler(bool when_wanted = false);

// One phase of the run, from construction to destruction: the hooks' one call. Inert (one test of
// a flag) while the line is off.
class ProgressPhase {
 public:
  // A phase shown as `what`, or "<what> <detail>" when `detail` is given (a file name, a keyword).
  explicit ProgressPhase(const char* what, const char* detail = nullptr);
  // A phase of `total` steps, shown as "<what> <step> of <total>"; call Advance after each step.
  ProgressPhase(const char* what, long long total);
  ~ProgressPhase();
  ProgressPhase(const ProgressPhase&) = delete;
  ProgressPhase& operator=(const ProgressPhase&) = delete;

  // One more step done: a store to a counter, no clock. A step's end is where a call that was asked to
  // stop stops.
  void Advance() {
    if (counter_ != nullptr) counter_->store(++done_, std::memory_order_relaxed);
    ThrowIfRunCancelled();
  }
  // The same from any thread, for steps that several threads take (the tiles of a pass).
  void AdvanceFromAnyThread() {
    if (counter_ != nullptr) counter_->fetch_add(1, std::memory_order_relaxed);
  }

 private:
  void Open(const std::string& label, long long total);

  std::atomic<long long>* counter_ = nullptr;
  int index_ = -1;
  long long generation_ = 0;
  long long done_ = 0;
};

// Held while text is written to `fd` (1 or 2) directly: clears a line shown on the same terminal and
// keeps it from being redrawn until destroyed. Inert while the line is off.
class ProgressLinePause {
 public:
  explicit ProgressLinePause(int fd);
  ~ProgressLinePause();
  ProgressLinePause(const ProgressLinePause&) = delete;
  ProgressLinePause& operator=(const ProgressLinePause&) = delete;

 private:
  bool locked_ = false;
};

}  // namespace tarnella

#endif  // TARNELLA_UTILS_PROGRESS_LINE_H
