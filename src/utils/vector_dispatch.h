// Which instruction-set version a kernel with run-time chosen fast paths runs. The binary targets
// baseline x86-64; a kernel may carry AVX2 and AVX-512 versions beside its baseline one and asks
// here which to run. TARNELLA_FORCE_BASELINE=1 in the environment (read once) keeps every kernel on
// its baseline version, so that a test run covers it on any machine; tests may also cap the level
// for a while to run each version the machine has in one process. A build with TARNELLA_NO_AVX512
// defined leaves the AVX-512 versions out and runs the AVX2 ones on a CPU that has AVX-512.
#ifndef TARNELLA_UTILS_VECTOR_DISPATCH_H
#define TARNELLA_UTILS_VECTOR_DISPATCH_H

namespace tarnella::vector_dispatch {

enum class Level : int { kBaseline = 0, kAvx2 = 1, kAvx512 = 2 };

// The highest level this CPU runs (AVX2, or AVX-512F, as the compiler's CPU checks report them; they
// also ask whether the operating system saves the wider registers), at most kAvx2 in a build with
// TARNELLA_NO_AVX512; kBaseline when TARNELLA_FORCE_BASELINE is set to anything but "" or "0".
Level SupportedLevel();

// The level kernels use now: SupportedLevel() lowered by the current cap.
Level ActiveLevel();

// Caps the level kernels use (never raising it above SupportedLevel()) and returns the previous cap;
// for tests. Not meant to change while kernels run on other threads.
Level CapLevel(Level cap);

}  // namespace tarnella::vector_dispatch

#endif  // TARNELLA_UTILS_VECTOR_DISPATCH_H
