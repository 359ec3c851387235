/*
 * Compares, folds and trims byte strings by ASCII rules alone, so bytes from 0x80 up keep their
 * value. Both comparisons decide by the first difference, then by length: a prefix sorts before
 * the longer text.
 */
#include "runtime/text.h"

#include <cstring>

namespace pelk {

int CompareNoCase(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    const auto* x = reinterpret_cast<const unsigned char*>(a.data());
    const auto* y = reinterpret_cast<const unsigned char*>(b.data());
    for (size_t i = 0; i < n; ++i) {
        if (x[i] == y[i]) continue;  // only differing bytes need folding
        // Folding to lower case affects order: '_' (95) sorts before 'A', which counts as 97 here.
        int p = FoldAscii(x[i]), q = FoldAscii(y[i]);
        if (p != q) return p - q;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && CompareNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

int CompareBytes(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    // An empty view may hold a null pointer, which memcmp must not be given.
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
    return out;
}

std::string ToUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

std::string_view TrimBlanks(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // A non-blank exists here, so the second search succeeds: "  ab " has first 2, last 3, length
    // 2.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace pelk
