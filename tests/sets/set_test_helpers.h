// Helpers of the set tests that check nested error chains; they are shared with other subsystems'
// tests now and live in tests/support.
#ifndef TARNELLA_TESTS_SETS_SET_TEST_HELPERS_H
#define TARNELLA_TESTS_SETS_SET_TEST_HELPERS_H

#include "support/exception_chain.h"

#endif  // TARNELLA_TESTS_SETS_SET_TEST_HELPERS_H
