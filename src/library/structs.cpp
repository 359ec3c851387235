// The struct module: operations over every variable named "struct.member".
#include <string>
#include <utility>
#include <vector>

#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/program.h"
#include "runtime/records.h"
#include "runtime/values.h"

namespace pelk {
namespace {

std::string Prefix(std::string_view name) {
    std::string prefix(name);
    prefix += '.';
    return prefix;
}

// The struct's variables, read before anything is written: a destination whose names begin with the
// source's prefix would otherwise be visited again and again as it grows.
std::vector<std::pair<std::string, std::string>> Members(const VarStore& vars, std::string_view prefix) {
    std::vector<std::pair<std::string, std::string>> members;
    auto it = vars.Iterate(prefix);
    std::string_view name, value;
    while (it.Next(name, value)) members.emplace_back(name, value);
    return members;
}

int DestroyHandler(Call& call) {
    VarStore& vars = call.run.vars;
    // Deleting never grows the table, so one walk visits every member.
    auto it = vars.Iterate(Prefix(call.Arg(0)));
    std::string_view name, value;
    while (it.Next(name, value)) vars.Remove(std::string(name));
    return kContinue;
}

int CopyHandler(Call& call) {
    VarStore& vars = call.run.vars;
    const std::string prefix = Prefix(call.Arg(0));
    std::string target(call.Arg(1));
    target += '.';
    const size_t base = target.size();
    for (const auto& [name, value] : Members(vars, prefix)) {
        target.resize(base);
        target.append(name, prefix.size());
        vars.Set(target, value);
    }
    return kContinue;
}

// The array is emptied before the visit, so an array inside the struct does not list itself.
int ListMembers(Call& call, bool fullNames) {
    VarStore& vars = call.run.vars;
    const std::string prefix = Prefix(call.Arg(0));
    std::string_view array = call.Arg(1);
    ArrayDestroy(vars, array);
    auto members = Members(vars, prefix);
    for (const auto& member : members)
        ArrayAppend(vars, array,
                    fullNames ? std::string_view(member.first)
                              : std::string_view(member.first).substr(prefix.size()));
    call.SetResultInt(static_cast<int64_t>(members.size()));
    return kContinue;
}

int ListHandler(Call& call) {
    return ListMembers(call, true);
}
int MembersHandler(Call& call) {
    return ListMembers(call, false);
}

const BuiltinEntry kStructBuiltins[] = {
    {"struct.destroy", DestroyHandler, 1, 1, 0}, {"struct.init", DestroyHandler, 1, 1, 0},
    {"struct.copy", CopyHandler, 2, 2, 0},       {"struct.list", ListHandler, 2, 2, 0},
    {"struct.members", MembersHandler, 2, 2, 0},
};

PELK_MODULE((ModuleDef{ModuleSlot::Structs, kStructBuiltins}));

}  // namespace
}  // namespace pelk
