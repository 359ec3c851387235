/*
 * Turns the debugger's settings into the bytes kept in the registry store and back. The font is a
 * fixed record, the recent files are a zero-separated list and the editor is a string, all under
 * the same key. The readers check the value's type and fall back to defaults or an empty list, so
 * a start with nothing stored needs no special case.
 */
#include "debugger/debugger_settings.h"

#include "platform/environment.h"
#include "runtime/little_endian.h"
#include "runtime/text.h"
#include "system/registry_store.h"

namespace pelk {

namespace {

// Runs of blanks give no empty words: for "vi  -R" the ends are 2, 3 and 6, and the second is
// skipped because it equals its start.
std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

}  // namespace

// Five 4-byte numbers, eight single bytes and 32 name bytes make 20 + 8 + 32 = 60, the size Decode
// insists on. The order of the fields is the format.
std::string LogFont::Encode() const {
    std::string out;
    for (int32_t v : {height, width, escapement, orientation, weight})
        AppendLe32(out, static_cast<uint32_t>(v));
    for (uint8_t b :
         {italic, underline, strikeOut, charSet, outPrecision, clipPrecision, quality, pitchAndFamily})
        out += static_cast<char>(b);
    // Cut to 31 bytes, so that the padding leaves at least one closing zero.
    std::string face = faceName.substr(0, kFaceSize - 1);
    face.resize(kFaceSize, '\0');
    return out + face;
}

bool LogFont::Decode(std::string_view data) {
    if (data.size() != kSize) return false;
    height = static_cast<int32_t>(LoadLe32(data.data()));
    width = static_cast<int32_t>(LoadLe32(data.data() + 4));
    escapement = static_cast<int32_t>(LoadLe32(data.data() + 8));
    orientation = static_cast<int32_t>(LoadLe32(data.data() + 12));
    weight = static_cast<int32_t>(LoadLe32(data.data() + 16));
    uint8_t* bytes[] = {&italic,       &underline,     &strikeOut, &charSet,
                        &outPrecision, &clipPrecision, &quality,   &pitchAndFamily};
    for (size_t i = 0; i < 8; ++i) *bytes[i] = static_cast<uint8_t>(data[20 + i]);
    std::string_view face = data.substr(28, kFaceSize);
    // Without a zero, find returns npos and all 32 bytes become the name.
    faceName = std::string(face.substr(0, face.find('\0')));
    return true;
}

// Opening B with the list A, B, C gives B, A, C. With nine other entries stored, the oldest falls
// off.
void AddRecentFile(std::vector<std::string>& list, const std::string& path) {
    std::vector<std::string> next{path};
    for (const std::string& old : list)
        if (next.size() < kMaxRecentFiles && !EqualNoCase(old, path)) next.push_back(old);
    list = std::move(next);
}

LogFont ReadLogFont(RegistryStore& store) {
    LogFont font;
    uint32_t type;
    std::string data;
    if (store.GetValue(RegRoot::CurrentUser, kDebuggerKey, "LogFont", type, data) == kRegOk &&
        type == kRegBinary) {
        LogFont stored;
        if (stored.Decode(data)) font = stored;
    }
    return font;
}

void WriteLogFont(RegistryStore& store, const LogFont& font) {
    store.SetValue(RegRoot::CurrentUser, kDebuggerKey, "LogFont", kRegBinary, font.Encode());
}

std::vector<std::string> ReadRecentFiles(RegistryStore& store) {
    std::vector<std::string> list;
    uint32_t type;
    std::string data;
    if (store.GetValue(RegRoot::CurrentUser, kDebuggerKey, "RecentFiles", type, data) != kRegOk ||
        type != kRegMultiSz)
        return list;
    size_t start = 0;
    while (start < data.size() && list.size() < kMaxRecentFiles) {
        size_t end = data.find('\0', start);
        if (end == std::string::npos) end = data.size();
        // An empty entry marks the end of the list: WriteRecentFiles puts one zero byte after each
        // path and one more after the last.
        if (end == start) break;
        list.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    return list;
}

void WriteRecentFiles(RegistryStore& store, const std::vector<std::string>& list) {
    std::string data;
    for (const std::string& path : list) data += path + '\0';
    data += '\0';
    store.SetValue(RegRoot::CurrentUser, kDebuggerKey, "RecentFiles", kRegMultiSz, data);
}

std::vector<std::string> EditorCommand(RegistryStore& store) {
    std::string text;
    uint32_t type;
    std::string data;
    if (store.GetValue(RegRoot::CurrentUser, kDebuggerKey, "Editor", type, data) == kRegOk && type == kRegSz)
        text = RegDecodeString(data);
    // Tested through Words, so a setting of blanks alone counts as not set. The last fallback
    // leaves at least one word, which StartEditor needs when it reads argv[0].
    if (Words(text).empty()) text = GetEnvironmentVariable("VISUAL").value_or("");
    if (Words(text).empty()) text = GetEnvironmentVariable("EDITOR").value_or("");
    if (Words(text).empty()) text = "xdg-open";
    return Words(text);
}

}  // namespace pelk
