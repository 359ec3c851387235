/*
 * Waits on the abort event alone, so result 0 means a stop.
 */
#include "runtime/sleep.h"

#include "platform/event.h"
#include "runtime/startup.h"

namespace pelk {

bool AbortableSleep(Startup& startup, uint32_t ms) {
    return WaitAny({&startup.abortEvent}, ms) == 0;
}

}  // namespace pelk
