// The string module: the language's text toolkit. Texts are bytes; positions are 0-based byte
// indexes; case folding is ASCII-only and follows the run's case-sensitive switch.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/quick_args.h"
#include "runtime/records.h"
#include "runtime/values.h"

namespace pelk {

namespace {

// Implements the script-callable text functions as handlers that read their arguments from a Call,
// write a result back to it and return a code telling the run how to go on. A numeric argument
// that cannot be read ends the handler early with the code its reader filled in. Substring and
// single-byte searches go through FindPart and SameChar, which apply the case switch, while
// filtering and splitting on a set of separators compare exact bytes. The handlers keep nothing
// between calls, but string.setchar and string.tokenize also write the run's variables. The table
// at the end ties script names to handlers.
constexpr size_t kNpos = std::string_view::npos;
// The longest name string.makevar produces, in bytes; longer input is cut, not refused.
constexpr size_t kMaxVarName = 1023;
// A value that refers to itself through others ("%b%" and "%a%") never settles.
constexpr int kMaxExpandRounds = 64;

// Both modes are non-negative because TokenizeHandler uses -1 for "no mode given" and also reads a
// negative lookup as an unknown keyword.
enum TokenizeMode { kLiteral = 0, kQuoted = 1 };
const KeywordTable kStringsKeywords{{"literal", kLiteral}, {"quoted", kQuoted}};

// The switch-governed search: with the switch off an empty part is never found.
size_t FindPart(const RunContext& run, std::string_view text, std::string_view part, size_t from = 0) {
    if (part.empty() && !run.caseSensitive) return kNpos;
    return FindValueText(text, part, run.caseSensitive, from);
}

bool SameChar(const RunContext& run, unsigned char a, unsigned char b) {
    return run.caseSensitive ? a == b : FoldAscii(a) == FoldAscii(b);
}

// Reads optional numeric argument i; absent gives fallback.
bool OptionalInt(Call& call, int i, int32_t fallback, int32_t& out, int& code) {
    // An absent argument cannot fail. On false, code already holds what the handler must return.
    if (!call.HasArg(i)) {
        out = fallback;
        return true;
    }
    return call.IntArg(i, out, code);
}

// Shared by the handlers that check their result against kMaxText, string.replace and
// string.insert.
int Overflow(Call& call) {
    return call.RuntimeError("String overflow.");
}

// --- handlers ---

int LengthHandler(Call& call) {
    call.SetResultInt(static_cast<int64_t>(call.Arg(0).size()));
    return kContinue;
}

int LengthFast(Run& run, Instruction& ins) {
    std::string_view text;
    if (!QuickText(run, ins, 0, text)) return kTakeSlowPath;
    run.SetResultInt(static_cast<int32_t>(text.size()));
    return kContinue;
}

// Copies the characters whose positions lie in [first, last].
void SetRange(Call& call, std::string_view text, int64_t first, int64_t last) {
    // Clamping both ends lets callers pass positions outside the text. For an empty text last
    // becomes -1, below any clamped first, so the result is empty and substr is not reached.
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, static_cast<int64_t>(text.size()) - 1);
    if (first > last)
        call.SetResult({});
    else
        call.SetResult(text.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)));
}

int SubHandler(Call& call) {
    int code = 0;
    int32_t start, end;
    if (!call.IntArg(1, start, code) || !OptionalInt(call, 2, -1, end, code)) return code;
    std::string_view text = call.Arg(0);
    // Any negative end, not just the default -1, means the last byte. The end is inclusive:
    // "hello" with 1 and 3 gives "ell", and an end of 0 can yield only the first byte.
    SetRange(call, text, start, end < 0 ? static_cast<int64_t>(text.size()) - 1 : end);
    return kContinue;
}

int MidHandler(Call& call) {
    int code = 0;
    int32_t start, count;
    if (!call.IntArg(1, start, code) || !OptionalInt(call, 2, -1, count, code)) return code;
    std::string_view text = call.Arg(0);
    // The sum is done in 64 bits because start + count can exceed int32_t. A count of 0 puts last
    // before start and gives an empty result. A negative start uses up part of the count: start -2
    // with count 5 covers -2 to 2, which SetRange clamps to the first three bytes.
    int64_t last = count < 0 ? static_cast<int64_t>(text.size()) - 1 : int64_t{start} + count - 1;
    SetRange(call, text, start, last);
    return kContinue;
}

int UpperHandler(Call& call) {
    call.SetResult(ToUpperAscii(call.Arg(0)));
    return kContinue;
}

int LowerHandler(Call& call) {
    call.SetResult(ToLowerAscii(call.Arg(0)));
    return kContinue;
}

int StartsHandler(Call& call) {
    // Only a first match at position 0 counts; a part found later in the text gives false.
    call.SetResultBool(FindPart(call.run, call.Arg(0), call.Arg(1)) == 0);
    return kContinue;
}

int CompareHandler(Call& call) {
    int c = call.run.CompareValues(call.Arg(0), call.Arg(1));
    // Reduces the comparison to exactly -1, 0 or 1, so scripts do not depend on the size of the
    // number CompareValues returns.
    call.SetResultInt(c < 0 ? -1 : (c > 0 ? 1 : 0));
    return kContinue;
}

int IndexHandler(Call& call) {
    size_t at = FindPart(call.run, call.Arg(0), call.Arg(1));
    // kNpos is the largest size_t, so it is turned into -1 explicitly for the script.
    call.SetResultInt(at == kNpos ? -1 : static_cast<int64_t>(at));
    return kContinue;
}

int ContainsHandler(Call& call) {
    call.SetResultBool(FindPart(call.run, call.Arg(0), call.Arg(1)) != kNpos);
    return kContinue;
}

// Finds the first byte at or after start that matches the first byte of the second argument; the
// rest of that argument is ignored. An empty second argument, or a start past the end, gives -1.
int CharHandler(Call& call) {
    int code = 0;
    int32_t start;
    if (!OptionalInt(call, 2, 0, start, code)) return code;
    std::string_view text = call.Arg(0), chars = call.Arg(1);
    int64_t found = -1;
    // A negative start searches from the beginning, whereas string.rchar finds nothing for one.
    if (start < 0) start = 0;
    if (!chars.empty()) {
        const auto wanted = static_cast<unsigned char>(chars[0]);
        for (size_t i = static_cast<size_t>(start); i < text.size(); ++i)
            if (SameChar(call.run, static_cast<unsigned char>(text[i]), wanted)) {
                found = static_cast<int64_t>(i);
                break;
            }
    }
    call.SetResultInt(found);
    return kContinue;
}

// The backward twin of string.char: it searches from start down to 0 and reports the position
// counted from the front.
int RcharHandler(Call& call) {
    int code = 0;
    std::string_view text = call.Arg(0), chars = call.Arg(1);
    const int64_t lastPosition = static_cast<int64_t>(text.size()) - 1;
    int32_t start;
    // The default lies beyond any position and is brought down to the last byte by the min below,
    // so an absent start searches the whole text.
    if (!OptionalInt(call, 2, INT32_MAX, start, code)) return code;
    int64_t found = -1;
    if (start >= 0 && !chars.empty()) {
        const auto wanted = static_cast<unsigned char>(chars[0]);
        // The index is signed so the loop can end by passing below 0. An empty text starts it at
        // -1 and the body does not run.
        for (int64_t i = std::min<int64_t>(start, lastPosition); i >= 0; --i)
            if (SameChar(call.run, static_cast<unsigned char>(text[static_cast<size_t>(i)]), wanted)) {
                found = i;
                break;
            }
    }
    call.SetResultInt(found);
    return kContinue;
}

// Swaps each byte found in the set for the first byte of the replacement. "a-b-c" with set "-" and
// replacement "_" gives "a_b_c"; with an empty replacement the result stops at the first hit, "a".
// The match is by exact byte, whatever the case switch says.
int FilterHandler(Call& call) {
    std::string_view text = call.Arg(0), set = call.Arg(1), replacement = call.Arg(2);
    bool inSet[256] = {};
    // Iterating as unsigned char keeps the index within 0 to 255.
    for (unsigned char c : set) inSet[c] = true;
    std::string& out = call.Result();
    out.clear();
    for (unsigned char c : text) {
        if (!inSet[c]) {
            out += static_cast<char>(c);
        } else if (replacement.empty()) {
            break;  // the replacement's terminator ends the text
        } else {
            out += replacement[0];
        }
    }
    return kContinue;
}

// Every find of `find` in text (found first at `at`) replaced into out; false when out grows past
// kMaxText.
bool ReplaceFrom(const RunContext& run, std::string_view text, std::string_view find,
                 std::string_view replacement, size_t at, std::string& out) {
    out.clear();
    size_t from = 0;
    do {
        out.append(text.data() + from, at - from);
        out.append(replacement.data(), replacement.size());
        if (out.size() > kMaxText) return false;
        from = at + find.size();
    } while ((at = FindPart(run, text, find, from)) != kNpos);
    out.append(text.data() + from, text.size() - from);
    return out.size() <= kMaxText;
}

int ReplaceHandler(Call& call) {
    std::string_view text = call.Arg(0), find = call.Arg(1), replacement = call.Arg(2);
    size_t at = find.empty() ? kNpos : FindPart(call.run, text, find);
    if (at == kNpos) {
        call.SetResult(text);
        return kContinue;
    }
    // The arguments are never views of the result register, so it takes the text as it is built.
    if (!ReplaceFrom(call.run, text, find, replacement, at, call.Result())) return Overflow(call);
    return kContinue;
}

// A find text as the pieces it is read from in turn: itself, or a literal start, one variable's value
// and a literal end ({%k%}), so that it is searched without being built.
struct FindPieces {
    std::string_view pieces[3];
    int count = 0;
    size_t size = 0;
    void Add(std::string_view piece) {
        pieces[count++] = piece;
        size += piece.size();
    }
};

// Whether text, from `at` on, holds the pieces but for case; the first byte is known to match.
bool HoldsFolded(std::string_view text, size_t at, const FindPieces& find) {
    const char* t = text.data() + at;
    for (int i = 0; i < find.count; ++i) {
        const std::string_view piece = find.pieces[i];
        for (size_t k = i == 0 ? 1 : 0; k < piece.size(); ++k)
            if (FoldAscii(static_cast<unsigned char>(t[k])) !=
                FoldAscii(static_cast<unsigned char>(piece[k])))
                return false;
        t += piece.size();
    }
    return true;
}

// The places of one byte, either case, in the last short text searched, kept for the next caseless
// search of the same text: a template filled key by key searches a line for many finds that start
// alike ("{name}", "{city}").
class SearchedText {
  public:
    static constexpr size_t kMaxBytes = 256;  // longer texts take FindValueText's skips
    // FindValueText(text, the pieces, false), for a first piece that is not empty and a text of
    // kMaxBytes at most.
    size_t Find(std::string_view text, const FindPieces& find) {
        const unsigned char first = FoldAscii(static_cast<unsigned char>(find.pieces[0][0]));
        if (first != first_ || text != text_) Keep(text, first);
        for (const uint8_t* p = places_; p != places_ + count_; ++p) {
            const size_t at = *p;
            if (at + find.size > text.size()) break;
            if (HoldsFolded(text, at, find)) return at;
        }
        return kNpos;
    }

  private:
    void Keep(std::string_view text, unsigned char first) {
        static_assert(kMaxBytes <= 256, "places are bytes");
        text_.assign(text);
        first_ = first;
        count_ = 0;
        if (first < 'a' || first > 'z') {
            // A byte without case is found by memchr, many bytes at a time.
            const char* data = text.data();
            const char* end = data + text.size();
            for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, first, end - p))); ++p)
                places_[count_++] = static_cast<uint8_t>(p - data);
            return;
        }
        const auto upper = static_cast<unsigned char>(first - 32);
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == first || c == upper) places_[count_++] = static_cast<uint8_t>(i);
        }
    }
    std::string text_;
    int first_ = -1;  // the folded byte the places are of; -1 none kept
    size_t count_ = 0;
    uint8_t places_[kMaxBytes];
};

// What a replace's fast path keeps, decided at its first run: whether the instruction after it assigns
// its result to the variable it reads its text from (line = string.replace(%line%, ...)), and whether
// the find text is a literal start, one reference and a literal end; then room to build a short find
// text in, and the text searched last.
struct ReplaceCache : InstructionCache {
    bool writesBack = false;
    bool pieced = false;
    char find[128];
    SearchedText searched;
};

ReplaceCache& ReplaceCacheOf(Run& run, Instruction& ins) {
    if (!ins.cache) {
        auto cache = std::make_unique<ReplaceCache>();
        const size_t next = static_cast<size_t>(run.current) + 1;
        if (next < run.program.instructions.size() && ins.QuickOf(0) == QuickArg::kReference) {
            const Instruction& assign = run.program.instructions[next];
            cache->writesBack = assign.entry && std::string_view(assign.entry->name) == "_assignresult_" &&
                                !assign.Expands(0) &&
                                EqualNoCase(assign.args[0], ins.QuickReferenceOf(0).text);
        }
        if (ins.QuickOf(1) == QuickArg::kOther) {
            const ExpansionPlan& plan = ins.PlanOf(1);
            const auto& segments = plan.segments;
            cache->pieced = !plan.general && (segments.size() == 2 || segments.size() == 3) &&
                            !segments[0].isReference && segments[1].isReference &&
                            (segments.size() == 2 || !segments[2].isReference);
        }
        ins.cache = std::move(cache);
    }
    return static_cast<ReplaceCache&>(*ins.cache);
}

// The slot of the variable a pieced find text reads its middle from; -1 when undefined.
int QuickKeyOf(Run& run, Instruction& ins) {
    ExpansionSegment& reference = ins.PlanOf(1).segments[1];
    return run.vars.FindCached(reference.text, reference.slot, reference.generation);
}

// The find text of a replace as the handler would see it, built in the cache's room when it is short.
std::string_view BuildFind(Run& run, Instruction& ins, ReplaceCache& cache) {
    size_t length;
    if (ins.QuickOf(1) == QuickArg::kOther && run.ExpandShort(ins, 1, cache.find, sizeof cache.find, length))
        return {cache.find, length};
    int slot;
    return QuickArgument(run, ins, 1, slot);
}

// The replace with its arguments read as views of variables where they are one variable's value, and
// a find text such as {%k%} searched piece by piece in a short text, built only once found, as the
// replacement is read only then. An
// assignment back to the text's own variable runs here too: with nothing found the value stays as it
// is, and is not written at all.
int ReplaceFast(Run& run, Instruction& ins) {
    ReplaceCache& cache = ReplaceCacheOf(run, ins);
    int textSlot, slot;
    const std::string_view text = QuickArgument(run, ins, 0, textSlot);
    const bool caseless = !run.caseSensitive && text.size() <= SearchedText::kMaxBytes;
    std::string_view find;
    size_t at;
    FindPieces pieces;
    if (cache.pieced && caseless && (slot = QuickKeyOf(run, ins)) >= 0) {
        const auto& segments = ins.PlanOf(1).segments;
        pieces.Add(segments[0].text);
        pieces.Add(run.vars.ValueAt(slot));
        if (segments.size() == 3) pieces.Add(segments[2].text);
        at = cache.searched.Find(text, pieces);
        if (at != kNpos || kChecked) find = BuildFind(run, ins, cache);
    } else {
        find = BuildFind(run, ins, cache);
        if (find.empty()) {
            at = kNpos;
        } else if (caseless) {
            pieces.Add(find);
            at = cache.searched.Find(text, pieces);
        } else {
            at = FindPart(run, text, find);
        }
    }
    PELK_CHECK(at == (find.empty() ? kNpos : FindPart(run, text, find)));
    // An assignment of the no-value marker deletes the variable: the assignment's own path decides.
    const bool back = textSlot >= 0 && cache.writesBack;
    if (at == kNpos) {
        run.SetResult(text);
        if (back && !IsNoValue(text)) ++run.pc;
        return kContinue;
    }
    // The replacement is read only now: reading an argument changes nothing, so when nothing is found
    // it need not be read at all.
    const std::string_view replacement = QuickArgument(run, ins, 2, slot);
    std::string& out = run.ResultBuffer();
    if (!ReplaceFrom(run, text, find, replacement, at, out)) return kTakeSlowPath;  // the handler reports it
    if (back && !IsNoValue(out)) {
        run.vars.SetAt(textSlot, out);
        ++run.pc;
    }
    return kContinue;
}

// Rotates the text one byte to the left: "abcd" becomes "bcda". A text shorter than two bytes
// returns before a result is written.
int ShlHandler(Call& call) {
    std::string_view text = call.Arg(0);
    if (text.size() < 2) return kContinue;
    std::string& out = call.Result();
    out.assign(text.substr(1));
    out += text[0];
    return kContinue;
}

// Rotates one byte to the right, the inverse of string.shl: "abcd" becomes "dabc".
int ShrHandler(Call& call) {
    std::string_view text = call.Arg(0);
    if (text.size() < 2) return kContinue;
    std::string& out = call.Result();
    out.assign(1, text.back());
    out.append(text.substr(0, text.size() - 1));
    return kContinue;
}

int InsertHandler(Call& call) {
    int code = 0;
    int32_t position;
    if (!call.IntArg(1, position, code)) return code;
    std::string_view text = call.Arg(0), insertion = call.Arg(2);
    // A position equal to the length is accepted and appends. Positions outside 0 to the length
    // return without writing a result.
    if (position < 0 || static_cast<size_t>(position) > text.size()) return kContinue;
    // The final size is known in advance, so overflow is reported before the result is touched.
    if (text.size() + insertion.size() > kMaxText) return Overflow(call);
    std::string& out = call.Result();
    out.assign(text.substr(0, static_cast<size_t>(position)));
    out.append(insertion);
    out.append(text.substr(static_cast<size_t>(position)));
    return kContinue;
}

// string.delete and string.trunc.
int DeleteHandler(Call& call) {
    int code = 0;
    int32_t position, count;
    if (!call.IntArg(1, position, code) || !OptionalInt(call, 2, -1, count, code)) return code;
    std::string_view text = call.Arg(0);
    if (position < 0 || static_cast<size_t>(position) >= text.size()) return kContinue;
    const auto at = static_cast<size_t>(position);
    std::string& out = call.Result();
    out.assign(text.substr(0, at));
    // The tail is kept only when the count ends before the text does; a negative or larger count
    // cuts everything from the position on. "hello" with 1 and 2 keeps "h" and "lo". Comparing
    // with the remaining length keeps at + count inside the text.
    if (count >= 0 && static_cast<size_t>(count) < text.size() - at) out.append(text.substr(at + count));
    return kContinue;
}

// Counts every control byte and the space as blank, but not the zero byte or bytes from 127 up.
bool IsBlank(unsigned char c) {
    return c >= 1 && c <= 32;
}

int StripLeadingHandler(Call& call) {
    std::string_view text = call.Arg(0);
    size_t i = 0;
    while (i < text.size() && IsBlank(static_cast<unsigned char>(text[i]))) ++i;
    // For an all-blank text i equals the size, which substr accepts, giving an empty result.
    call.SetResult(text.substr(i));
    return kContinue;
}

int StripTrailingHandler(Call& call) {
    std::string_view text = call.Arg(0);
    size_t n = text.size();
    while (n > 0 && IsBlank(static_cast<unsigned char>(text[n - 1]))) --n;
    call.SetResult(text.substr(0, n));
    return kContinue;
}

// Bytes from 128 up pass, and so does the dot, so "struct.member" names stay whole.
bool BreaksName(unsigned char c) {
    if (c < 32 || c == 127) return true;
    return std::string_view(" \"(),!<=>&|+-';%").find(static_cast<char>(c)) != kNpos;
}

// Cuts first, then replaces byte for byte, so the length does not change after the cut: "a b+c"
// becomes "a_b_c".
int MakeVarHandler(Call& call) {
    std::string_view text = call.Arg(0).substr(0, kMaxVarName);
    std::string& out = call.Result();
    out.assign(text);
    for (char& c : out)
        if (BreaksName(static_cast<unsigned char>(c))) c = '_';
    return kContinue;
}

int ExpandHandler(Call& call) {
    std::string current(call.Arg(0)), next;
    // Expands until a round changes nothing but letter case. If x holds "%y%" and y holds "1",
    // "%x%" becomes "%y%", then "1", and the third round sees no change and stops. A text that
    // never settles yields whatever the last round produced.
    for (int round = 0; round < kMaxExpandRounds; ++round) {
        call.run.ExpandText(current, next);
        if (EqualNoCase(next, current)) break;
        current.swap(next);
    }
    call.SetResult(current);
    return kContinue;
}

int GetCharHandler(Call& call) {
    int code = 0;
    int32_t position;
    if (!call.IntArg(1, position, code)) return code;
    std::string_view text = call.Arg(0);
    if (position < 0 || static_cast<size_t>(position) >= text.size())
        call.SetNoValue();
    else
        call.SetResult(text.substr(static_cast<size_t>(position), 1));
    return kContinue;
}

int SetCharHandler(Call& call) {
    int code = 0;
    int32_t position;
    std::string_view value;
    // The first argument is the name of a variable, not a text. An undefined one is reported
    // before the position is even read.
    if (!call.run.vars.Lookup(call.Arg(0), value))
        return call.SyntaxError("The variable '%s' is not defined.", call.Arg(0));
    if (!call.IntArg(1, position, code)) return code;
    if (position < 0 || static_cast<size_t>(position) >= value.size()) return kContinue;
    // value is only a view, so the edit is made on a copy that is then stored.
    std::string changed(value);
    std::string_view replacement = call.Arg(2);
    if (replacement.empty())
        changed.resize(static_cast<size_t>(position));
    else
        changed[static_cast<size_t>(position)] = replacement[0];
    call.run.vars.Set(call.Arg(0), changed);
    return kContinue;
}

int CharToIntHandler(Call& call) {
    std::string_view text = call.Arg(0);
    // The cast keeps the result within 0 to 255; an empty text gives 0, the same as a zero byte.
    call.SetResultInt(text.empty() ? 0 : static_cast<unsigned char>(text[0]));
    return kContinue;
}

int IntToCharHandler(Call& call) {
    int code = 0;
    int32_t number;
    if (!call.IntArg(0, number, code)) return code;
    // Only the low eight bits count: 321 gives byte 65, "A", and 256 gives 0, which becomes an
    // empty text.
    const char byte = static_cast<char>(static_cast<uint32_t>(number) & 0xFFu);
    call.SetResult(byte ? std::string_view(&byte, 1) : std::string_view());
    return kContinue;
}

// Splits text into the refill: at every occurrence of separators, or in a mode at runs of the bytes
// it holds, with quoted tokens in kQuoted.
void Split(const RunContext& run, std::string_view text, std::string_view separators, int mode,
           ArrayRefill& elements) {
    if (mode < 0) {
        size_t from = 0;
        const auto first = static_cast<unsigned char>(separators.empty() ? 0 : separators[0]);
        const bool caseless = FoldAscii(first) < 'a' || FoldAscii(first) > 'z';
        if (separators.size() == 1 && (run.caseSensitive || caseless)) {
            // One byte without case, the usual separator: memchr alone finds each.
            while (from < text.size()) {
                const void* hit = std::memchr(text.data() + from, first, text.size() - from);
                if (!hit) {
                    elements.Add(text.substr(from));
                    break;
                }
                const auto at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
                elements.Add(text.substr(from, at - from));
                from = at + 1;
            }
            return;
        }
        while (from < text.size()) {
            size_t at = separators.empty() ? kNpos : FindPart(run, text, separators, from);
            if (at == kNpos) {
                elements.Add(text.substr(from));
                break;
            }
            elements.Add(text.substr(from, at - from));
            from = at + separators.size();
        }
        return;
    }
    bool isSeparator[256] = {};
    for (unsigned char c : separators) isSeparator[c] = true;
    auto separatorAt = [&](size_t i) { return isSeparator[static_cast<unsigned char>(text[i])]; };
    size_t i = 0;
    std::string token;
    while (true) {
        while (i < text.size() && separatorAt(i)) ++i;
        if (i >= text.size()) break;
        if (mode == kQuoted && text[i] == '"') {
            token.clear();
            for (++i; i < text.size(); ++i) {
                if (text[i] != '"') {
                    token += text[i];
                } else if (i + 1 < text.size() && text[i + 1] == '"') {
                    token += '"';
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
            elements.Add(token);
        } else {
            size_t start = i;
            while (i < text.size() && !separatorAt(i) && !(mode == kQuoted && text[i] == '"')) ++i;
            elements.Add(text.substr(start, i - start));
        }
    }
}

int TokenizeHandler(Call& call) {
    int mode = -1;
    if (call.HasArg(3)) {
        mode = kStringsKeywords.Find(call.Arg(3));
        if (mode < 0) return call.InvalidParameter(3);
    }
    ArrayState state(call.Arg(2));
    ArrayRefill elements(call.run.vars, state);
    Split(call.run, call.Arg(0), call.Arg(1), mode, elements);
    call.SetResultInt(elements.Finish());
    return kContinue;
}

// tokenize into an array named as it stands: the refill keeps the array's names and slots from one
// run of the instruction to the next, shared with the other instructions on the array.
struct TokenizeCache : InstructionCache {
    explicit TokenizeCache(ArrayState& state) : state(state) {}
    ArrayState& state;
    int mode = -2;  // -2: not read yet
    // The texts read from variables, copied: the text may be an element of the array itself.
    std::string text, separators;
};

int TokenizeFast(Run& run, Instruction& ins) {
    std::string_view text, separators;
    if (ins.Expands(2) || (ins.argc > 3 && ins.Expands(3)) || !QuickText(run, ins, 0, text) ||
        !QuickText(run, ins, 1, separators))
        return kTakeSlowPath;
    if (!ins.cache) ins.cache = std::make_unique<TokenizeCache>(run.arrays.Of(ins.args[2]));
    auto& cache = static_cast<TokenizeCache&>(*ins.cache);
    if (cache.mode == -2) cache.mode = ins.argc > 3 ? kStringsKeywords.Find(ins.args[3]) : -1;
    if (ins.argc > 3 && cache.mode < 0) return kTakeSlowPath;  // the handler reports it
    if (ins.Expands(0)) text = cache.text.assign(text);
    if (ins.Expands(1)) separators = cache.separators.assign(separators);
    ArrayRefill elements(run.vars, cache.state);
    Split(run, text, separators, cache.mode, elements);
    run.SetResultInt(elements.Finish());
    return kContinue;
}

const BuiltinEntry kStringsBuiltins[] = {
    {"string.length", LengthHandler, 1, 1, kDirectArgs, LengthFast},
    {"strlen", LengthHandler, 1, 1, kDirectArgs, LengthFast},
    {"string.sub", SubHandler, 2, 3, 0},
    {"string.mid", MidHandler, 2, 3, 0},
    {"string.upper", UpperHandler, 1, 1, 0},
    {"string.lower", LowerHandler, 1, 1, 0},
    {"string.starts", StartsHandler, 2, 2, 0},
    {"string.compare", CompareHandler, 2, 2, 0},
    {"strcmp", CompareHandler, 2, 2, 0},
    {"string.index", IndexHandler, 2, 2, 0},
    {"string.contains", ContainsHandler, 2, 2, 0},
    {"strstr", ContainsHandler, 2, 2, 0},
    {"string.char", CharHandler, 2, 3, 0},
    {"string.rchar", RcharHandler, 2, 3, 0},
    {"string.filter", FilterHandler, 3, 3, 0},
    {"string.replace", ReplaceHandler, 3, 3, kDirectArgs, ReplaceFast},
    {"string.shl", ShlHandler, 1, 1, 0},
    {"string.shr", ShrHandler, 1, 1, 0},
    {"string.insert", InsertHandler, 3, 3, 0},
    {"string.delete", DeleteHandler, 2, 3, 0},
    {"string.trunc", DeleteHandler, 2, 2, 0},
    {"string.striplb", StripLeadingHandler, 1, 1, 0},
    {"string.striptb", StripTrailingHandler, 1, 1, 0},
    {"string.makevar", MakeVarHandler, 1, 1, 0},
    {"string.expand", ExpandHandler, 1, 1, 0},
    {"string.getchar", GetCharHandler, 2, 2, 0},
    {"string.setchar", SetCharHandler, 3, 3, 0},
    {"string.chartoint", CharToIntHandler, 1, 1, 0},
    {"string.inttochar", IntToCharHandler, 1, 1, 0},
    {"string.tokenize", TokenizeHandler, 3, 4, 0, TokenizeFast},
    {"tokenize", TokenizeHandler, 3, 4, 0, TokenizeFast},
};

PELK_MODULE((ModuleDef{ModuleSlot::Strings, kStringsBuiltins}));

}  // namespace

}  // namespace pelk
