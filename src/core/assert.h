#pragma once
// Preconditions of the core paths. Callers clamp first; a violation is a bug
// and ends the process. Compiled in with the checks switch (debug, test and
// sanitizer builds), compiled out of the optimized release build.

#include <cstdio>
#include <cstdlib>

#if defined(TOLVIK_CHECKS)
#define TOLVIK_ASSERT(cond)                                                                                  \
  do {                                                                                                       \
    if (!(cond)) {                                                                                           \
      std::fprintf(stderr, "%s:%d: assertion failed: %s\n", __FILE__, __LINE__, #cond);                      \
      std::abort();                                                                                          \
    }                                                                                                        \
  } while (0)
#else
#define TOLVIK_ASSERT(cond) ((void)0)
#endif

namespace tolvik {
// True in builds that run assertions and integrity checks.
inline constexpr bool kChecksEnabled =
#if defined(TOLVIK_CHECKS)
    true;
#else
    false;
#endif
} // namespace tolvik
