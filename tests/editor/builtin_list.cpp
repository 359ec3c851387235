// Prints every builtin a script can name, one a line: the name and how it is written (directive,
// operator, bare or call), so the editor grammar's lists are checked against the registry.
#include <cstdio>

#include "runtime/module_table.h"
#include "runtime/run.h"
#include "runtime/startup.h"

namespace {

// "bare" names may stand without a parameter list; "call" names are followed by one.
const char* Form(const pelk::BuiltinEntry& entry) {
    if (entry.flags & pelk::kDirective) return "directive";
    if (entry.flags & pelk::kOperatorForm) return "operator";
    if ((entry.flags & pelk::kNoParamList) || ((entry.flags & pelk::kStatement) && entry.maxParams == 0))
        return "bare";
    return "call";
}

}  // namespace

int main() {
    pelk::Startup startup;
    startup.argv = {"builtins"};
    pelk::Run run(startup);
    pelk::InitModules(run);
    for (const pelk::BuiltinEntry* entry : run.registry.All())
        if (entry->name[0] != '_') std::printf("%s\t%s\n", entry->name, Form(*entry));
    pelk::CleanupModules(run);
    return 0;
}
