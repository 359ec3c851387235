/*
 * Converts between byte offsets in a UTF-8 text and the line and character positions of an editor,
 * and between paths and file URIs. SetText builds the table of line starts that Line, Offset and
 * PositionOf rest on, so an edit through Replace ends there too. The table gives the line; UnitsOf
 * and ByteOfUnits do the counting within it.
 */
#include "editor/text_document.h"

#include <algorithm>

namespace pelk {

namespace {

// The length of the UTF-8 sequence at b[i], or 1 for a byte that starts none.
size_t SequenceLength(std::string_view text, size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C0, C1 and F5 to FF begin no valid sequence and count as one byte, as a stray continuation
    // byte does, so a caller's loop moves on in any case.
    const size_t length = c < 0x80                   ? 1
                          : (c >= 0xC2 && c <= 0xDF) ? 2
                          : (c >= 0xE0 && c <= 0xEF) ? 3
                          : (c >= 0xF0 && c <= 0xF4) ? 4
                                                     : 1;
    if (i + length > text.size()) return 1;
    for (size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    return length;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void TextDocument::SetText(std::string text) {
    text_ = std::move(text);
    lineStarts_.assign(1, 0);
    for (size_t at = text_.find('\n'); at != std::string::npos; at = text_.find('\n', at + 1))
        lineStarts_.push_back(at + 1);
}

std::string_view TextDocument::Line(int i) const {
    if (i < 0 || i >= LineCount()) return {};
    const size_t start = lineStarts_[static_cast<size_t>(i)];
    // In "ab\r\ncd" the next line starts at 4, so end is 3, and 2 once the '\r' is dropped.
    size_t end = i + 1 < LineCount() ? lineStarts_[static_cast<size_t>(i) + 1] - 1 : text_.size();
    if (end > start && text_[end - 1] == '\r') --end;
    return std::string_view(text_).substr(start, end - start);
}

size_t TextDocument::Offset(TextPosition position, PositionUnits units) const {
    if (position.line < 0) return 0;
    if (position.line >= LineCount()) return text_.size();
    const std::string_view line = Line(position.line);
    // A character past the end of the line stops before its line end, not in the next line.
    return lineStarts_[static_cast<size_t>(position.line)] + ByteOfUnits(line, position.character, units);
}

TextPosition TextDocument::PositionOf(size_t offset, PositionUnits units) const {
    offset = std::min(offset, text_.size());
    const auto after = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
    const int line = static_cast<int>(after - lineStarts_.begin()) - 1;
    const size_t column = offset - lineStarts_[static_cast<size_t>(line)];
    return {line, UnitsOf(Line(line), column, units)};
}

void TextDocument::Replace(TextPosition from, TextPosition to, std::string_view with, PositionUnits units) {
    const size_t start = Offset(from, units);
    // Positions in reverse order make an empty range, so with is inserted at from.
    const size_t end = std::max(start, Offset(to, units));
    std::string text = text_;
    text.replace(start, end - start, with);
    SetText(std::move(text));
}

int UnitsOf(std::string_view line, size_t byte, PositionUnits units) {
    byte = std::min(byte, line.size());
    if (units == PositionUnits::Utf8) return static_cast<int>(byte);
    int count = 0;
    for (size_t i = 0; i < byte;) {
        const size_t length = SequenceLength(line, i);
        // A four-byte sequence is a surrogate pair in UTF-16, hence two units.
        count += length == 4 ? 2 : 1;
        i += length;
    }
    return count;
}

size_t ByteOfUnits(std::string_view line, int count, PositionUnits units) {
    if (count <= 0) return 0;
    if (units == PositionUnits::Utf8) return std::min(static_cast<size_t>(count), line.size());
    size_t i = 0;
    // A count that ends inside a surrogate pair takes the whole character: 1 unit of a four-byte
    // one gives byte 4.
    for (int seen = 0; i < line.size() && seen < count;) {
        const size_t length = SequenceLength(line, i);
        seen += length == 4 ? 2 : 1;
        i += length;
    }
    return i;
}

std::string PathOfUri(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (!uri.starts_with(kScheme)) return std::string(uri);
    uri.remove_prefix(kScheme.size());
    // file://host/path: only the local host is ours.
    const size_t slash = uri.find('/');
    uri.remove_prefix(slash == std::string_view::npos ? uri.size() : slash);
    std::string path;
    for (size_t i = 0; i < uri.size(); ++i) {
        // A '%' without two hex digits behind it is kept as it stands; "%20" becomes 2 * 16 + 0 =
        // 32, a space.
        if (uri[i] == '%' && i + 2 < uri.size() && HexDigit(uri[i + 1]) >= 0 && HexDigit(uri[i + 2]) >= 0) {
            path += static_cast<char>(HexDigit(uri[i + 1]) * 16 + HexDigit(uri[i + 2]));
            i += 2;
        } else {
            path += uri[i];
        }
    }
    return path;
}

std::string UriOfPath(std::string_view path) {
    if (path.empty() || path[0] != '/') return std::string(path);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (char ch : path) {
        // Unsigned, so that c >> 4 stays within kHex for bytes from 0x80 up: C3 becomes "%C3".
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            uri += ch;
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

}  // namespace pelk
