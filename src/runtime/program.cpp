/*
 * Builds the instruction records that the interpreter runs and works out in advance how their
 * arguments expand. Append marks the arguments holding a '%' pair with a cheap test; cutting such
 * a text into segments waits until a plan is needed, as in DecideQuick, and the plan is then kept
 * with the instruction. DecideQuick sorts arguments into constants, single references and nested
 * references, leaving the rest to the general rule. InternFile supplies the shared file names that
 * records point to.
 */
#include "runtime/program.h"

#include "runtime/text.h"
#include "runtime/value.h"
#include "runtime/values.h"
#include "runtime/vars.h"

namespace pelk {

// Two '%' are enough, whatever is between them: "50%" is false, "%a%" and "%%" are true.
bool NeedsExpansion(std::string_view text) {
    size_t first = text.find('%');
    return first != std::string_view::npos && text.find('%', first + 1) != std::string_view::npos;
}

namespace {

// Literal runs and %name% references, each name between a '%' pair; false where a literal '%' is
// left in the text.
bool CutPlain(std::string_view text, std::vector<ExpansionSegment>& segments) {
    // "a%x%b" becomes literal a, reference x, literal b. Empty text gives no segments and
    // succeeds. On false, the segments cut so far remain in the vector.
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('%', i);
        if (open == std::string_view::npos) {
            segments.push_back({std::string(text.substr(i)), false});
            break;
        }
        if (open > i) segments.push_back({std::string(text.substr(i, open - i)), false});
        size_t close = text.find('%', open + 1);
        // A lone '%', "%%" and overlong names keep a literal '%' in the text: the full rule decides.
        if (close == std::string_view::npos || close == open + 1 || close - open - 1 > kMaxNameChars)
            return false;
        segments.push_back({std::string(text.substr(open + 1, close - open - 1)), true});
        i = close + 1;
    }
    return true;
}

// The text's last four '%' as %prefix%inner%suffix%, after a part the plain cut takes.
std::unique_ptr<NestedReference> CutNested(std::string_view text, std::vector<ExpansionSegment>& segments) {
    size_t marks[4];
    size_t end = text.size();
    for (int k = 3; k >= 0; --k) {
        // When the last mark found is at index 0 the search must stop: end - 1 would wrap round
        // and rfind would search the whole text again.
        const size_t found = end == 0 ? std::string_view::npos : text.rfind('%', end - 1);
        if (found == std::string_view::npos) return nullptr;
        marks[k] = found;
        end = found;
    }
    const std::string_view prefix = text.substr(marks[0] + 1, marks[1] - marks[0] - 1);
    const std::string_view inner = text.substr(marks[1] + 1, marks[2] - marks[1] - 1);
    if (inner.empty() || inner.size() > kMaxNameChars || prefix.size() > kMaxNameChars) return nullptr;
    // The failed plain cut left its segments here. For "x%a%i%%y" the marks are 1, 3, 5 and 6:
    // prefix a, inner i, empty suffix, tail y, and only "x" is cut again.
    segments.clear();
    if (!CutPlain(text.substr(0, marks[0]), segments)) return nullptr;
    auto nested = std::make_unique<NestedReference>();
    nested->prefix = prefix;
    nested->prefixHash = VarStore::NameHash(prefix);
    nested->inner.text = inner;
    nested->inner.isReference = true;
    nested->suffix = text.substr(marks[2] + 1, marks[3] - marks[2] - 1);
    nested->tail = text.substr(marks[3] + 1);
    return nested;
}

}  // namespace

void BuildExpansionPlan(std::string_view text, ExpansionPlan& plan) {
    plan.built = true;
    plan.segments.clear();
    // A plan stays general even when the nested cut below succeeds.
    plan.general = !CutPlain(text, plan.segments);
    if (plan.general) plan.nested = CutNested(text, plan.segments);
    const bool lead = !plan.segments.empty() && !plan.segments[0].isReference;
    // A text that starts with a reference gets the hash of the empty string, so leadHash is set
    // either way.
    plan.leadHash = VarStore::NameHash(lead ? std::string_view(plan.segments[0].text) : std::string_view());
}

void Instruction::ParseConstant(ExpansionPlan& plan, int i) {
    const IntForm form = ClassifyInt(args[static_cast<size_t>(i)], plan.constantValue);
    // 2 means not an integer, 3 a plain one, 1 an integer in another form; 0 is not stored here.
    plan.constantInt = form == IntForm::kNone ? 2 : (form == IntForm::kPlain ? 3 : 1);
}

void Instruction::DecideQuick(int i) {
    quick[i] = QuickArg::kOther;
    if (!Expands(i)) {
        int32_t value;
        double number;
        // A number that is not an integer constant, such as one with a fraction, matches neither
        // case and stays kOther.
        if (ConstantInt(i, value))
            quick[i] = QuickArg::kConstantInt;
        else if (!ParseFloat(args[static_cast<size_t>(i)], number))
            quick[i] = QuickArg::kConstantText;
        return;
    }
    ExpansionPlan& plan = PlanOf(i);
    if (!plan.built) BuildExpansionPlan(args[static_cast<size_t>(i)], plan);
    if (plan.SingleReference()) quick[i] = QuickArg::kReference;
    if (plan.NestedOnly()) quick[i] = QuickArg::kNested;
}

Instruction& Program::Append(const BuiltinEntry* entry, std::vector<std::string> args,
                             const std::string* file, int line, uint32_t extraFlags) {
    Instruction& ins = instructions.emplace_back();
    ins.argc = static_cast<int>(args.size());
    // The flags share the word with the argument bits, so they must keep to the upper 16;
    // PrepareArguments reads the lower 16 as arguments to expand.
    ins.expandMask = extraFlags;
    for (int i = 0; i < ins.argc && i < 16; ++i)
        if (NeedsExpansion(args[i])) ins.expandMask |= 1u << i;
    // Moved only after the loop above has read the texts.
    ins.args = std::move(args);
    ins.entry = entry;
    ins.fast = entry && fastPaths ? entry->fast : nullptr;
    ins.file = file;
    ins.line = line;
    // The reference holds only until the next Append, which may move the records.
    return ins;
}

// One name must give one pointer, because DebugStep compares files by pointer. Once kMaxFiles
// names are held a new one gets null, while known names are still found.
const std::string* Program::InternFile(std::string_view name) {
    // Exact: on Linux Lib.plk and lib.plk are two files, and a report must name the right one.
    for (const std::string& f : files_)
        if (f == name) return &f;
    if (static_cast<int>(files_.size()) >= kMaxFiles) return nullptr;
    return &files_.emplace_back(name);
}

}  // namespace pelk
