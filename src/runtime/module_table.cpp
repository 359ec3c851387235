#include "runtime/module_table.h"

#include <array>
#include <vector>

#include "runtime/run.h"

namespace pelk {

namespace {

// Filled at static initialisation, read-only afterwards. Copies: PELK_MODULE hands over a temporary.
std::vector<ModuleDef>& Definitions() {
    static std::vector<ModuleDef> defs;
    return defs;
}

// The FTP module follows the network module: both stop their threads before the queue goes away.
constexpr std::array kCleanupOrder = {ModuleSlot::Net,     ModuleSlot::Ftp,     ModuleSlot::Console,
                                      ModuleSlot::Perf,    ModuleSlot::Strings, ModuleSlot::Timers,
                                      ModuleSlot::Windows, ModuleSlot::Events};

}  // namespace

ModuleRegistrar::ModuleRegistrar(const ModuleDef& def) {
    Definitions().push_back(def);
}

void InitModules(Run& run) {
    for (int slot = 0; slot < static_cast<int>(ModuleSlot::Count); ++slot) {
        // Every slot is registered, even one whose module contributes no rows yet.
        run.registry.Register(slot, {});
        for (const ModuleDef& def : Definitions())
            if (static_cast<int>(def.slot) == slot) run.registry.Register(slot, def.builtins);
        for (const ModuleDef& def : Definitions())
            if (static_cast<int>(def.slot) == slot && def.init) def.init(run);
    }
}

void CleanupModules(Run& run) {
    for (ModuleSlot slot : kCleanupOrder)
        for (const ModuleDef& def : Definitions())
            if (def.slot == slot && def.cleanup) def.cleanup(run);
}

}  // namespace pelk
