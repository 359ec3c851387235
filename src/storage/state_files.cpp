// State files: chosen variables saved to a small binary file and restored later.
//   version u32 (256) | count u32 | records: name length u32, name, NUL | value length u32, value, NUL
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "runtime/call.h"
#include "runtime/little_endian.h"
#include "runtime/module_table.h"

namespace pelk {

namespace {

// The first word of the file. Restore accepts this value only, so a change to the record layout
// needs a new number.
constexpr uint32_t kStateVersion = 256;
constexpr uint32_t kMaxNameBytes = 1024;   // with the terminator
constexpr uint32_t kMaxValueBytes = 8192;  // with the terminator

// The stored length counts the terminator: `ab` is written as length 3, the two letters and a NUL.
// Empty text has length 1, which is why ReadText can treat 0 as damage.
void PutText(std::string& out, std::string_view text) {
    AppendLe32(out, static_cast<uint32_t>(text.size() + 1));
    out.append(text);
    out += '\0';
}

int StateSaveHandler(Call& call) {
    RunContext& run = call.run;
    std::string records;
    uint32_t count = 0;
    for (int i = 1; i < call.Argc(); ++i) {
        std::string_view pattern = call.Arg(i);
        size_t star = pattern.find('*');
        if (star == std::string_view::npos) {
            std::string_view value;
            if (!run.vars.Lookup(pattern, value)) continue;
            PutText(records, pattern);
            PutText(records, value);
            ++count;
            continue;
        }
        auto it = run.vars.Iterate(pattern.substr(0, star));
        std::string_view name, value;
        while (it.Next(name, value)) {
            if (name.find('?') != std::string_view::npos) continue;
            PutText(records, name);
            PutText(records, value);
            ++count;
        }
    }
    std::string file;
    AppendLe32(file, kStateVersion);
    AppendLe32(file, count);
    file += records;
    // Written whole by the replace rule: a failed save keeps the old state file.
    int error = 0;
    FileReplacement out;
    if (!out.Begin(ToOsPath(call.Arg(0)), error) || !WriteFile(out.Fd(), file.data(), file.size(), error) ||
        !out.Commit(DefaultFileMode(), error)) {
        call.SetResult("0");
        return call.FailSystem(error);
    }
    call.SetResultInt(count);
    return call.Succeed();
}

// One length-prefixed, NUL-terminated text; false at a short, empty or oversized record.
bool ReadText(const std::string& file, size_t& at, uint32_t limit, std::string& text) {
    if (at + 4 > file.size()) return false;
    uint32_t length = LoadLe32(file.data() + at);
    // The length is compared with the bytes that remain, so no sum can overflow: in a 20-byte file
    // at offset 8, 8 bytes follow the length and 9 is refused. The test above keeps the
    // subtraction from going below zero.
    if (length == 0 || length > limit || length > file.size() - at - 4) return false;
    text.assign(file, at + 4, length - 1);
    // A NUL inside the text ends it early, but the position still moves by the full stored length,
    // so the next record is read from its proper start.
    size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    at += 4 + length;
    return true;
}

int StateRestoreHandler(Call& call) {
    RunContext& run = call.run;
    std::string file;
    int error = 0;
    if (!ReadWholeFile(ToOsPath(call.Arg(0)), file, error)) {
        call.SetResult("0");
        return call.FailSystem(error);
    }
    if (file.size() < 8 || LoadLe32(file.data()) != kStateVersion) {
        call.SetResult("0");
        return call.Fail(1, "State file version incompatibility.");
    }
    const uint32_t expected = LoadLe32(file.data() + 4);
    uint32_t restored = 0;
    size_t at = 8;
    std::string name, value;
    while (restored < expected && ReadText(file, at, kMaxNameBytes, name) &&
           ReadText(file, at, kMaxValueBytes, value)) {
        run.vars.Set(name, value);
        ++restored;
    }
    call.SetResultInt(restored);
    if (restored != expected) return call.Fail(2, "Incomplete restore.");
    return call.Succeed();
}

const BuiltinEntry kStateBuiltins[] = {
    {"state.save", StateSaveHandler, 2, 16, 0},
    {"state.restore", StateRestoreHandler, 1, 1, 0},
};

// The extra parentheses are needed: braces do not shield the comma in the initializer from the
// preprocessor, which would see two macro arguments.
PELK_MODULE((ModuleDef{ModuleSlot::StateFiles, kStateBuiltins}));

}  // namespace

}  // namespace pelk
