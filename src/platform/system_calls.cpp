#include "platform/system_calls.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace pelk {

#define PELK_DEFINE_SYSTEM_CALL(kind, result, name, function, parameters, arguments) \
    result SystemCalls::name parameters {                                            \
        return function arguments;                                                   \
    }
PELK_SYSTEM_CALLS(PELK_DEFINE_SYSTEM_CALL)
#undef PELK_DEFINE_SYSTEM_CALL

namespace {

// Never destroyed: the last calls of a run (restoring the terminal, the end report) come from other
// objects' destructors and exit handlers, after which a destroyed object would be called.
union RealCalls {
    constexpr RealCalls() : calls() {}
    ~RealCalls() {}
    SystemCalls calls;
};
constinit RealCalls gReal;
constinit std::atomic<SystemCalls*> gCalls{&gReal.calls};

}  // namespace

SystemCalls& Sys() {
    return *gCalls.load(std::memory_order_acquire);
}

SystemCalls* ReplaceSystemCalls(SystemCalls* calls) {
    return gCalls.exchange(calls ? calls : &gReal.calls, std::memory_order_acq_rel);
}

}  // namespace pelk
