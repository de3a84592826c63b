// Letter case of ASCII text, the way key names, ProgIDs and the scale's unit
// words compare.
#pragma once

#include <string>
#include <string_view>

namespace ql {

std::string ToLowerAscii(std::string s);
std::string ToUpperAscii(std::string s);
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace ql
