#pragma once
// The condition operator table shared by the lexer and `eval`.
#include <string_view>

namespace pelk {

enum ConditionOperator : int {
    kOpNot = 0,
    kOpLess,
    kOpLessEqual,
    kOpGreaterEqual,
    kOpGreater,
    kOpEqual,
    kOpNotEqual,
    kOpAnd,
    kOpOr,
    kOpIncrement,
    kOpDecrement,
    kOpAddAssign,
    kOpSubAssign,
    kOperatorCount
};

inline constexpr std::string_view conditionOperators[kOperatorCount] = {
    "!", "<", "<=", ">=", ">", "=", "!=", "&&", "||", "++", "--", "+=", "-="};

// Exact (case-sensitive) lookup; -1 when text is not an operator.
inline int FindConditionOperator(std::string_view text) {
    for (int i = 0; i < kOperatorCount; ++i)
        if (conditionOperators[i] == text) return i;
    return -1;
}

}  // namespace pelk
