#include "runtime/value.h"

#include "runtime/values.h"

namespace pelk {

IntForm ClassifyInt(std::string_view text, int32_t& value) {
    // The common case in one pass: the plain form of up to nine digits, which cannot overflow.
    const size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
    const size_t digits = text.size() - sign;
    if (digits >= 1 && digits <= 9 && (text[sign] != '0' || (digits == 1 && sign == 0))) {
        int32_t number = 0;
        size_t k = sign;
        for (; k < text.size(); ++k) {
            const unsigned d = static_cast<unsigned char>(text[k]) - '0';
            if (d > 9) break;
            number = number * 10 + static_cast<int32_t>(d);
        }
        if (k == text.size()) {
            value = sign ? -number : number;
            return IntForm::kPlain;
        }
    }
    if (!ParseInt(text, value)) return IntForm::kNone;
    // Plain is the integer's own decimal form: no leading zeros, and no "-0".
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size() || (text[i] == '0' && (i == 1 || text.size() > 1))) return IntForm::kOther;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return IntForm::kOther;
    return IntForm::kPlain;
}

void Value::WriteDigits() const {
    char digits[kIntDigitsRoom];
    text_.assign(digits, FormatIntTo(digits, int_));
    form_ = IntForm::kPlain;
}

}  // namespace pelk
