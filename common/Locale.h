// What the system's locale decides for us.
#pragma once

#include <string>

namespace ql {

// Today's date in the system's short date format.
std::string ShortDateToday();
// The decimal separator of the system's number format ("." when unknown).
std::string DecimalSeparator();

}  // namespace ql
