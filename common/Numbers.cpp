#include "common/Numbers.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace ql {

bool ParseUnsigned(std::string_view text, std::uint64_t max, std::uint64_t* value, int base) {
  const char* end = text.data() + text.size();
  std::uint64_t v = 0;
  // from_chars takes no sign, blank or prefix for an unsigned type, and says
  // when the digits go beyond 64 bits.
  const auto [stop, error] = std::from_chars(text.data(), end, v, base);
  if (error != std::errc() || stop != end || v > max) return false;
  *value = v;
  return true;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

DecimalVerdict RoundDecimalToLong(std::string_view text, std::int32_t* value) {
  std::size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  while (n > i && text[n - 1] == ' ') --n;
  std::string_view body = text.substr(i, n - i);
  if (body.empty()) return DecimalVerdict::NotANumber;
  const bool negative = body[0] == '-';
  if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
  const std::size_t dot = body.find('.');
  const std::string_view whole = body.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : body.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return DecimalVerdict::NotANumber;
  if (!fraction.empty() && !AllDigits(fraction)) return DecimalVerdict::NotANumber;
  // Beyond a trillion a text is not taken for a number at all.
  constexpr std::uint64_t kLimit = 1000000000000;
  std::uint64_t magnitude = 0;
  if (!whole.empty() && !ParseUnsigned(whole, kLimit, &magnitude))
    return DecimalVerdict::NotANumber;
  const bool fractionNonZero = fraction.find_first_not_of('0') != std::string_view::npos;
  if (magnitude == kLimit && fractionNonZero) return DecimalVerdict::NotANumber;
  // Halves round to even, as the platform's conversion does; decided on the
  // digits, so that no fraction is misjudged by a binary approximation.
  if (!fraction.empty()) {
    const bool pastHalf = fraction.substr(1).find_first_not_of('0') != std::string_view::npos;
    if (fraction[0] > '5' || (fraction[0] == '5' && (pastHalf || magnitude % 2 == 1))) ++magnitude;
  }
  const std::int64_t rounded =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (rounded < std::numeric_limits<std::int32_t>::min() ||
      rounded > std::numeric_limits<std::int32_t>::max())
    return DecimalVerdict::Overflow;
  *value = static_cast<std::int32_t>(rounded);
  return DecimalVerdict::Long;
}

}  // namespace ql
