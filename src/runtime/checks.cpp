/*
 * Prints a failed check's place and condition to stderr, then aborts the process.
 */
#include "runtime/checks.h"

#include <cstdio>
#include <cstdlib>

namespace pelk {

void CheckFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::abort();
}

}  // namespace pelk
