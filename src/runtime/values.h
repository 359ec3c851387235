#pragma once
// Conversions between texts and numbers, locale-free, by the value conventions of the language.
#include <cstdint>
#include <string>
#include <string_view>

namespace pelk {

bool ParseInt(std::string_view text, int32_t& out);
bool ParseFloat(std::string_view text, double& out);
bool ParsePtr(std::string_view text, uintptr_t& out);
bool IsFalse(std::string_view text);

std::string FormatInt(int64_t value);
// "%.*f" with the given precision; NaN prints as "nan", infinities as "inf" and "-inf".
std::string FormatFloat(double value, int precision);
std::string FormatPtr(uintptr_t value);

// Writes the decimal text into buffer (at least 24 bytes) and returns its length.
size_t FormatIntTo(char* buffer, int64_t value);

// Appending forms that reuse the caller's buffer.
void AppendInt(std::string& out, int64_t value);
void AppendFloat(std::string& out, double value, int precision);

// <0, 0, >0: case-insensitive (A-Z only) unless caseSensitive, then byte-wise.
int CompareValues(std::string_view a, std::string_view b, bool caseSensitive);
// Position of part in text, or npos; the same case rule.
size_t FindValueText(std::string_view text, std::string_view part, bool caseSensitive, size_t from = 0);

}  // namespace pelk
