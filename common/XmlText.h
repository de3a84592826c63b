// Text for XML content and attributes.
#pragma once

#include <string>
#include <string_view>

namespace ql {

// The five markup characters as entities. The strings are ANSI: bytes past
// ASCII are written as the Latin-1 characters they are in most code pages;
// control characters XML cannot carry become '?'.
std::string XmlText(std::string_view text);

}  // namespace ql
