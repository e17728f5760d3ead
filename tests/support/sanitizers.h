// Whether the test program is built with the address or the thread sanitizer, whose own signal
// handlers, address-space reservations and allocators some tests must allow for.
#ifndef TARNELLA_TESTS_SUPPORT_SANITIZERS_H
#define TARNELLA_TESTS_SUPPORT_SANITIZERS_H

#if defined(__SANITIZE_ADDRESS__)
#define TARNELLA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNELLA_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define TARNELLA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNELLA_THREAD_SANITIZER 1
#endif
#endif

#endif  // TARNELLA_TESTS_SUPPORT_SANITIZERS_H
