// Letter case of registry names. The core's text is ANSI, one byte per
// character in the Windows-1252 code page, which is how the Win32 backend
// passes names to the registry and how REGEDIT4 files hold them. The Windows
// registry compares key and value names without case for every letter, not
// only A to Z, so "ÉCHELLE" and "échelle" name one key; every backend that
// keeps names itself compares them by this rule.
#pragma once

#include <string>
#include <string_view>

namespace ql {

// Small letters for the capital letters of Windows-1252 (A-Z, À-Þ except ×,
// Š, Œ, Ž, Ÿ); every other byte unchanged.
char ToLowerAnsi(char c);
std::string ToLowerAnsi(std::string s);
bool EqualsNoCaseAnsi(std::string_view a, std::string_view b);

}  // namespace ql
