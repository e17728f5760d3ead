// The last line of a run's error report says what to do: a wrapper (a notebook, a job runner) shows
// only that line. The readers, the value checks and the memory checks end their chains on their ways
// on where they raise them; this adds the ways on of what the tool itself read (a transformation, a
// set, a matroid file), whose raise sites lie below the tool and cannot name its options.
#ifndef TARNELLA_COMMAND_LINE_UTILS_REPORT_WAYS_ON_H
#define TARNELLA_COMMAND_LINE_UTILS_REPORT_WAYS_ON_H

#include <exception>
#include <string>

namespace tarnella {

// What to do about `error`, or empty when its chain already ends on its way on or tells of nothing
// this knows a way on for.
std::string WayOnOfTheRun(const std::exception& error);

// `error` with WayOnOfTheRun as its deepest cause; unchanged when there is none.
std::exception_ptr WithTheWayOnOfTheRun(std::exception_ptr error);

}  // namespace tarnella

#endif  // TARNELLA_COMMAND_LINE_UTILS_REPORT_WAYS_ON_H
