#include "editor/json_value.h"

#include <charconv>
#include <cmath>

#include "runtime/text.h"

namespace pelk {

namespace {

const JsonValue& NullValue() {
    static const JsonValue null;
    return null;
}

void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void AppendQuoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    while (!text.empty()) {
        const size_t good = FirstBadUtf8(text);
        for (char ch : text.substr(0, good)) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += ch;
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else if (c == '\t') {
                out += "\\t";
            } else if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += ch;
            }
        }
        if (good == text.size()) break;
        out += "\xEF\xBF\xBD";
        text.remove_prefix(good + 1);
    }
    out += '"';
}

void AppendNumber(std::string& out, double value) {
    // JSON has no infinities or NaN.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    const bool integral = value == std::floor(value) && std::fabs(value) < 9007199254740992.0;
    const auto result = integral ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<int64_t>(value))
                                 : std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool Document(JsonValue& out, std::string& error) {
        SkipSpace();
        if (!Value(out, 0)) {
            error = "byte " + std::to_string(at_) + ": " + fault_;
            return false;
        }
        SkipSpace();
        if (at_ != text_.size()) {
            error = "byte " + std::to_string(at_) + ": text after the value";
            return false;
        }
        return true;
    }

  private:
    bool Fail(const char* fault) {
        fault_ = fault;
        return false;
    }
    void SkipSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    bool Literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return Fail("unknown word");
        at_ += word.size();
        return true;
    }

    bool Value(JsonValue& out, int depth) {
        if (at_ >= text_.size()) return Fail("a value expected");
        switch (text_[at_]) {
            case '{':
                return depth < kMaxJsonDepth ? Object(out, depth + 1) : Fail("nested too deep");
            case '[':
                return depth < kMaxJsonDepth ? Array(out, depth + 1) : Fail("nested too deep");
            case '"': {
                std::string text;
                if (!String(text)) return false;
                out = JsonValue(std::move(text));
                return true;
            }
            case 't':
                out = JsonValue(true);
                return Literal("true");
            case 'f':
                out = JsonValue(false);
                return Literal("false");
            case 'n':
                out = JsonValue();
                return Literal("null");
            default:
                return Number(out);
        }
    }

    bool Object(JsonValue& out, int depth) {
        std::vector<JsonValue::Member> members;
        ++at_;
        SkipSpace();
        if (at_ < text_.size() && text_[at_] == '}') return ++at_, out = JsonValue::Object(), true;
        for (;;) {
            SkipSpace();
            if (at_ >= text_.size() || text_[at_] != '"') return Fail("a member name expected");
            std::string key;
            if (!String(key)) return false;
            SkipSpace();
            if (at_ >= text_.size() || text_[at_] != ':') return Fail("':' expected");
            ++at_;
            SkipSpace();
            JsonValue member;
            if (!Value(member, depth)) return false;
            members.emplace_back(std::move(key), std::move(member));
            SkipSpace();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == '}')
                return ++at_, out = JsonValue::ObjectOf(std::move(members)), true;
            return Fail("',' or '}' expected");
        }
    }

    bool Array(JsonValue& out, int depth) {
        std::vector<JsonValue> items;
        ++at_;
        SkipSpace();
        if (at_ < text_.size() && text_[at_] == ']') return ++at_, out = JsonValue::Array(), true;
        for (;;) {
            SkipSpace();
            JsonValue item;
            if (!Value(item, depth)) return false;
            items.push_back(std::move(item));
            SkipSpace();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == ']')
                return ++at_, out = JsonValue::ArrayOf(std::move(items)), true;
            return Fail("',' or ']' expected");
        }
    }

    bool Hex4(uint32_t& code) {
        if (at_ + 4 > text_.size()) return Fail("four hex digits expected");
        const auto result = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, code, 16);
        if (result.ptr != text_.data() + at_ + 4) return Fail("four hex digits expected");
        at_ += 4;
        return true;
    }

    bool String(std::string& out) {
        ++at_;
        for (;;) {
            const size_t run = text_.find_first_of("\"\\", at_);
            if (run == std::string_view::npos) return Fail("unterminated string");
            for (size_t i = at_; i < run; ++i)
                if (static_cast<unsigned char>(text_[i]) < 0x20) {
                    at_ = i;
                    return Fail("control character in a string");
                }
            out.append(text_.substr(at_, run - at_));
            at_ = run + 1;
            if (text_[run] == '"') return true;
            if (at_ >= text_.size()) return Fail("unterminated string");
            const char escape = text_[at_++];
            switch (escape) {
                case '"':
                case '\\':
                case '/':
                    out += escape;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    uint32_t code;
                    if (!Hex4(code)) return false;
                    // A high surrogate takes the low one that follows; a lone one is U+FFFD.
                    if (code >= 0xD800 && code <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
                        at_ += 2;
                        uint32_t low;
                        if (!Hex4(low)) return false;
                        if (low >= 0xDC00 && low <= 0xDFFF)
                            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        else
                            AppendUtf8(out, 0xFFFD), code = low;
                    }
                    AppendUtf8(out, code >= 0xD800 && code <= 0xDFFF ? 0xFFFD : code);
                    break;
                }
                default:
                    --at_;
                    return Fail("unknown escape");
            }
        }
    }

    bool Number(JsonValue& out) {
        const size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        auto digits = [&] {
            const size_t first = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            return at_ > first;
        };
        if (at_ < text_.size() && text_[at_] == '0')
            ++at_;
        else if (!digits())
            return at_ = start, Fail("a value expected");
        if (at_ < text_.size() && text_[at_] == '.' && (++at_, !digits())) return Fail("digits expected");
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (!digits()) return Fail("digits expected");
        }
        double value = 0;
        const auto result = std::from_chars(text_.data() + start, text_.data() + at_, value);
        // Out of range is a number all the same: JSON sets no bound.
        if (result.ec == std::errc::result_out_of_range) value = text_[start] == '-' ? -HUGE_VAL : HUGE_VAL;
        out = JsonValue(value);
        return true;
    }

    std::string_view text_;
    size_t at_ = 0;
    const char* fault_ = "";
};

}  // namespace

JsonValue JsonValue::ArrayOf(std::vector<JsonValue> items) {
    JsonValue value(Kind::Array);
    value.items_ = std::move(items);
    return value;
}

JsonValue JsonValue::ObjectOf(std::vector<Member> members) {
    JsonValue value(Kind::Object);
    value.members_ = std::move(members);
    return value;
}

int64_t JsonValue::Int(int64_t fallback) const {
    if (kind_ != Kind::Number || number_ != std::floor(number_) || std::fabs(number_) >= 9007199254740992.0)
        return fallback;
    return static_cast<int64_t>(number_);
}

const std::string& JsonValue::Text() const {
    return kind_ == Kind::String ? text_ : NullValue().text_;
}

const JsonValue& JsonValue::operator[](std::string_view key) const {
    for (const Member& member : members_)
        if (member.first == key) return member.second;
    return NullValue();
}

bool JsonValue::Has(std::string_view key) const {
    for (const Member& member : members_)
        if (member.first == key) return true;
    return false;
}

JsonValue& JsonValue::Set(std::string_view key, JsonValue value) {
    if (kind_ == Kind::Null) kind_ = Kind::Object;
    for (Member& member : members_)
        if (member.first == key) {
            member.second = std::move(value);
            return *this;
        }
    members_.emplace_back(std::string(key), std::move(value));
    return *this;
}

JsonValue& JsonValue::Push(JsonValue value) {
    if (kind_ == Kind::Null) kind_ = Kind::Array;
    items_.push_back(std::move(value));
    return *this;
}

std::string JsonValue::Write() const {
    std::string out;
    WriteTo(out);
    return out;
}

void JsonValue::WriteTo(std::string& out) const {
    switch (kind_) {
        case Kind::Null:
            out += "null";
            break;
        case Kind::Bool:
            out += bool_ ? "true" : "false";
            break;
        case Kind::Number:
            AppendNumber(out, number_);
            break;
        case Kind::String:
            AppendQuoted(out, text_);
            break;
        case Kind::Array:
            out += '[';
            for (size_t i = 0; i < items_.size(); ++i) {
                if (i) out += ',';
                items_[i].WriteTo(out);
            }
            out += ']';
            break;
        case Kind::Object:
            out += '{';
            for (size_t i = 0; i < members_.size(); ++i) {
                if (i) out += ',';
                AppendQuoted(out, members_[i].first);
                out += ':';
                members_[i].second.WriteTo(out);
            }
            out += '}';
            break;
    }
}

bool ParseJson(std::string_view text, JsonValue& out, std::string& error) {
    return Reader(text).Document(out, error);
}

}  // namespace pelk
