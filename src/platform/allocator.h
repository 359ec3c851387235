#pragma once
// The C library's allocator, set for the way a script run allocates.

namespace pelk {

// Keeps memory the run has freed for its next allocations instead of handing it back to the system
// at once: a script that builds and drops large tables and arrays would otherwise have every page
// of them faulted in anew each time. Call once, first thing in the process.
void TuneAllocator();

}  // namespace pelk
