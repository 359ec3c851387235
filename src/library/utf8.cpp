// The utf8 module: texts read as UTF-8, through utf8proc. The string module counts bytes; this one
// counts characters (code points), so a position or a length never falls inside a character. Text that
// is not UTF-8 is a recorded failure naming the first bad byte. The library is opened at the first
// call: a script that uses none never loads it.
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lazy_library.h"
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/records.h"

namespace pelk {

namespace {

// clang-format off
#define PELK_UTF8PROC_FUNCTIONS(X) \
    X(utf8proc_iterate) X(utf8proc_encode_char) X(utf8proc_toupper) X(utf8proc_tolower) X(utf8proc_map)
// clang-format on
PELK_LIBRARY_TABLE(Utf8procApi, PELK_UTF8PROC_FUNCTIONS);

LazyLibrary<Utf8procApi> utf8procLibrary("libutf8proc.so.2");

constexpr int kInvalidUtf8 = 1;
constexpr int kLibraryMissing = 2;

enum NormalForm { kNfc = 0, kNfd, kNfkc, kNfkd };
const KeywordTable kUtf8Keywords{{"nfc", kNfc}, {"nfd", kNfd}, {"nfkc", kNfkc}, {"nfkd", kNfkd}};

const Utf8procApi* Api(Call& call, int& code) {
    const Utf8procApi* api = utf8procLibrary.Load();
    if (!api)
        code = call.Fail(kLibraryMissing,
                         "The UTF-8 library is not available (" + utf8procLibrary.Failure() + ").");
    return api;
}

// Walks the code points of text, calling visit(byteOffset, byteLength, codePoint) for each; on the
// first byte that does not begin a valid character, returns its offset instead of text's size.
template <class Visit>
size_t EachChar(const Utf8procApi& api, std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    size_t at = 0;
    while (at < text.size()) {
        utf8proc_int32_t codePoint;
        utf8proc_ssize_t length =
            api.utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &codePoint);
        if (length <= 0) return at;
        if (!visit(at, static_cast<size_t>(length), codePoint)) break;
        at += static_cast<size_t>(length);
    }
    return text.size();
}

int InvalidText(Call& call, size_t at) {
    return call.Fail(kInvalidUtf8, "Invalid UTF-8 at byte " + std::to_string(at) + ".");
}

// The byte offsets of every character boundary, or false (with the failure reported) when text is not
// UTF-8. boundaries[i] is where character i starts; the last entry is the text's size.
bool Boundaries(Call& call, std::string_view text, std::vector<size_t>& boundaries, int& code) {
    const Utf8procApi* api = Api(call, code);
    if (!api) return false;
    boundaries.clear();
    size_t bad = EachChar(*api, text, [&](size_t at, size_t, utf8proc_int32_t) {
        boundaries.push_back(at);
        return true;
    });
    if (bad != text.size()) {
        code = InvalidText(call, bad);
        return false;
    }
    boundaries.push_back(text.size());
    return true;
}

// --- handlers ---

int LengthHandler(Call& call) {
    int code = 0;
    const Utf8procApi* api = Api(call, code);
    if (!api) return code;
    int64_t count = 0;
    std::string_view text = call.Arg(0);
    size_t bad = EachChar(*api, text, [&](size_t, size_t, utf8proc_int32_t) {
        ++count;
        return true;
    });
    if (bad != text.size()) {
        call.SetResultInt(-1);
        return InvalidText(call, bad);
    }
    call.SetResultInt(count);
    return kContinue;
}

int ValidHandler(Call& call) {
    int code = 0;
    const Utf8procApi* api = Api(call, code);
    if (!api) return code;
    std::string_view text = call.Arg(0);
    call.SetResultBool(EachChar(*api, text, [](size_t, size_t, utf8proc_int32_t) { return true; }) ==
                       text.size());
    return kContinue;
}

// utf8.sub(text, start [, end]): characters start to end inclusive, with the rules of string.sub.
int SubHandler(Call& call) {
    int code = 0;
    int32_t start, end = -1;
    if (!call.IntArg(1, start, code) || (call.HasArg(2) && !call.IntArg(2, end, code))) return code;
    std::string_view text = call.Arg(0);
    std::vector<size_t> at;
    if (!Boundaries(call, text, at, code)) return code;
    const int64_t count = static_cast<int64_t>(at.size()) - 1;
    int64_t first = std::max<int64_t>(start, 0);
    int64_t last = end < 0 ? count - 1 : std::min<int64_t>(end, count - 1);
    if (first > last)
        call.SetResult({});
    else
        call.SetResult(text.substr(at[first], at[last + 1] - at[first]));
    return kContinue;
}

// utf8.upper and utf8.lower: the one-to-one case mappings of Unicode.
int MapCase(Call& call, bool upper) {
    int code = 0;
    const Utf8procApi* api = Api(call, code);
    if (!api) return code;
    std::string_view text = call.Arg(0);
    std::string out;
    out.reserve(text.size());
    size_t bad = EachChar(*api, text, [&](size_t, size_t, utf8proc_int32_t c) {
        utf8proc_uint8_t encoded[4];
        c = upper ? api->utf8proc_toupper(c) : api->utf8proc_tolower(c);
        out.append(reinterpret_cast<char*>(encoded), api->utf8proc_encode_char(c, encoded));
        return true;
    });
    if (bad != text.size()) return InvalidText(call, bad);
    if (out.size() > kMaxText) return call.RuntimeError("String overflow.");
    call.SetResult(out);
    return kContinue;
}

int UpperHandler(Call& call) {
    return MapCase(call, true);
}

int LowerHandler(Call& call) {
    return MapCase(call, false);
}

// Runs utf8proc_map; a text that is not UTF-8 is found by a walk first, so the failure names its byte.
int Map(Call& call, utf8proc_option_t options) {
    int code = 0;
    const Utf8procApi* api = Api(call, code);
    if (!api) return code;
    std::string_view text = call.Arg(0);
    size_t bad = EachChar(*api, text, [](size_t, size_t, utf8proc_int32_t) { return true; });
    if (bad != text.size()) return InvalidText(call, bad);
    utf8proc_uint8_t* mapped = nullptr;
    utf8proc_ssize_t length = api->utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                                static_cast<utf8proc_ssize_t>(text.size()), &mapped, options);
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
    if (length < 0) return call.Fail(kInvalidUtf8, "The text cannot be mapped.");
    if (static_cast<size_t>(length) > kMaxText) return call.RuntimeError("String overflow.");
    call.SetResult(std::string_view(reinterpret_cast<char*>(mapped), static_cast<size_t>(length)));
    return kContinue;
}

// Case folding for comparisons without case: "Straße" and "STRASSE" fold alike.
int FoldHandler(Call& call) {
    return Map(call, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
}

// utf8.normalize(text [, form]): nfc (the default), nfd, nfkc or nfkd.
int NormalizeHandler(Call& call) {
    int form = kNfc;
    if (call.HasArg(1) && (form = kUtf8Keywords.Find(call.Arg(1))) < 0) return call.InvalidParameter(1);
    int options = UTF8PROC_STABLE;
    options |= (form == kNfc || form == kNfkc) ? UTF8PROC_COMPOSE : UTF8PROC_DECOMPOSE;
    if (form == kNfkc || form == kNfkd) options |= UTF8PROC_COMPAT;
    return Map(call, static_cast<utf8proc_option_t>(options));
}

// utf8.chars(text, array): one element per character; the result is the count.
int CharsHandler(Call& call) {
    int code = 0;
    std::string_view text = call.Arg(0), array = call.Arg(1);
    std::vector<size_t> at;
    if (!Boundaries(call, text, at, code)) return code;
    VarStore& vars = call.run.vars;
    ArrayDestroy(vars, array);
    ArrayElementNames elements(array);
    const auto count = static_cast<int32_t>(at.size() - 1);
    for (int32_t i = 0; i < count; ++i) elements.Set(vars, i, text.substr(at[i], at[i + 1] - at[i]));
    if (count > 0) ArraySetSize(vars, array, count);
    call.SetResultInt(count);
    return kContinue;
}

const BuiltinEntry kUtf8Builtins[] = {
    {"utf8.length", LengthHandler, 1, 1, 0},
    {"utf8.valid", ValidHandler, 1, 1, 0},
    {"utf8.sub", SubHandler, 2, 3, 0},
    {"utf8.upper", UpperHandler, 1, 1, 0},
    {"utf8.lower", LowerHandler, 1, 1, 0},
    {"utf8.fold", FoldHandler, 1, 1, 0},
    {"utf8.normalize", NormalizeHandler, 1, 2, 0},
    {"utf8.chars", CharsHandler, 2, 2, 0},
};

PELK_MODULE((ModuleDef{ModuleSlot::Utf8, kUtf8Builtins}));

}  // namespace

}  // namespace pelk
