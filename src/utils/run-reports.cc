/*
 * Turns pairs of resource-usage samples into CPU times, either as floating-point seconds or as
 * exact integer microseconds, and formats the local time for notices. The functions share no
 * state, and the samples are taken by the caller.
 */
#include "utils/run-reports.h"

#include <ctime>
#include <iomanip>
#include <sstream>

namespace tarnella {
namespace {

// Seconds between two timevals, borrowing a second when the microseconds run backwards.
double ElapsedSeconds(const timeval& start, const timeval& end) {
  long seconds = static_cast<long>(end.tv_sec - start.tv_sec);
  long microseconds = static_cast<long>(end.tv_usec - start.tv_usec);
  // From 1.9 s to 2.1 s the differences are 1 and -800000; the borrow makes them 0 and 200000,
  // which gives 0.2.
  if (end.tv_usec < start.tv_usec) {
    seconds -= 1;
    microseconds += 1000000;
  }
  return static_cast<double>(microseconds) / 1e6 + static_cast<double>(seconds);
}

// Needs no borrow, as a negative microsecond part simply reduces the total: 1000000 - 800000 =
// 200000. The seconds are widened before the multiplication.
long long ElapsedMicroseconds(const timeval& start, const timeval& end) {
  return (static_cast<long long>(end.tv_sec) - static_cast<long long>(start.tv_sec)) * 1000000LL +
         (static_cast<long long>(end.tv_usec) - static_cast<long long>(start.tv_usec));
}

}  // namespace

void ComputeUserAndSystemMicroseconds(const rusage& start, const rusage& end, long long& user,
                                      long long& system) {
  user = ElapsedMicroseconds(start.ru_utime, end.ru_utime);
  system = ElapsedMicroseconds(start.ru_stime, end.ru_stime);
}

void ComputeUserAndSystemTime(const rusage& start, const rusage& end, double& user, double& system,
                              std::FILE* stream) {
  const double user_time = ElapsedSeconds(start.ru_utime, end.ru_utime);
  const double system_time = ElapsedSeconds(start.ru_stime, end.ru_stime);
  if (stream != nullptr) {
    std::fprintf(stream, "User: %f, System: %f, CPU %f\n", user_time, system_time, user_time + system_time);
  }
  user = user_time;
  system = system_time;
}

std::string MakeTimeStampString(bool suppress, bool withSuffix) {
  if (suppress) return std::string();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills the caller's own struct, unlike localtime, whose result lives in shared static storage.
  localtime_r(&now, &local);
  std::ostringstream text;
  text << std::put_time(&local, withSuffix ? "%Y-%m-%dT%H:%M:%S%Z: " : "%Y-%m-%dT%H:%M:%S%Z");
  return text.str();
}

// The pointer borrows the string's buffer: it is valid only while `s` exists and is not modified,
// so a temporary must not outlast the full expression it is passed in.
const char* StringOrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

int CountGivenArguments(const void* a, const void* b, const void* c, const void* d, bool flag) {
  // Each comparison yields a bool that counts as 0 or 1 in the sum.
  return (a != nullptr) + (b != nullptr) + (c != nullptr) + (d != nullptr) + (flag ? 1 : 0);
}

}  // namespace tarnella
