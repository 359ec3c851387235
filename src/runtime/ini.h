#pragma once
// INI text with the private-profile rules: sections and keys compare case-insensitively, values are
// trimmed and lose one pair of enclosing quotes on read, the first of duplicate keys wins. A rewrite
// keeps comments, unknown lines and the file's own line ending.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

class IniText {
  public:
    static IniText Parse(std::string_view text);

    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // Distinct names in file order (the first spelling of each).
    std::vector<std::string> Sections() const;
    std::vector<std::string> Keys(std::string_view section) const;

    // The caller refuses line breaks in all three texts (they would forge other lines).
    void Set(std::string_view section, std::string_view key, std::string_view value);
    void DeleteKey(std::string_view section, std::string_view key);
    // Removes every section of that name with all its lines.
    void DeleteSection(std::string_view section);

    std::string Serialize() const;

  private:
    enum class Kind { Other, Section, Key };
    struct Line {
        Kind kind = Kind::Other;
        std::string text;    // the line as it stands, without its line end
        std::string name;    // section name or key, trimmed
        std::string value;   // a key's value as read (trimmed, unquoted)
        size_t section = 0;  // index of the section header this line belongs to (npos: before any)
    };
    static Line ParseLine(std::string_view text);
    void Reindex();
    bool InSection(const Line& line, std::string_view section) const;

    std::vector<Line> lines_;
    std::string eol_ = "\n";
};

}  // namespace pelk
