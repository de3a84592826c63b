#include "common/Numbers.h"

namespace ql {

namespace {
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}
}  // namespace

bool ParseUnsigned(std::string_view text, std::uint64_t max, std::uint64_t* value, int base) {
  if (text.empty()) return false;
  const auto b = static_cast<std::uint64_t>(base);
  std::uint64_t v = 0;
  for (char c : text) {
    const int d = DigitValue(c);
    if (d >= base) return false;
    const auto digit = static_cast<std::uint64_t>(d);
    if (digit > max || v > (max - digit) / b) return false;
    v = v * b + digit;
  }
  *value = v;
  return true;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace ql
