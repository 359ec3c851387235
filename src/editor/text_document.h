#pragma once
// A script as an editor holds it: its text, its lines, and positions as the editor counts them (UTF-16
// code units by default, or bytes of UTF-8), with the file URIs that name it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

enum class PositionUnits { Utf16, Utf8 };

// A position of the editor's: line from 0, and character in its units.
struct TextPosition {
    int line = 0;
    int character = 0;
};

class TextDocument {
  public:
    TextDocument() = default;
    explicit TextDocument(std::string text) { SetText(std::move(text)); }

    const std::string& Text() const { return text_; }
    void SetText(std::string text);
    int LineCount() const { return static_cast<int>(lineStarts_.size()); }
    // Line i (from 0) without its line end; empty past the last.
    std::string_view Line(int i) const;

    // The byte offset of a position (clamped into the text), and back.
    size_t Offset(TextPosition position, PositionUnits units) const;
    TextPosition PositionOf(size_t offset, PositionUnits units) const;
    // Replaces the text between two positions.
    void Replace(TextPosition from, TextPosition to, std::string_view with, PositionUnits units);

  private:
    std::string text_;
    std::vector<size_t> lineStarts_{0};
};

// The character count of bytes [0, byte) of a line in the editor's units, and the byte where a count
// of units ends. Bytes that are not UTF-8 count one unit each.
int UnitsOf(std::string_view line, size_t byte, PositionUnits units);
size_t ByteOfUnits(std::string_view line, int count, PositionUnits units);

// file:///a%20b/c.plk <-> /a b/c.plk. A URI of another scheme is kept as the "path" it names.
std::string PathOfUri(std::string_view uri);
std::string UriOfPath(std::string_view path);

}  // namespace pelk
