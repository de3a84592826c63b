/*
 * Converts OPOS currency, a signed 64-bit count of ten-thousandths, to and from text. Both
 * printers split the magnitude into whole units and a four-digit fraction; CurrencyText then drops
 * trailing zeros. ParseCurrency pads the decimals to four digits and reads whole and decimals
 * together as one integer.
 */
#include "common/Currency.h"

#include <limits>

#include "common/Numbers.h"

namespace ql {

namespace {
// The magnitude as unsigned, so that the smallest currency still has one.
std::uint64_t Magnitude(Currency value) {
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

std::string FourDecimals(std::uint64_t magnitude) {
  // Adding 10000 and dropping the leading 1 pads with zeros: a magnitude of 15000 gives 15000,
  // then "5000"; a magnitude of 1 gives 10001, then "0001".
  return std::to_string(10000 + magnitude % 10000).substr(1);
}
}  // namespace

std::string CurrencyText(Currency value, std::string_view decimalSeparator) {
  const std::uint64_t magnitude = Magnitude(value);
  std::string text = (value < 0 ? "-" : "") + std::to_string(magnitude / 10000);
  std::string decimals = FourDecimals(magnitude);
  // When all four digits are zero, find_last_not_of returns npos and npos + 1 wraps to 0, which
  // erases everything. The separator is then left out, so a value of 20000 prints as "2".
  decimals.erase(decimals.find_last_not_of('0') + 1);
  if (!decimals.empty()) text.append(decimalSeparator).append(decimals);
  return text;
}

std::string CurrencyTextFixed(Currency value) {
  const std::uint64_t magnitude = Magnitude(value);
  return (value < 0 ? "-" : "") + std::to_string(magnitude / 10000) + "." + FourDecimals(magnitude);
}

bool ParseCurrency(std::string_view text, Currency* value) {
  if (text.empty()) return false;
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  std::string_view decimals = point == std::string_view::npos ? "" : text.substr(point + 1);
  if (decimals.size() > 4) return false;
  // The digits in ten-thousandths: the whole part, then four decimals.
  std::string digits(whole);
  // "12.5" gives "12" + "5" + "000" = "125000", which is 12.5 in ten-thousandths; ".5" gives
  // "5000".
  digits.append(decimals).append(4 - decimals.size(), '0');
  std::uint64_t v = 0;
  // ParseUnsigned refuses a sign, so only values of zero or more parse. The cap at the int64
  // maximum keeps the cast below in range.
  if (!ParseUnsigned(digits, std::numeric_limits<Currency>::max(), &v)) return false;
  *value = static_cast<Currency>(v);
  return true;
}

}  // namespace ql
