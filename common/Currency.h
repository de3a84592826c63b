// OPOS currency and its one text form, for the scale's price commands, the
// trace log, the tool's pages and the demo.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ql {

// OPOS currency: a signed count of ten-thousandths.
using Currency = std::int64_t;

// The shortest text: no trailing zeros and no separator for whole amounts
// ("1.5", "2", "-0.0001").
std::string CurrencyText(Currency value, std::string_view decimalSeparator = ".");
// Always four decimals ("1.5000", "-0.0001").
std::string CurrencyTextFixed(Currency value);
// Digits with at most one point and at most four decimals after it (either
// side of the point may be empty: ".5", "12."), as a value; false for any
// other text and for one beyond the currency's range. value is left alone
// then.
bool ParseCurrency(std::string_view text, Currency* value);

}  // namespace ql
