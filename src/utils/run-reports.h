// Small utilities of the program's run: the CPU time spent between two resource-usage samples, the
// local time-stamp text that may prefix the program's notices, and two argument helpers.
#ifndef TARNELLA_UTILS_RUN_REPORTS_H
#define TARNELLA_UTILS_RUN_REPORTS_H

#include <sys/resource.h>

#include <cstdio>
#include <string>

namespace tarnella {

// User and system CPU seconds between `start` and `end` (only ru_utime and ru_stime are read).
// With a stream, also writes "User: %f, System: %f, CPU %f\n" there.
void ComputeUserAndSystemTime(const rusage& start, const rusage& end, double& user, double& system,
                              std::FILE* stream);

// The same times in whole microseconds. Exact integers: their sum, and the seconds made from them by
// one division, print in fmt's shortest form without the noise of adding binary fractions
// (0.000198 + 0.000099 prints as 0.00029699999999999996).
void ComputeUserAndSystemMicroseconds(const rusage& start, const rusage& end, long long& user,
                                      long long& system);

// The empty string when `suppress` is set; otherwise the local time as "%Y-%m-%dT%H:%M:%S%Z",
// followed by ": " when `withSuffix` is set, so that it can stand before a message.
std::string MakeTimeStampString(bool suppress, bool withSuffix);

// The text of `s`, or a null pointer when it is empty.
const char* StringOrNull(const std::string& s);

// How many of the four pointers are not null, plus 1 when `flag` is set.
int CountGivenArguments(const void* a, const void* b, const void* c, const void* d, bool flag);

}  // namespace tarnella

#endif  // TARNELLA_UTILS_RUN_REPORTS_H
