#pragma once
// The fixed module tables: init order and clean-up order (8 entries). Each module file
// describes itself with a ModuleDef and registers it with PELK_MODULE; the run calls them in order.
#include <memory>
#include <span>

#include "runtime/registry.h"

namespace pelk {

class Run;
class RunContext;

// Init order; the index is also the module's registry table.
enum class ModuleSlot : int {
    Statements = 0,  // registered by the core initialisation
    Arrays,
    Colours,
    Console,
    CoreInstructions,
    Events,
    Files,
    Ftp,
    Gizmo,
    Image,
    InputDialogs,
    Math,
    Settings,
    Net,
    Perf,
    Processes,
    Registry,
    Shell,
    Sound,
    StateFiles,
    Strings,
    Structs,
    System,
    Time,
    Timers,
    Tsp,
    Windows,
    // Beyond the original 27.
    Regex,
    Json,
    Utf8,
    Http,
    Desktop,
    Count
};
static_assert(static_cast<int>(ModuleSlot::Count) == Registry::kMaxTables);

struct ModuleDef {
    ModuleSlot slot;
    std::span<const BuiltinEntry> builtins;
    void (*init)(RunContext&) = nullptr;     // sets up the module's state
    void (*cleanup)(RunContext&) = nullptr;  // only the eight modules of the clean-up table have one
};

// Called by PELK_MODULE at static initialisation. Several files may contribute to one slot; their rows
// form one table.
struct ModuleRegistrar {
    explicit ModuleRegistrar(const ModuleDef& def);
};

#define PELK_MODULE_CONCAT2(a, b) a##b
#define PELK_MODULE_CONCAT(a, b) PELK_MODULE_CONCAT2(a, b)
#define PELK_MODULE(def) static const ::pelk::ModuleRegistrar PELK_MODULE_CONCAT(moduleRegistrar, __LINE__)(def)

// Runs the inits in table order: registers every table with the run's registry and calls init.
void InitModules(Run& run);
// Runs the clean-ups in the clean-up order.
void CleanupModules(Run& run);

// Base of module state records kept by the run.
struct ModuleState {
    virtual ~ModuleState() = default;
};

}  // namespace pelk
