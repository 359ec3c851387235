#include "compiler_fixture.h"

#include "runtime/module_table.h"

namespace pelk::test {

namespace {

// The last table: a module that registers one of these names itself wins, being found first.
const BuiltinEntry kStandIns[] = {
    {"math.calc", nullptr, 1, 1, kRawArgument},
    {"array.size", nullptr, 1, 1, 0},
    {"array.get", nullptr, 2, 2, 0},
    {"file.open", nullptr, 1, 3, 0},
    {"file.read", nullptr, 1, 2, 0},
    {"file.close", nullptr, 1, 1, 0},
    {"string.format", nullptr, 1, 16, 0},
    {"resource.free", nullptr, 0, 1, 0},
    {"event.get", nullptr, 0, 0, 0},
    {"window.create", nullptr, 2, 4, 0},
    {"window.setowner", nullptr, 2, 2, 0},
    {"window.enable", nullptr, 2, 2, 0},
    {"window.exists", nullptr, 1, 1, 0},
};

}  // namespace

CompileRun::CompileRun(bool debugging) {
    if (debugging) run().startup.runFlags |= kRunDebugging;
    // Takes the last module slot, Count - 1. The rows have no handler, so they serve name lookup
    // and parameter counts only.
    run().registry.Register(static_cast<int>(ModuleSlot::Count) - 1, kStandIns);
}

int CompileRun::Compile(const std::string& text) {
    return CompileText(run(), text, "test.plk", 1);
}

std::string CompileRun::Listing() {
    std::string listing = ProgramListing(run().program), out;
    for (char c : listing)
        if (c != '\r') out += c;
    return out;
}

}  // namespace pelk::test
