// The console: the process's terminal and standard streams.
#include <unistd.h>

#include <cerrno>

#include "runtime/module_table.h"
#include "runtime/run.h"

namespace pelk {

namespace {

bool WriteAll(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int ConsoleWriteHandler(Call& call) {
    for (int i = 0; i < call.Argc(); ++i)
        if (!WriteAll(STDOUT_FILENO, call.Arg(i))) return call.FailSystem(errno);
    return kContinue;
}

const BuiltinEntry kConsoleBuiltins[] = {
    {"console.write", ConsoleWriteHandler, 1, 16, 0},
};

PELK_MODULE((ModuleDef{ModuleSlot::Console, kConsoleBuiltins}));

}  // namespace

}  // namespace pelk
