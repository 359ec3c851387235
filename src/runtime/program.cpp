#include "runtime/program.h"

#include "runtime/text.h"
#include "runtime/value.h"
#include "runtime/values.h"

namespace pelk {

bool NeedsExpansion(std::string_view text) {
    size_t first = text.find('%');
    return first != std::string_view::npos && text.find('%', first + 1) != std::string_view::npos;
}

void BuildExpansionPlan(std::string_view text, ExpansionPlan& plan) {
    plan.built = true;
    plan.general = false;
    plan.segments.clear();
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('%', i);
        if (open == std::string_view::npos) {
            plan.segments.push_back({std::string(text.substr(i)), false});
            break;
        }
        if (open > i) plan.segments.push_back({std::string(text.substr(i, open - i)), false});
        size_t close = text.find('%', open + 1);
        // A lone '%', "%%" and overlong names keep a literal '%' in the text: the full rule decides.
        if (close == std::string_view::npos || close == open + 1 || close - open - 1 > 1023) {
            plan.general = true;
            return;
        }
        plan.segments.push_back({std::string(text.substr(open + 1, close - open - 1)), true});
        i = close + 1;
    }
}

void Instruction::ParseConstant(ExpansionPlan& plan, int i) {
    const IntForm form = ClassifyInt(args[static_cast<size_t>(i)], plan.constantValue);
    plan.constantInt = form == IntForm::kNone ? 2 : (form == IntForm::kPlain ? 3 : 1);
}

void Instruction::DecideQuick(int i) {
    quick[i] = QuickArg::kOther;
    if (!Expands(i)) {
        int32_t value;
        double number;
        if (ConstantInt(i, value))
            quick[i] = QuickArg::kConstantInt;
        else if (!ParseFloat(args[static_cast<size_t>(i)], number))
            quick[i] = QuickArg::kConstantText;
        return;
    }
    ExpansionPlan& plan = PlanOf(i);
    if (!plan.built) BuildExpansionPlan(args[static_cast<size_t>(i)], plan);
    if (plan.SingleReference()) quick[i] = QuickArg::kReference;
}

Instruction& Program::Append(const BuiltinEntry* entry, std::vector<std::string> args, const std::string* file,
                             int line, uint32_t extraFlags) {
    Instruction& ins = instructions.emplace_back();
    ins.argc = static_cast<int>(args.size());
    ins.expandMask = extraFlags;
    for (int i = 0; i < ins.argc && i < 16; ++i)
        if (NeedsExpansion(args[i])) ins.expandMask |= 1u << i;
    ins.args = std::move(args);
    ins.entry = entry;
    ins.fast = entry && fastPaths ? entry->fast : nullptr;
    ins.file = file;
    ins.line = line;
    return ins;
}

const std::string* Program::InternFile(std::string_view name) {
    // Exact: on Linux Lib.plk and lib.plk are two files, and a report must name the right one.
    for (const std::string& f : files_)
        if (f == name) return &f;
    if (static_cast<int>(files_.size()) >= kMaxFiles) return nullptr;
    return &files_.emplace_back(name);
}

}  // namespace pelk
