/*
 * Lowers single bytes in place, then compares two strings byte by byte through that folding; any
 * byte not listed as a capital passes through unchanged.
 */
#include "common/AnsiText.h"

namespace ql {

char ToLowerAnsi(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Capitals in 0xC0–0xDE, except 0xD7, shift by 32, e.g. 0xC0 becomes 0xE0.
  if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7))
    return static_cast<char>(u + 32);
  switch (u) {
    case 0x8A:  // Š
    case 0x8C:  // Œ
    case 0x8E:  // Ž
      // For example, 0x8A becomes 0x9A.
      return static_cast<char>(u + 0x10);
    case 0x9F:  // Ÿ
      return static_cast<char>(0xFF);
    default:
      return c;
  }
}

std::string ToLowerAnsi(std::string s) {
  for (char& c : s) c = ToLowerAnsi(c);
  return s;
}

bool EqualsNoCaseAnsi(std::string_view a, std::string_view b) {
  // Folding keeps one byte per byte, so strings of different lengths never match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ToLowerAnsi(a[i]) != ToLowerAnsi(b[i])) return false;
  return true;
}

}  // namespace ql
