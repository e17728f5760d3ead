/*
 * Defines the process-wide cancellation flag and its out-of-line throw.
 */
#include "utils/RunCancellation.h"

namespace tarnella {

std::atomic<bool> RunCancellationRequested{false};

void ThrowRunCancelled() { throw RunCancelled(); }

}  // namespace tarnella
