#include "utils/ProgressLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace tarnella {
namespace {

constexpr char kClearProgressLine[] = "\r\033[K";

// Whole tenths, minutes or seconds, cut down: an elapsed time is never shown past the clock. The
// difference of two clock readings can fall a hair below the tenth it stands for: a microsecond is
// added back before the cut.
std::string ProgressDurationText(double seconds) {
  if (!(seconds > 0)) seconds = 0;
  seconds += 1e-6;
  if (seconds < 60) {
    const long long tenths = static_cast<long long>(seconds * 10);
    if (tenths < 600) return fmt::format("{}.{}s", tenths / 10, tenths % 10);
  }
  if (seconds < 3600) {
    const long long whole = static_cast<long long>(seconds);
    return fmt::format("{}m{:02}s", whole / 60, whole % 60);
  }
  // Beyond any run's length the text stays short rather than overflow.
  const long long minutes = seconds < 1e12 ? static_cast<long long>(seconds / 60) : 16666666666LL;
  return fmt::format("{}h{:02}m", minutes / 60, minutes % 60);
}

// A control character in a file name would move the cursor or end the line early.
std::string PrintableLabel(const std::string& text) {
  std::string result = text;
  for (char& c : result) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return result;
}

bool StartsUtf8Character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

int Utf8CharacterCount(const std::string& text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(), StartsUtf8Character));
}

// At most `width` characters of UTF-8 text; the cut falls before a character, never inside one.
void CutToUtf8Width(std::string& text, int width) {
  int characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (StartsUtf8Character(text[i]) && ++characters > width) {
      text.resize(i);
      return;
    }
  }
}

// The state of the enabled line. Made once and never destroyed: a drawing thread may still run while
// an exit in the middle of a phase destroys the statics.
struct ProgressShared {
  std::mutex mutex;  // guards everything below but the step counts inside `line`
  std::condition_variable wake;
  ProgressLineSettings settings;
  ProgressLine line{0.0, 0.0};  // lives as long as the process, so a phase may keep its counter
  bool enabled = false;
  std::thread::id owner;
  long long generation = 0;  // moves with every enabling and disabling
  bool shown = false;
  std::string last_text;
  std::thread drawer;
  bool stop = false;
};

ProgressShared& ProgressState() {
  static ProgressShared* const state = new ProgressShared;
  return *state;
}

std::atomic<bool> progress_enabled{false};
// Read by signal handlers: whether standard error has a line on it now, and whether the environment
// asks for one.
std::atomic<bool> progress_shown_on_stderr{false};
std::atomic<bool> progress_wanted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers read these flags");

double ProgressNow(const ProgressShared& s) {
  if (s.settings.clock) return s.settings.clock();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void WriteProgressToStderr(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(STDERR_FILENO, text, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += written;
    length -= static_cast<size_t>(written);
  }
}

void WriteProgress(ProgressShared& s, const std::string& text) {
  if (s.settings.write) {
    s.settings.write(text);
  } else {
    WriteProgressToStderr(text.data(), text.size());
  }
}

int ProgressWidth(const ProgressShared& s) {
  if (s.settings.width > 0) return s.settings.width;
  // The last column stays free: a line that fills it wraps on some terminals, and a carriage return
  // then goes back to the start of the second row only.
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col - 1;
  return 79;
}

void ClearProgressLocked(ProgressShared& s) {
  if (!s.shown) return;
  WriteProgress(s, kClearProgressLine);
  s.shown = false;
  s.last_text.clear();
  progress_shown_on_stderr.store(false);
}

void DrawProgressLocked(ProgressShared& s) {
  if (!s.enabled) return;
  const std::string text = s.line.Render(ProgressNow(s), ProgressWidth(s));
  if (text.empty()) {
    ClearProgressLocked(s);
    return;
  }
  if (s.shown && text == s.last_text) return;
  // Written over the old text, then the rest of the row cleared: no blank row flickers between.
  WriteProgress(s, "\r" + text + "\033[K");
  s.shown = true;
  s.last_text = text;
  progress_shown_on_stderr.store(!s.settings.write);
}

void DrawProgressUntilStopped(ProgressShared* s) {
  std::unique_lock<std::mutex> lock(s->mutex);
  const auto period = std::chrono::duration<double>(s->settings.period_seconds);
  while (!s->stop) {
    s->wake.wait_for(lock, period);
    if (s->stop) break;
    DrawProgressLocked(*s);
  }
}

// Joins the drawing thread; the caller holds `lock` on entry and on return.
void StopProgressDrawer(ProgressShared& s, std::unique_lock<std::mutex>& lock) {
  if (!s.drawer.joinable()) return;
  s.stop = true;
  s.wake.notify_all();
  std::thread drawer = std::move(s.drawer);
  lock.unlock();
  drawer.join();
  lock.lock();
  s.stop = false;
}

bool ParseProgressDelay(const char* text, double* seconds) {
  if (text == nullptr || text[0] == '\0') return false;
  long long milliseconds = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || milliseconds > 100000000) {
      throw std::invalid_argument(fmt::format(
          "QUELLMIX_PROGRESS_DELAY_MS = '{}', but must be a whole number of milliseconds.", text));
    }
    milliseconds = milliseconds * 10 + (*p - '0');
  }
  *seconds = static_cast<double>(milliseconds) / 1000.0;
  return true;
}

}  // namespace

ProgressMode ParseProgressMode(const char* value) {
  if (value == nullptr || value[0] == '\0' || std::strcmp(value, "auto") == 0) return ProgressMode::kAuto;
  if (std::strcmp(value, "never") == 0) return ProgressMode::kNever;
  if (std::strcmp(value, "always") == 0) return ProgressMode::kAlways;
  throw std::invalid_argument(
      fmt::format("QUELLMIX_PROGRESS = '{}', but must be never, always or auto.", PrintableLabel(value)));
}

std::string FormatProgressDuration(double seconds) { return ProgressDurationText(seconds); }

ProgressLine::ProgressLine(double start, double delay) : start_(start), delay_(delay) {}

void ProgressLine::Restart(double start, double delay) {
  depth_ = 0;
  start_ = start;
  delay_ = delay;
}

int ProgressLine::Begin(const std::string& label, long long total, double now) {
  if (depth_ == kMaxDepth) return -1;
  Phase& phase = phases_[depth_];
  phase.label = PrintableLabel(label);
  phase.total = total > 0 ? total : 0;
  phase.begun = now;
  phase.done.store(0, std::memory_order_relaxed);
  phase.sampled = false;
  phase.agreeing = 0;
  phase.last_rate = -1.0;
  return depth_++;
}

void ProgressLine::End(int index) {
  if (index >= 0 && index < depth_) depth_ = index;
}

std::string ProgressLine::Render(double now, int width) {
  if (depth_ == 0 || now < start_ + delay_) return std::string();
  std::string text;
  int timed = depth_ - 1;
  bool counted = false;
  for (int i = 0; i < depth_; ++i) {
    const Phase& phase = phases_[i];
    if (i > 0) text += ": ";
    text += phase.label;
    if (phase.total > 0) {
      const long long done = phase.done.load(std::memory_order_relaxed);
      text += fmt::format(" {} of {}", std::min(done + 1, phase.total), phase.total);
      if (!counted) timed = i;
      counted = true;
    }
  }
  Phase& phase = phases_[timed];
  const double elapsed = now - phase.begun;
  std::string times = ", " + ProgressDurationText(elapsed) + " elapsed";
  if (phase.total > 0) {
    const long long done = std::min(phase.done.load(std::memory_order_relaxed), phase.total);
    if (done > 0 && !phase.sampled) {
      phase.sampled = true;
      phase.window_time = phase.last_time = now;
      phase.window_done = phase.last_done = done;
      phase.last_rate = -1.0;
      phase.agreeing = 0;
    } else if (done > phase.last_done && now > phase.last_time) {
      const double rate = static_cast<double>(done - phase.last_done) / (now - phase.last_time);
      if (phase.last_rate > 0 && rate <= 2 * phase.last_rate && phase.last_rate <= 2 * rate) {
        ++phase.agreeing;
      } else {
        phase.window_time = phase.last_time;
        phase.window_done = phase.last_done;
        phase.agreeing = 1;
      }
      phase.last_rate = rate;
      phase.last_time = now;
      phase.last_done = done;
    }
    double remaining = -1.0;
    if (phase.agreeing >= 2 && done > phase.window_done && now > phase.window_time) {
      remaining = static_cast<double>(phase.total - done) * (now - phase.window_time) /
                  static_cast<double>(done - phase.window_done);
    }
    if (remaining >= 0 && std::isfinite(remaining))
      times += ", about " + ProgressDurationText(remaining) + " left";
  }
  // The times matter most on a narrow terminal: the labels give way first, marked by "...".
  const int room = width - Utf8CharacterCount(times);
  if (Utf8CharacterCount(text) > room && room >= 4) {
    CutToUtf8Width(text, room - 3);
    text += "...";
  }
  text += times;
  CutToUtf8Width(text, width);
  return text;
}

void EnableProgressLine(ProgressLineSettings settings) {
  DisableProgressLine();
  ProgressShared& s = ProgressState();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.settings = std::move(settings);
  s.line.Restart(ProgressNow(s), s.settings.delay_seconds);
  s.enabled = true;
  s.owner = std::this_thread::get_id();
  ++s.generation;
  progress_enabled.store(true);
}

void DisableProgressLine() {
  if (!progress_enabled.load()) return;
  ProgressShared& s = ProgressState();
  std::unique_lock<std::mutex> lock(s.mutex);
  ClearProgressLocked(s);
  StopProgressDrawer(s, lock);
  s.enabled = false;
  ++s.generation;
  progress_enabled.store(false);
}

void EnableProgressLineFromEnvironment() {
  const ProgressMode mode = ParseProgressMode(std::getenv("QUELLMIX_PROGRESS"));
  ProgressLineSettings settings;
  ParseProgressDelay(std::getenv("QUELLMIX_PROGRESS_DELAY_MS"), &settings.delay_seconds);
  const bool terminal = isatty(STDERR_FILENO) != 0;
  if (mode == ProgressMode::kNever || (mode == ProgressMode::kAuto && !terminal)) return;
  settings.stdout_on_terminal = terminal && isatty(STDOUT_FILENO) != 0;
  EnableProgressLine(std::move(settings));
}

bool ProgressLineWantedByEnvironment() noexcept {
  try {
    const ProgressMode mode = ParseProgressMode(std::getenv("QUELLMIX_PROGRESS"));
    const bool wanted =
        mode == ProgressMode::kAlways || (mode == ProgressMode::kAuto && isatty(STDERR_FILENO) != 0);
    progress_wanted.store(wanted);
    return wanted;
  } catch (...) {
    progress_wanted.store(false);
    return false;
  }
}

void DrawProgressLineNow() {
  if (!progress_enabled.load()) return;
  ProgressShared& s = ProgressState();
  std::lock_guard<std::mutex> lock(s.mutex);
  DrawProgressLocked(s);
}

void ClearProgressLineFromSignalHandler(bool when_wanted) {
  if (progress_shown_on_stderr.load() || (when_wanted && progress_wanted.load())) {
    WriteProgressToStderr(kClearProgressLine, sizeof(kClearProgressLine) - 1);
  }
}

ProgressPhase::ProgressPhase(const char* what, const char* detail) {
  // A phase's start is where a call that was asked to stop stops.
  ThrowIfRunCancelled();
  if (!progress_enabled.load(std::memory_order_relaxed)) return;
  std::string label = what;
  if (detail != nullptr) label.append(" ").append(detail);
  Open(label, 0);
}

ProgressPhase::ProgressPhase(const char* what, long long total) {
  ThrowIfRunCancelled();
  if (!progress_enabled.load(std::memory_order_relaxed)) return;
  Open(what, total);
}

void ProgressPhase::Open(const std::string& label, long long total) {
  ProgressShared& s = ProgressState();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.enabled || std::this_thread::get_id() != s.owner) return;
  index_ = s.line.Begin(label, total, ProgressNow(s));
  if (index_ < 0) return;
  counter_ = s.line.Counter(index_);
  generation_ = s.generation;
  if (index_ == 0 && s.settings.period_seconds > 0 && !s.drawer.joinable()) {
    try {
      s.drawer = std::thread(DrawProgressUntilStopped, &s);
    } catch (...) {
      // Without a thread the run goes on without its line.
    }
  }
}

ProgressPhase::~ProgressPhase() {
  if (index_ < 0) return;
  ProgressShared& s = ProgressState();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.enabled || generation_ != s.generation) return;
  s.line.End(index_);
  // The next drawing shows the phases still open: clearing at the end of every inner phase (each
  // greedy run of a partial enumeration) would leave the row blank most of the time. The last phase
  // takes the line with it.
  if (s.line.Depth() > 0) return;
  ClearProgressLocked(s);
  StopProgressDrawer(s, lock);
}

ProgressLinePause::ProgressLinePause(int fd) {
  if (!progress_enabled.load(std::memory_order_relaxed)) return;
  ProgressShared& s = ProgressState();
  s.mutex.lock();
  locked_ = true;
  if (fd == STDERR_FILENO || (fd == STDOUT_FILENO && s.settings.stdout_on_terminal)) ClearProgressLocked(s);
}

ProgressLinePause::~ProgressLinePause() {
  if (locked_) ProgressState().mutex.unlock();
}

}  // namespace tarnella
