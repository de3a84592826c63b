#include "admin/ProfileMapping.h"

#include <algorithm>
#include <cctype>

#include "common/basWinReg.h"

namespace ql::admin {

const std::vector<std::string>& SerialPortItems() {
  static const std::vector<std::string> items = {"COM1", "COM2", "COM3", "COM4", "COM5",
                                                 "COM6", "COM7", "COM8", "COM9", "COM10"};
  return items;
}
const std::vector<std::string>& BaudRateItems() {
  static const std::vector<std::string> items = {"1200", "2400", "4800", "9600", "19200"};
  return items;
}
const std::vector<std::string>& DataBitsItems() {
  static const std::vector<std::string> items = {"7", "8"};
  return items;
}
const std::vector<std::string>& ParityItems() {
  static const std::vector<std::string> items = {"None", "Odd", "Even"};
  return items;
}
const std::vector<std::string>& WeightUnitsItems() {
  static const std::vector<std::string> items = {"Grams", "Kilograms", "Ounces", "Pounds"};
  return items;
}
const std::vector<std::string>& VerbosityItems() {
  static const std::vector<std::string> items = {
      "0 - Critical Errors", "1 - Warnings", "2 - Informational Messages",
      "3 - Internal Function Call Traces",
      "4 - Internal Function Call Traces and Return Value Traces"};
  return items;
}

namespace {
int ExactIndex(const std::vector<std::string>& items, const std::string& text, int fallback) {
  auto it = std::find(items.begin(), items.end(), text);
  return it == items.end() ? fallback : static_cast<int>(it - items.begin());
}
}  // namespace

int PortListIndex(const std::string& text) {
  std::string upper = text;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (upper.find("COM") == std::string::npos || text.size() <= 3) return 0;
  std::string digits = text.substr(3);
  // Blanks around the number do not make it another number.
  digits.erase(0, digits.find_first_not_of(' '));
  digits.erase(digits.find_last_not_of(' ') + 1);
  if (digits.empty() || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
    return 0;
  int n = std::stoi(digits);
  return (n >= 1 && n <= 10) ? n - 1 : 0;
}

int BaudListIndex(const std::string& text) { return ExactIndex(BaudRateItems(), text, 3); }
int DataBitsListIndex(const std::string& text) { return ExactIndex(DataBitsItems(), text, 0); }

int ParityListIndex(const std::string& text) {
  if (ql::profile::ToLowerAscii(text) == "odd") return 1;
  if (ql::profile::IsNoParityWord(text)) return 0;
  return 2;
}

int UnitsListIndex(const std::string& text) { return ExactIndex(WeightUnitsItems(), text, 3); }

bool CheckStateOf(const std::string& text) { return text == "YES"; }

std::string ParityWordFor(int index) {
  // The service object knows "None", not "Space", as no parity.
  if (index == 0) return ql::profile::kParityNone;
  return ParityItems().at(static_cast<std::size_t>(index));
}

}  // namespace ql::admin
