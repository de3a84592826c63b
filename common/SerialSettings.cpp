/*
 * Turns the text forms of a serial link into values: settings such as "9600,e,7,1" become
 * CommSettings, and "COMn" names become port numbers. SignedNumberText writes a number back with a
 * leading blank or minus sign, as the port messages show it.
 */
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "common/Numbers.h"
#include "common/SerialPort.h"

namespace ql {

namespace {
// Accepts only what ParseUnsigned takes under the limit of int, so the cast below cannot change
// the value.
bool ToInt(std::string_view s, int* out) {
  std::uint64_t v = 0;
  if (!ParseUnsigned(s, std::numeric_limits<int>::max(), &v)) return false;
  *out = static_cast<int>(v);
  return true;
}
}  // namespace

std::string SignedNumberText(std::int64_t n) {
  return n < 0 ? std::to_string(n) : " " + std::to_string(n);
}

std::int16_t PortNumberOfName(const std::string& name) {
  // A fourth character of '0' is refused, which rules out both "COM0" and "COM01"; the rest goes
  // to ParseUnsigned with kMaxCommPort as its limit.
  if (name.size() < 4 || name.compare(0, 3, "COM") != 0 || name[3] == '0') return 0;
  std::uint64_t n = 0;
  if (!ParseUnsigned(std::string_view(name).substr(3), kMaxCommPort, &n)) return 0;
  return static_cast<std::int16_t>(n);
}

CommSettings ParseCommSettings(const std::string& text) {
  std::vector<std::string_view> parts;
  std::string_view rest(text);
  for (;;) {
    auto comma = rest.find(',');
    parts.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  auto fail = [&text]() -> CommSettings {
    throw SerialError("invalid port settings \"" + text + "\"");
  };
  // Exactly four comma-separated fields: "9600,e,7" fails, and so does a trailing comma, which
  // makes a fifth.
  if (parts.size() != 4) return fail();
  CommSettings s;
  // Baud must be 110 to 256000, parity one letter of either case, data bits 7 or 8, and stop bits
  // only 1.
  if (!ToInt(parts[0], &s.baud) || s.baud < 110 || s.baud > 256000) return fail();
  if (parts[1].size() != 1) return fail();
  switch (parts[1][0]) {
    case 'n':
    case 'N':
      s.parity = 'n';
      break;
    case 'o':
    case 'O':
      s.parity = 'o';
      break;
    case 'e':
    case 'E':
      s.parity = 'e';
      break;
    default:
      return fail();
  }
  if (!ToInt(parts[2], &s.dataBits) || s.dataBits < 7 || s.dataBits > 8) return fail();
  if (!ToInt(parts[3], &s.stopBits) || s.stopBits != 1) return fail();
  return s;
}

}  // namespace ql
