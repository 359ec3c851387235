#pragma once
// Assertions of the invariants the interpreter's fast paths and caches rest on. The checked build (the
// sanitizer build) compiles them in; a release build compiles them to nothing, conditions unevaluated.
// Where a fast path keeps a rule of its own, the check beside it says which rule, so that breaking it
// fails the suite instead of corrupting a run.

namespace pelk {

[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

#ifdef PELK_CHECKED
inline constexpr bool kChecked = true;
#define PELK_CHECK(condition) ((condition) ? void(0) : ::pelk::CheckFailed(#condition, __FILE__, __LINE__))
#else
inline constexpr bool kChecked = false;
#define PELK_CHECK(condition) ((void)sizeof(!(condition)))
#endif

}  // namespace pelk
