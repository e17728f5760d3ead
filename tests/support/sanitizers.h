// Whether the test program is built with the address sanitizer, whose own signal handlers and
// address-space reservations some tests must allow for.
#ifndef TARNELLA_TESTS_SUPPORT_SANITIZERS_H
#define TARNELLA_TESTS_SUPPORT_SANITIZERS_H

#if defined(__SANITIZE_ADDRESS__)
#define TARNELLA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNELLA_ADDRESS_SANITIZER 1
#endif
#endif

#endif  // TARNELLA_TESTS_SUPPORT_SANITIZERS_H
