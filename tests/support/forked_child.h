// Runs a piece of test code in a forked child whose standard output and error are captured
// through pipes, so that process-wide state (signal handlers, the logging registry, exit calls)
// never reaches the test process.
#ifndef TARNELLA_TESTS_SUPPORT_FORKED_CHILD_H
#define TARNELLA_TESTS_SUPPORT_FORKED_CHILD_H

#include <functional>
#include <ostream>
#include <string>

namespace tarnella::testing {

struct ChildOutcome {
  std::string out;           // everything written to standard output (by the child and its children)
  std::string err;           // the same for standard error
  bool exited = false;       // ended through exit/_exit (then `status` is its exit status)
  int status = -1;           // exit status, or the number of the signal that ended it
  int killed_by_signal = 0;  // nonzero when a signal ended it
};

std::ostream& operator<<(std::ostream& os, const ChildOutcome& outcome);

// Forks; the child runs `body` and exits with its result (status 99 after an exception, whose
// message goes to standard error). The child gets 60 seconds before SIGALRM ends it. Returns once
// both pipes reach end of file, i.e. once every process holding them has ended, and the child has
// been reaped.
ChildOutcome RunInForkedChild(const std::function<int()>& body);

// In a forked child: limits the process's address space to what it holds now and `extra_bytes` more,
// so that a larger allocation fails. False when the limit cannot be set (the test is then skipped).
bool LimitAddressSpaceToCurrentPlus(unsigned long long extra_bytes);

// What a step said when the memory it asked for was not there (see RunOutOfMemoryInForkedChild).
struct MemoryShortfall {
  ChildOutcome outcome;
  std::string skipped;   // why the step could not be run so (the test is then skipped); empty when it ran
  bool refused = false;  // the step threw an InsufficientMemoryError
  std::string text;      // its text, with "may use N" for what the process may use, which varies by machine
};

// Runs `body` in a forked child: it sets up what the step needs, calls `limit_address_space` (which
// limits the child's address space to what it holds then and `extra_bytes` more), then runs the step,
// which is meant to throw an InsufficientMemoryError. Another error's chain is written to the outcome's
// standard output (status 4), a bare std::bad_alloc gives status 3 and no error status 2. Not under the
// sanitizers, which reserve more address space than any such limit allows.
MemoryShortfall RunOutOfMemoryInForkedChild(
    const std::function<void(const std::function<void()>& limit_address_space)>& body,
    unsigned long long extra_bytes = 64ull << 20);

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_SUPPORT_FORKED_CHILD_H
