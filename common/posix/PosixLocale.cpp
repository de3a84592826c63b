/*
 * Reads the current C locale for today's date in its short form and for its decimal separator.
 */
#include <clocale>
#include <ctime>

#include "common/Locale.h"

namespace ql {

std::string ShortDateToday() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[64];
  // %x is the locale's date form; strftime gives 0 when the text would not fit in buf, so the
  // result is then empty.
  std::size_t n = std::strftime(buf, sizeof buf, "%x", &local);
  return std::string(buf, n);
}

std::string DecimalSeparator() {
  const std::lconv* conv = std::localeconv();
  return conv && conv->decimal_point && *conv->decimal_point ? conv->decimal_point : ".";
}

}  // namespace ql
