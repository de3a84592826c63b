// Today's date in the user's short date format.
#include <windows.h>

#include "common/Locale.h"

namespace ql {

std::string ShortDateToday() {
  char buf[128] = {};
  int n = GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, buf, sizeof(buf));
  return n > 0 ? std::string(buf) : std::string();
}

std::string DecimalSeparator() {
  char buf[8] = {};
  int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, sizeof(buf));
  return n > 1 ? std::string(buf) : std::string(".");
}

}  // namespace ql
