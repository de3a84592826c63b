/*
 * Case folding and case-blind comparison for the ASCII letters A-Z and a-z only. Every other byte
 * passes through unchanged, including every byte above 127, so accented letters keep their case
 * here, unlike the rule in common/AnsiText.h.
 */
#include "common/AsciiText.h"

namespace ql {
namespace {
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

std::string ToLowerAscii(std::string s) {
  for (char& c : s) c = LowerAscii(c);
  return s;
}

std::string ToUpperAscii(std::string s) {
  for (char& c : s) c = UpperAscii(c);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Folding maps each byte to exactly one byte, so texts of different lengths can never match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

}  // namespace ql
