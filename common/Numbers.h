// The one reading of digits as a number, for every text the system parses:
// scale replies, profile values, port settings, registry files, entry boxes
// and the simulator's commands. Each caller keeps its own grammar around it.
#pragma once

#include <cstdint>
#include <string_view>

namespace ql {

// The whole of text as a number in base 10 or 16, at most max. False on an
// empty text, on any character that is not a digit of the base (no sign,
// blank or prefix) and on a larger value. Judged by value, so leading zeros
// cost nothing, and checked before each step, so nothing overflows.
bool ParseUnsigned(std::string_view text, std::uint64_t max, std::uint64_t* value, int base = 10);

// True when text is non-empty and all decimal digits.
bool AllDigits(std::string_view text);

// How a decimal text reads as a Long.
enum class DecimalVerdict { Long, NotANumber, Overflow };
// A decimal with blanks around it, a sign and at most one point (a profile's
// numbers), rounded to the nearest Long, halves to even. NotANumber for any
// other text and for a magnitude beyond a trillion, Overflow for a number
// beyond a Long; value is set only for Long.
DecimalVerdict RoundDecimalToLong(std::string_view text, std::int32_t* value);

}  // namespace ql
