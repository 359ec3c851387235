#pragma once
// The debugger's remembered settings (the views' font, the recent files, the editor) under the
// current user's "SOFTWARE\Pelk" key.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

class RegistryStore;

inline constexpr char kDebuggerKey[] = "SOFTWARE\\Pelk";

// The font description as the "LogFont" value stores it: 60 bytes, little-endian.
struct LogFont {
    static constexpr size_t kSize = 60;
    static constexpr size_t kFaceSize = 32;

    int32_t height = -11;  // negative: the character height in pixels
    int32_t width = 0;
    int32_t escapement = 0;
    int32_t orientation = 0;
    int32_t weight = 400;
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t strikeOut = 0;
    uint8_t charSet = 0;
    uint8_t outPrecision = 3;
    uint8_t clipPrecision = 2;
    uint8_t quality = 1;
    uint8_t pitchAndFamily = 49;  // fixed pitch, modern
    std::string faceName = "Lucida Console";

    std::string Encode() const;
    // False (and the font left alone) unless data holds exactly the 60 bytes.
    bool Decode(std::string_view data);
};

inline constexpr size_t kMaxRecentFiles = 9;

// The path first, then the old entries that differ from it without regard to case; at most 9.
void AddRecentFile(std::vector<std::string>& list, const std::string& path);

LogFont ReadLogFont(RegistryStore& store);
void WriteLogFont(RegistryStore& store, const LogFont& font);
std::vector<std::string> ReadRecentFiles(RegistryStore& store);
void WriteRecentFiles(RegistryStore& store, const std::vector<std::string>& list);

// The program that New and Edit start: the "Editor" value, else $VISUAL, else $EDITOR, else xdg-open,
// cut into words (no shell ever sees it).
std::vector<std::string> EditorCommand(RegistryStore& store);

}  // namespace pelk
