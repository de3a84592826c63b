// Numbers in a profile (Initial_MaximumWeight and the like): a decimal with
// blanks around it, a sign and at most one point is rounded to a Long; all
// else, and anything beyond a Long, raises ConversionError.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "contract/ServiceErrors.h"
#include "fuzz/ScriptedScale.h"
#include "service/clsQLSCL.h"

using ql::fuzz::Check;

namespace {

// The text's value when it is such a decimal; false otherwise.
bool PlainDecimal(const std::string& text, long double* value) {
  std::size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  while (n > i && text[n - 1] == ' ') --n;
  std::string t = text.substr(i, n - i);
  std::size_t p = 0;
  if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
  int digits = 0, points = 0;
  for (std::size_t k = p; k < t.size(); ++k) {
    if (t[k] >= '0' && t[k] <= '9')
      ++digits;
    else if (t[k] == '.')
      ++points;
    else
      return false;
  }
  if (digits == 0 || points > 1) return false;
  *value = std::strtold(t.c_str(), nullptr);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  long double plain = 0;
  const bool decimal = PlainDecimal(text, &plain);
  std::int32_t value = 0;
  try {
    value = ql::ConvertProfileLong(text, "Initial_MaximumWeight");
  } catch (const ql::ConversionError&) {
    Check(!decimal || std::fabs(plain) > std::numeric_limits<std::int32_t>::max() - 0.5L,
          "a decimal within a Long converts");
    return 0;
  }
  Check(decimal, "only a decimal converts");
  Check(std::fabs(static_cast<long double>(value) - plain) <= 0.5L + 1e-9L,
        "the conversion rounds to the nearest whole number");
  return 0;
}
