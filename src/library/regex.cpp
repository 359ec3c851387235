// The regex module: regular expressions over texts, through PCRE2 and its JIT. Patterns are compiled
// once per run and kept; matching is bounded by PCRE2's match and depth limits, so a pattern that
// backtracks without end is a recorded failure and never a hang. The library is opened at the first
// pattern: a script that uses none never loads it.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "platform/lazy_library.h"
#include "runtime/call.h"
#include "runtime/errors.h"
#include "runtime/module_table.h"
#include "runtime/records.h"

namespace pelk {

namespace {

// clang-format off
#define PELK_PCRE2_FUNCTIONS(X) \
    X(pcre2_compile_8) X(pcre2_code_free_8) X(pcre2_jit_compile_8) X(pcre2_pattern_info_8) \
    X(pcre2_match_8) X(pcre2_substitute_8) X(pcre2_get_error_message_8) \
    X(pcre2_match_data_create_from_pattern_8) X(pcre2_match_data_free_8) X(pcre2_get_ovector_pointer_8) \
    X(pcre2_match_context_create_8) X(pcre2_match_context_free_8) X(pcre2_set_match_limit_8) \
    X(pcre2_set_depth_limit_8) X(pcre2_jit_stack_create_8) X(pcre2_jit_stack_free_8) \
    X(pcre2_jit_stack_assign_8)
// clang-format on
PELK_LIBRARY_TABLE(Pcre2Api, PELK_PCRE2_FUNCTIONS);

LazyLibrary<Pcre2Api> pcre2Library("libpcre2-8.so.0");

// Enough for any text of the engine (8,191 characters) under the nested quantifiers people write,
// yet a few tenths of a second at most before a runaway pattern is stopped.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 250'000;
constexpr size_t kJitStackSize = 1 << 20;
// A script that builds its patterns at run time could otherwise keep every one it ever made.
constexpr size_t kMaxCachedPatterns = 256;

struct Pattern {
    const Pcre2Api* api;
    pcre2_code* code = nullptr;
    pcre2_match_data* data = nullptr;
    bool utf = false;
    // Named groups and their numbers.
    std::vector<std::pair<std::string, uint32_t>> names;

    ~Pattern() {
        if (data) api->pcre2_match_data_free_8(data);
        if (code) api->pcre2_code_free_8(code);
    }
};

struct RegexState : ModuleState {
    const Pcre2Api* api = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* jitStack = nullptr;
    // Key: the option bits as text, a NUL, the pattern.
    std::unordered_map<std::string, std::unique_ptr<Pattern>> cache;

    ~RegexState() override {
        cache.clear();
        if (context) api->pcre2_match_context_free_8(context);
        if (jitStack) api->pcre2_jit_stack_free_8(jitStack);
    }
};

RegexState& Regex(RunContext& run) {
    return run.State<RegexState>(ModuleSlot::Regex);
}

std::string PcreMessage(const Pcre2Api& api, int code) {
    PCRE2_UCHAR buffer[256];
    int length = api.pcre2_get_error_message_8(code, buffer, sizeof buffer);
    return length < 0 ? "error " + std::to_string(code)
                      : std::string(reinterpret_cast<char*>(buffer), length);
}

// The flags parameter: letters i (case), m (multiline), s (dot matches newline), x (extended), u (UTF-8).
bool ParseFlags(std::string_view flags, uint32_t& options) {
    options = 0;
    for (char c : flags) {
        switch (c | 0x20) {
            case 'i':
                options |= PCRE2_CASELESS;
                break;
            case 'm':
                options |= PCRE2_MULTILINE;
                break;
            case 's':
                options |= PCRE2_DOTALL;
                break;
            case 'x':
                options |= PCRE2_EXTENDED;
                break;
            case 'u':
                options |= PCRE2_UTF | PCRE2_UCP;
                break;
            default:
                return false;
        }
    }
    return true;
}

bool LoadLibrary(Call& call, RegexState& s, int& code) {
    if (s.api) return true;
    s.api = pcre2Library.Load();
    if (!s.api) {
        code =
            call.Fail(1, "The regular expression library is not available (" + pcre2Library.Failure() + ").");
        return false;
    }
    s.context = s.api->pcre2_match_context_create_8(nullptr);
    s.jitStack = s.api->pcre2_jit_stack_create_8(32 * 1024, kJitStackSize, nullptr);
    s.api->pcre2_set_match_limit_8(s.context, kMatchLimit);
    s.api->pcre2_set_depth_limit_8(s.context, kDepthLimit);
    s.api->pcre2_jit_stack_assign_8(s.context, nullptr, s.jitStack);
    return true;
}

void ReadNames(const Pcre2Api& api, Pattern& p) {
    uint32_t count = 0, entrySize = 0;
    PCRE2_SPTR table = nullptr;
    api.pcre2_pattern_info_8(p.code, PCRE2_INFO_NAMECOUNT, &count);
    if (count == 0) return;
    api.pcre2_pattern_info_8(p.code, PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
    api.pcre2_pattern_info_8(p.code, PCRE2_INFO_NAMETABLE, &table);
    for (uint32_t i = 0; i < count; ++i) {
        PCRE2_SPTR entry = table + i * entrySize;
        p.names.emplace_back(reinterpret_cast<const char*>(entry + 2), (uint32_t{entry[0]} << 8) | entry[1]);
    }
}

// The compiled pattern of argument patternArg with the flags of argument flagsArg (when given); null
// with code set when the flags, the library or the pattern fail.
Pattern* CompileArg(Call& call, int patternArg, int flagsArg, int& code) {
    uint32_t options = 0;
    if (call.HasArg(flagsArg) && !ParseFlags(call.Arg(flagsArg), options)) {
        code = call.InvalidParameter(flagsArg);
        return nullptr;
    }
    RegexState& s = Regex(call.run);
    if (!LoadLibrary(call, s, code)) return nullptr;
    std::string_view source = call.Arg(patternArg);
    std::string key = std::to_string(options);
    key += '\0';
    key += source;
    if (auto found = s.cache.find(key); found != s.cache.end()) return found->second.get();

    int error = 0;
    PCRE2_SIZE offset = 0;
    auto p = std::make_unique<Pattern>();
    p->api = s.api;
    p->code = s.api->pcre2_compile_8(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options,
                                     &error, &offset, nullptr);
    if (!p->code) {
        code = call.Fail(error, "Invalid regular expression at offset " + std::to_string(offset) + ": " +
                                    PcreMessage(*s.api, error) + ".");
        return nullptr;
    }
    // Without the JIT (an unsupported machine) the interpreter runs the same pattern.
    s.api->pcre2_jit_compile_8(p->code, PCRE2_JIT_COMPLETE);
    p->data = s.api->pcre2_match_data_create_from_pattern_8(p->code, nullptr);
    p->utf = (options & PCRE2_UTF) != 0;
    ReadNames(*s.api, *p);
    if (s.cache.size() >= kMaxCachedPatterns) s.cache.clear();
    return s.cache.emplace(std::move(key), std::move(p)).first->second.get();
}

// A failed match other than no match: the limits, or text that is not UTF-8 under the u flag.
int MatchFailure(Call& call, const Pattern& p, int rc) {
    return call.Fail(-rc, "The regular expression match failed: " + PcreMessage(*p.api, rc) + ".");
}

// One match at offset; the match's number of groups + 1, PCRE2_ERROR_NOMATCH or another error.
int MatchAt(RunContext& run, Pattern& p, std::string_view text, size_t offset, uint32_t options) {
    return p.api->pcre2_match_8(p.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), offset,
                                options, p.data, Regex(run).context);
}

// Group i of the last match, the empty text when it took no part.
std::string_view Group(const Pattern& p, std::string_view text, uint32_t i) {
    PCRE2_SIZE* ov = p.api->pcre2_get_ovector_pointer_8(p.data);
    if (ov[2 * i] == PCRE2_UNSET) return {};
    return text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]);
}

size_t CharLength(const Pattern& p, std::string_view text, size_t at) {
    size_t n = 1;
    if (p.utf)
        while (at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) ++n;
    return n;
}

// Calls visit(start, end) for every match from left to right. After an empty match the next one may
// not be empty at the same place, so the walk always moves on.
template <class Visit>
int EachMatch(Call& call, Pattern& p, std::string_view text, Visit visit) {
    size_t offset = 0;
    uint32_t options = 0;
    // The first match checks the whole text's UTF-8; the others need not check it again.
    uint32_t checked = 0;
    while (offset <= text.size()) {
        int rc = MatchAt(call.run, p, text, offset, options | checked);
        if (rc == PCRE2_ERROR_NOMATCH) {
            if (options == 0 || offset == text.size()) break;
            offset += CharLength(p, text, offset);
            options = 0;
            continue;
        }
        if (rc < 0) return MatchFailure(call, p, rc);
        checked = PCRE2_NO_UTF_CHECK;
        PCRE2_SIZE* ov = p.api->pcre2_get_ovector_pointer_8(p.data);
        visit(ov[0], ov[1]);
        offset = ov[1];
        options = ov[0] == ov[1] ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
    }
    return kContinue;
}

// --- handlers ---

// regex.match(text, pattern [, array [, flags]])
int MatchHandler(Call& call) {
    int code = 0;
    Pattern* p = CompileArg(call, 1, 3, code);
    if (!p) return code;
    std::string_view text = call.Arg(0);
    std::string_view array = call.HasArg(2) ? call.Arg(2) : std::string_view();
    int rc = MatchAt(call.run, *p, text, 0, 0);
    if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) {
        call.SetResultBool(false);
        return MatchFailure(call, *p, rc);
    }
    const bool matched = rc >= 0;
    if (!array.empty()) {
        VarStore& vars = call.run.vars;
        ArrayDestroy(vars, array);
        for (const auto& [name, number] : p->names) {
            std::string member = std::string(array) + "." + name;
            if (matched)
                vars.Set(member, Group(*p, text, number));
            else
                vars.Remove(member);
        }
        if (matched) {
            uint32_t groups = 0;
            p->api->pcre2_pattern_info_8(p->code, PCRE2_INFO_CAPTURECOUNT, &groups);
            ArrayElementNames elements(array);
            for (uint32_t i = 0; i <= groups; ++i)
                elements.Set(vars, static_cast<int32_t>(i), Group(*p, text, i));
            ArraySetSize(vars, array, static_cast<int32_t>(groups + 1));
        }
    }
    call.SetResultBool(matched);
    return kContinue;
}

// regex.find(text, pattern [, start [, flags]])
int FindHandler(Call& call) {
    int code = 0;
    int32_t start = 0;
    if (call.HasArg(2) && !call.IntArg(2, start, code)) return code;
    Pattern* p = CompileArg(call, 1, 3, code);
    if (!p) return code;
    std::string_view text = call.Arg(0);
    call.SetResultInt(-1);
    if (start < 0) start = 0;
    if (static_cast<size_t>(start) > text.size()) return kContinue;
    int rc = MatchAt(call.run, *p, text, static_cast<size_t>(start), 0);
    if (rc == PCRE2_ERROR_NOMATCH) return kContinue;
    if (rc < 0) return MatchFailure(call, *p, rc);
    call.SetResultInt(static_cast<int64_t>(p->api->pcre2_get_ovector_pointer_8(p->data)[0]));
    return kContinue;
}

bool BadReplacement(int rc) {
    switch (rc) {
        case PCRE2_ERROR_BADREPLACEMENT:
        case PCRE2_ERROR_BADREPESCAPE:
        case PCRE2_ERROR_REPMISSINGBRACE:
        case PCRE2_ERROR_BADSUBSTITUTION:
        case PCRE2_ERROR_BADSUBSPATTERN:
        case PCRE2_ERROR_NOSUBSTRING:
        case PCRE2_ERROR_UNSET:
            return true;
        default:
            return false;
    }
}

// regex.replace(text, pattern, replacement [, flags]): $1, ${1}, ${name} and $$ in the replacement.
int ReplaceHandler(Call& call) {
    int code = 0;
    Pattern* p = CompileArg(call, 1, 3, code);
    if (!p) return code;
    std::string_view text = call.Arg(0), replacement = call.Arg(2);
    std::string out(kMaxText + 1, '\0');
    PCRE2_SIZE length = out.size();
    int rc = p->api->pcre2_substitute_8(
        p->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
        PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY, p->data,
        Regex(call.run).context, reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
        reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc == PCRE2_ERROR_NOMEMORY) return call.RuntimeError("String overflow.");
    if (rc < 0) {
        call.SetResult(text);
        if (!BadReplacement(rc)) return MatchFailure(call, *p, rc);
        return call.Fail(-rc, "Invalid replacement: " + PcreMessage(*p->api, rc) + ".");
    }
    out.resize(length);
    call.SetResult(out);
    return kContinue;
}

// Fills the array from the matches (the texts between them with split, the matches themselves
// otherwise); the result is the array's size.
int CollectMatches(Call& call, bool between) {
    int code = 0;
    Pattern* p = CompileArg(call, 1, 3, code);
    if (!p) return code;
    std::string_view text = call.Arg(0), array = call.Arg(2);
    VarStore& vars = call.run.vars;
    ArrayDestroy(vars, array);
    ArrayElementNames elements(array);
    int32_t size = 0;
    size_t rest = 0;
    code = EachMatch(call, *p, text, [&](size_t start, size_t end) {
        if (!between) {
            elements.Set(vars, size++, text.substr(start, end - start));
        } else if (end > 0 && start < text.size()) {  // no empty part at either end for an empty match
            elements.Set(vars, size++, text.substr(rest, start - rest));
            rest = end;
        }
    });
    if (between && (size > 0 || !text.empty())) elements.Set(vars, size++, text.substr(rest));
    if (size > 0) ArraySetSize(vars, array, size);
    call.SetResultInt(size);
    return code;
}

// regex.split(text, pattern, array [, flags])
int SplitHandler(Call& call) {
    return CollectMatches(call, true);
}

// regex.all(text, pattern, array [, flags])
int AllHandler(Call& call) {
    return CollectMatches(call, false);
}

const BuiltinEntry kRegexBuiltins[] = {
    {"regex.match", MatchHandler, 2, 4, 0},     {"regex.find", FindHandler, 2, 4, 0},
    {"regex.replace", ReplaceHandler, 3, 4, 0}, {"regex.split", SplitHandler, 3, 4, 0},
    {"regex.all", AllHandler, 3, 4, 0},
};

void RegexInit(RunContext& run) {
    run.SetState(ModuleSlot::Regex, std::make_unique<RegexState>());
}

PELK_MODULE((ModuleDef{ModuleSlot::Regex, kRegexBuiltins, RegexInit}));

}  // namespace

}  // namespace pelk
