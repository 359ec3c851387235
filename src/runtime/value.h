#pragma once
// The engine's one dual representation of a value: a text and, where it has one, its integer. The
// integer is remembered once the text has been read as a number, and an integer may be stored without
// its digits, which are written when the text is first read. The result register, the parameter stack
// and the saved values of locals are Values; a variable's slot keeps its text in the store's own pool
// but follows the same IntForm rules through ClassifyInt and writes its digits with FormatIntTo. This
// is the one place where a text and its number could disagree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelk {

// What is known of a text's integer.
enum class IntForm : uint8_t {
    kUnknown,  // not read as a number yet
    kPlain,    // an integer written in its own decimal form (FormatInt's), which reads as that number
               // in an expression as well
    kOther,    // an integer written otherwise ("010", "0x10", " 7")
    kNone,     // no integer
    kPending,  // an integer whose digits are not written yet: the integer is the value
};

// ParseInt of text, with the form it is written in; value receives the integer where there is one.
IntForm ClassifyInt(std::string_view text, int32_t& value);
// The room the digits of a 32-bit integer take: "-2147483648" and a NUL.
inline constexpr size_t kIntDigitsRoom = 12;

class Value {
public:
    // The text, with a pending integer's digits written first.
    const std::string& Text() const {
        if (form_ == IntForm::kPending) WriteDigits();
        return text_;
    }
    // The text for a writer that changes it in place: the integer is forgotten.
    std::string& Buffer() {
        if (form_ == IntForm::kPending) WriteDigits();
        form_ = IntForm::kUnknown;
        return text_;
    }
    void SetText(std::string_view text) {
        text_.assign(text.data(), text.size());
        form_ = IntForm::kUnknown;
    }
    void SetInt(int32_t value) {
        int_ = value;
        form_ = IntForm::kPending;
    }
    // The same value as other, its integer and its pending digits included.
    void CopyFrom(const Value& other) {
        if (other.form_ == IntForm::kPending) {
            SetInt(other.int_);
            return;
        }
        text_ = other.text_;
        int_ = other.int_;
        form_ = other.form_;
    }

    // Whether the value is an integer in its own decimal form without reading the text (stored as an
    // integer, or read as one before), and which.
    bool KnownInt(int32_t& out) const {
        out = int_;
        return form_ == IntForm::kPending || form_ == IntForm::kPlain;
    }
    // Whether the value is an integer whose digits are not written yet, and which.
    bool PendingInt(int32_t& out) const {
        out = int_;
        return form_ == IntForm::kPending;
    }
    // ParseInt of the value, remembered until it changes.
    bool Int(int32_t& out) {
        if (form_ == IntForm::kUnknown) form_ = ClassifyInt(text_, int_);
        out = int_;
        return form_ != IntForm::kNone;
    }

private:
    void WriteDigits() const;

    mutable std::string text_;
    int32_t int_ = 0;
    mutable IntForm form_ = IntForm::kUnknown;
};

}  // namespace pelk
