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

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_SUPPORT_FORKED_CHILD_H
