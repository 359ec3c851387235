#include "platform/allocator.h"

#include <malloc.h>

namespace pelk {

void TuneAllocator() {
    // The heap grows by this much beyond each request and keeps as much when it shrinks. Pages are
    // only backed once touched, so this costs no memory the run does not use.
    mallopt(M_TOP_PAD, 4 << 20);
}

}  // namespace pelk
