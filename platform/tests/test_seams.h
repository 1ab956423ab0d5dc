// Whether the build under test reads the environment hooks of the tests (VARNHOLT_TEST_SEAMS):
// tests of a hook expect it to take effect only then, and tests that need one skip without it.
#pragma once

namespace platform::testing {

#ifdef VARNHOLT_TEST_SEAMS
inline constexpr bool kTestSeams = true;
#else
inline constexpr bool kTestSeams = false;
#endif

}  // namespace platform::testing
