#include "runtime/call.h"

#include <climits>

#include "runtime/errors.h"
#include "runtime/run.h"

namespace pelk {

namespace {

// A value that keeps yielding a literal '%' and a reference to itself would expand forever.
constexpr int kMaxExpansionPasses = 32;

}  // namespace

RunContext::RunContext(Startup& s) : startup(s) {
    result_.Buffer().reserve(kMaxText + 1);
    viewSlots.fill(-1);
}

RunContext::~RunContext() {
    DropStates();
}

void RunContext::DropStates() {
    // Later modules may hold on to earlier ones' state: release in reverse init order.
    for (int i = static_cast<int>(moduleStates_.size()) - 1; i >= 0; --i) moduleStates_[i].reset();
}

void RunContext::SetIntVar(std::string_view name, int64_t value) {
    vars.Set(name, FormatInt(value));
}
void RunContext::SetFloatVar(std::string_view name, double value) {
    vars.Set(name, FormatFloat(value));
}
void RunContext::SetPtrVar(std::string_view name, uintptr_t value) {
    vars.Set(name, FormatPtr(value));
}
std::string RunContext::FormatFloat(double value) const {
    return pelk::FormatFloat(value, floatPrecision);
}
int RunContext::CompareValues(std::string_view a, std::string_view b) const {
    return pelk::CompareValues(a, b, caseSensitive);
}

bool RunContext::ExpandPass(std::string_view source, std::string& out) {
    out.clear();
    int substitutions = 0, literals = 0;
    size_t i = 0;
    const size_t n = source.size();
    auto room = [&] { return out.size() < kMaxText; };
    while (i < n && room()) {
        char c = source[i];
        if (c != '%') {
            size_t next = source.find('%', i);
            if (next == std::string_view::npos) next = n;
            size_t take = std::min(next - i, kMaxText - out.size());
            out.append(source.data() + i, take);
            i += take;
            continue;
        }
        size_t close = source.find('%', i + 1);
        if (close == std::string_view::npos) {
            out += '%';
            ++i;
            continue;
        }
        if (close == i + 1) {
            out += '%';
            ++literals;
            ++i;
            continue;
        }
        std::string_view name = source.substr(i + 1, std::min(close - i - 1, kMaxNameChars));
        std::string_view value;
        if (vars.Lookup(name, value)) {
            out.append(value.data(), std::min(value.size(), kMaxText - out.size()));
            ++substitutions;
            i = close + 1;
        } else {
            out += '%';
            ++literals;
            ++i;
        }
    }
    return substitutions > 0 && literals > 0;
}

void RunContext::ExpandText(std::string_view source, std::string& out) {
    if (!ExpandPass(source, out)) return;
    std::string& scratch = vars.Scratch();
    for (int pass = 1; pass < kMaxExpansionPasses; ++pass) {
        scratch.assign(out);
        if (!ExpandPass(scratch, out) || out == scratch) return;
    }
}

void RunContext::ParamPush(std::string_view text) {
    if (paramCount_ >= static_cast<size_t>(kMaxParams)) throw FatalStop{"Error: Parameter stack overflow."};
    paramStack_[paramCount_++].SetText(text);
}

// --- Call ---

std::string_view Call::SourceFile() const {
    const Instruction& ins = Ins();
    return ins.file ? std::string_view(*ins.file) : std::string_view();
}

void Call::SetResultInt(int64_t value) {
    if (value >= INT32_MIN && value <= INT32_MAX) {
        run.SetResultInt(static_cast<int32_t>(value));
        return;
    }
    std::string& out = run.ResultBuffer();
    out.clear();
    AppendInt(out, value);
}

void Call::SetResultFloat(double value) {
    std::string& out = run.ResultBuffer();
    out.clear();
    AppendFloat(out, value, run.floatPrecision);
}

void Call::SetResultPtr(uintptr_t value) {
    run.SetResult(FormatPtr(value));
}

int Call::Fail(int code, std::string_view message) {
    return ReportFailure(Interpreter(), code, &message, Ins());
}
int Call::FailNoText(int code) {
    return ReportFailure(Interpreter(), code, nullptr, Ins());
}
int Call::FailSystem(int osCode) {
    std::string_view text = SystemErrorText(run, osCode);
    return ReportFailure(Interpreter(), osCode, &text, Ins());
}
int Call::SetErrorCode(int code) {
    return pelk::SetErrorCode(Interpreter(), code);
}
int Call::SyntaxError(std::string_view format, std::string_view arg) {
    return pelk::SyntaxError(Interpreter(), format, arg, Ins());
}
int Call::RuntimeError(std::string_view format, std::string_view arg) {
    return pelk::RuntimeError(Interpreter(), format, arg, Ins());
}

bool Call::ArgIntSlow(int i, int32_t& out) {
    Instruction& ins = Ins();
    if (!ins.Expands(i)) return ins.ConstantInt(i, out);
    return ParseInt(Arg(i), out);
}

bool Call::IntArg(int i, int32_t& out, int& code) {
    if (ArgInt(i, out)) return true;
    code = InvalidNumeric(i);
    return false;
}

bool Call::FloatArg(int i, double& out, int& code) {
    if (ParseFloat(Arg(i), out)) return true;
    code = InvalidNumeric(i);
    return false;
}

}  // namespace pelk
