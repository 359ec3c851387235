#pragma once
// JSON values for the editor protocols: a small tree with a strict reader and a compact writer. The
// protocol servers read every message whole, so a tree is the simplest form that answers lookups.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelk {

class JsonValue {
  public:
    enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
    using Member = std::pair<std::string, JsonValue>;

    JsonValue() = default;
    JsonValue(bool value) : kind_(Kind::Bool), bool_(value) {}
    JsonValue(int value) : kind_(Kind::Number), number_(value) {}
    JsonValue(int64_t value) : kind_(Kind::Number), number_(static_cast<double>(value)) {}
    JsonValue(double value) : kind_(Kind::Number), number_(value) {}
    JsonValue(std::string value) : kind_(Kind::String), text_(std::move(value)) {}
    JsonValue(std::string_view value) : kind_(Kind::String), text_(value) {}
    JsonValue(const char* value) : kind_(Kind::String), text_(value) {}
    static JsonValue Array() { return JsonValue(Kind::Array); }
    static JsonValue Object() { return JsonValue(Kind::Object); }
    // Built whole, as the reader does: members are taken as given, a repeated name included (lookups
    // find the first).
    static JsonValue ArrayOf(std::vector<JsonValue> items);
    static JsonValue ObjectOf(std::vector<Member> members);

    Kind kind() const { return kind_; }
    bool IsNull() const { return kind_ == Kind::Null; }
    bool IsBool() const { return kind_ == Kind::Bool; }
    bool IsNumber() const { return kind_ == Kind::Number; }
    bool IsString() const { return kind_ == Kind::String; }
    bool IsArray() const { return kind_ == Kind::Array; }
    bool IsObject() const { return kind_ == Kind::Object; }

    // The scalar readers answer a fallback for a value of another kind, so a handler reads an optional
    // field in one step.
    bool Bool(bool fallback = false) const { return kind_ == Kind::Bool ? bool_ : fallback; }
    double Number(double fallback = 0) const { return kind_ == Kind::Number ? number_ : fallback; }
    // The number when it is an integer that fits, else the fallback.
    int64_t Int(int64_t fallback = 0) const;
    const std::string& Text() const;  // empty for a value that is no string

    // An object's member by name, or a null value when there is none (or this is no object).
    const JsonValue& operator[](std::string_view key) const;
    bool Has(std::string_view key) const;
    // Sets a member of an object (a null value becomes an object first); returns *this for chaining.
    JsonValue& Set(std::string_view key, JsonValue value);
    // Appends to an array (a null value becomes an array first).
    JsonValue& Push(JsonValue value);

    const std::vector<JsonValue>& Items() const { return items_; }
    const std::vector<Member>& Members() const { return members_; }

    // Compact JSON. Bytes of strings that are not UTF-8 are written as U+FFFD, so the output is always
    // valid JSON whatever texts a script holds.
    std::string Write() const;
    void WriteTo(std::string& out) const;

  private:
    explicit JsonValue(Kind kind) : kind_(kind) {}

    Kind kind_ = Kind::Null;
    bool bool_ = false;
    double number_ = 0;
    std::string text_;
    std::vector<JsonValue> items_;
    std::vector<Member> members_;
};

// Deeper documents are refused: the reader and the writer recurse once per level.
inline constexpr int kMaxJsonDepth = 128;

// Reads exactly one JSON document (white space around it allowed). False with error naming the byte
// offset and the fault; out is then unspecified.
bool ParseJson(std::string_view text, JsonValue& out, std::string& error);

}  // namespace pelk
