/*
 * Keeps an INI text as a list of parsed lines that can be queried, edited and written back. Each
 * line holds its raw text next to the name and value read from it: lookups use the parsed parts,
 * and Serialize writes the raw text, so lines no edit touched keep their spacing. A line knows its
 * section by the index of the header in the same list. Any change to the list must therefore be
 * followed by Reindex before the next lookup.
 */
#include "runtime/ini.h"

#include "runtime/text.h"

namespace pelk {

namespace {

// Marks a line that stands before the first header. Such keys belong to no section, and Get cannot
// reach them.
constexpr size_t kNone = static_cast<size_t>(-1);

// Built by appending: GCC 12 warns falsely about overlapping copies in chained operator+.
std::string Joined(std::string_view a, std::string_view b, std::string_view c) {
    std::string text;
    text.reserve(a.size() + b.size() + c.size());
    text.append(a).append(b).append(c);
    return text;
}

}  // namespace

// Leaves the section index at its default of 0, which is a real index and not kNone, so the result
// is usable only after Reindex.
IniText::Line IniText::ParseLine(std::string_view text) {
    Line line;
    line.text.assign(text);
    std::string_view body = TrimBlanks(text);
    if (body.empty() || body[0] == ';' || body[0] == '#') return line;
    if (body[0] == '[') {
        // Text after the bracket is ignored, and without a closing bracket the rest of the line is
        // the name: "[ab" and "[ab] x" both give "ab".
        size_t close = body.find(']');
        line.kind = Kind::Section;
        line.name.assign(
            TrimBlanks(body.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
        return line;
    }
    // The first '=' splits the line, so "a=b=c" is key "a" with value "b=c".
    size_t eq = body.find('=');
    if (eq == std::string_view::npos) return line;
    line.kind = Kind::Key;
    line.name.assign(TrimBlanks(body.substr(0, eq)));
    std::string_view value = TrimBlanks(body.substr(eq + 1));
    // Two characters are needed so that a lone quote is not taken as its own pair. Blanks inside
    // the quotes survive, because the trimming came before.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
    line.value.assign(value);
    return line;
}

IniText IniText::Parse(std::string_view text) {
    IniText ini;
    size_t firstLf = text.find('\n');
    // The first line end decides for the whole text; a file with mixed line ends is written back
    // with this one throughout.
    if (firstLf != std::string_view::npos && firstLf > 0 && text[firstLf - 1] == '\r') ini.eol_ = "\r\n";
    size_t start = 0;
    // A line end at the very end adds no empty line: "a\n" gives one line, "a\n\nb" gives three.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ini.lines_.push_back(ParseLine(line));
        start = end + 1;
    }
    ini.Reindex();
    return ini;
}

// A header gets its own index, and the lines after it get the same one up to the next header.
void IniText::Reindex() {
    size_t current = kNone;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == Kind::Section) current = i;
        lines_[i].section = current;
    }
}

// Headers are compared by name, so several sections of the same name act as one.
bool IniText::InSection(const Line& line, std::string_view section) const {
    return line.kind == Kind::Key && line.section != kNone && EqualNoCase(lines_[line.section].name, section);
}

// A key without a value gives an empty text; nullopt means that the key is not there.
std::optional<std::string> IniText::Get(std::string_view section, std::string_view key) const {
    for (const Line& line : lines_)
        if (InSection(line, section) && EqualNoCase(line.name, key)) return line.value;
    return std::nullopt;
}

std::vector<std::string> IniText::Sections() const {
    std::vector<std::string> names;
    for (const Line& line : lines_) {
        if (line.kind != Kind::Section) continue;
        bool seen = false;
        for (const std::string& name : names) seen = seen || EqualNoCase(name, line.name);
        if (!seen) names.push_back(line.name);
    }
    return names;
}

std::vector<std::string> IniText::Keys(std::string_view section) const {
    std::vector<std::string> names;
    for (const Line& line : lines_) {
        if (!InSection(line, section)) continue;
        bool seen = false;
        for (const std::string& name : names) seen = seen || EqualNoCase(name, line.name);
        if (!seen) names.push_back(line.name);
    }
    return names;
}

void IniText::Set(std::string_view section, std::string_view key, std::string_view value) {
    for (Line& line : lines_) {
        if (InSection(line, section) && EqualNoCase(line.name, key)) {
            // The first match is the line Get reads, so the new value takes effect even with
            // duplicates behind it. The key keeps its spelling in the file, but blanks around it
            // and around '=' are lost.
            line = ParseLine(Joined(line.name, "=", value));
            Reindex();
            return;
        }
    }
    Line added = ParseLine(Joined(key, "=", value));
    // A new key goes after the last non-blank line of the first section of that name.
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind != Kind::Section || !EqualNoCase(lines_[i].name, section)) continue;
        // Starting at the header lets a section without lines take the key right below it. For
        // "[a]", "x=1", "", "[b]" last becomes 1, and the key goes in before the blank line.
        size_t last = i;
        for (size_t j = i + 1; j < lines_.size() && lines_[j].kind != Kind::Section; ++j)
            if (!TrimBlanks(lines_[j].text).empty()) last = j;
        lines_.insert(lines_.begin() + static_cast<ptrdiff_t>(last + 1), added);
        Reindex();
        return;
    }
    // No section of that name exists, so a new header and the key go to the end of the text.
    lines_.push_back(ParseLine(Joined("[", section, "]")));
    lines_.push_back(added);
    Reindex();
}

void IniText::DeleteKey(std::string_view section, std::string_view key) {
    std::erase_if(lines_,
                  [&](const Line& line) { return InSection(line, section) && EqualNoCase(line.name, key); });
    Reindex();
}

void IniText::DeleteSection(std::string_view section) {
    // The kept lines are copied to a second list because lines_[header] must stay in place while
    // later lines are tested against it.
    std::vector<Line> kept;
    for (const Line& line : lines_) {
        // Comments and blank lines also carry a section index and go with their section, including
        // a comment just above the next header.
        size_t header = line.kind == Kind::Section ? kNone : line.section;
        bool inside = line.kind == Kind::Section
                          ? EqualNoCase(line.name, section)
                          : header != kNone && EqualNoCase(lines_[header].name, section);
        if (!inside) kept.push_back(line);
    }
    lines_ = std::move(kept);
    Reindex();
}

// Each line gets a line end, so a last line that was read without one has one afterwards.
std::string IniText::Serialize() const {
    std::string out;
    for (const Line& line : lines_) {
        out += line.text;
        out += eol_;
    }
    return out;
}

}  // namespace pelk
