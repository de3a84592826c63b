/*
 * Builds the fixed item lists of the profile editor and maps the texts stored in a profile onto
 * positions in them. Each list function builds its function-local static vector once and hands out
 * a reference to it, so callers may keep that reference. The ...ListIndex functions return -1 for
 * a text that no item stands for. The editor then shows such a text in an extra item labelled by
 * StoredItemLabel. SerialPortList joins the fixed COM1 to COM10 with the ports the machine
 * reports, keeping names and shown items position by position.
 */
#include "admin/ProfileMapping.h"

#include <algorithm>
#include <cctype>

#include "common/SerialPort.h"
#include "common/basWinReg.h"

namespace ql::admin {

const std::vector<std::string>& SerialPortItems() {
  static const std::vector<std::string> items = {"COM1", "COM2", "COM3", "COM4", "COM5",
                                                 "COM6", "COM7", "COM8", "COM9", "COM10"};
  return items;
}
// Example: present {3, 12} gives numbers 1 to 10 and then 12, so names COM1 to COM10 and COM12.
// Items COM3 and COM12 get " (present)", and a stored "COM12" has storedIndex 10.
PortList SerialPortList(const std::vector<int>* present, const std::string& stored) {
  std::vector<int> numbers;
  for (int n = 1; n <= 10; ++n) numbers.push_back(n);
  if (present) numbers.insert(numbers.end(), present->begin(), present->end());
  std::sort(numbers.begin(), numbers.end());
  // std::unique drops only adjacent duplicates, so the sort must come first; the 3 in the example
  // would otherwise appear twice.
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  auto isPresent = [present](int n) {
    // binary_search needs present in number order, as SerialPortList's callers are required to
    // give it.
    return present && std::binary_search(present->begin(), present->end(), n);
  };
  PortList list;
  for (int n : numbers) {
    list.names.push_back("COM" + std::to_string(n));
    list.items.push_back(list.names.back() + (isPresent(n) ? " (present)" : ""));
  }
  const auto at = std::find(list.names.begin(), list.names.end(), stored);
  // The find compares exactly, so an empty or lower-case "com3" text gets -1 and is shown through
  // storedItem instead.
  list.storedIndex = at == list.names.end() ? -1 : static_cast<int>(at - list.names.begin());
  list.storedItem = StoredItemLabel(stored);
  const int number = PortNumberOfName(stored);
  // Marks only when the machine gave a list and the text carries a port number. A listed name has
  // its own item suffixed; an unlisted one replaces the storedItem label set just above.
  if (present && number > 0 && !isPresent(number)) {
    if (list.storedIndex >= 0)
      list.items[static_cast<std::size_t>(list.storedIndex)] += " (not present)";
    else
      list.storedItem = stored + " (stored, not present)";
  }
  return list;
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
  // What the service object writes at each level, each adding to the one before.
  static const std::vector<std::string> items = {"0 - Off", "1 - Errors", "2 - Calls",
                                                 "3 - Calls and scale exchanges",
                                                 "4 - Calls, exchanges and events"};
  return items;
}

const std::vector<std::string>& UposVersionItems() {
  static const std::vector<std::string> items = {ql::profile::kUposVersion16,
                                                 ql::profile::kUposVersion114};
  return items;
}

int UposVersionListIndex(const std::string& text) {
  // The service object takes these texts exactly; any other fails its Open,
  // so it keeps an item of its own.
  if (text.empty() || text == ql::profile::kUposVersion16) return 0;
  if (text == ql::profile::kUposVersion114) return 1;
  return -1;
}

namespace {
// Case-sensitive whole-text match, first position found.
int ExactIndex(const std::vector<std::string>& items, const std::string& text) {
  auto it = std::find(items.begin(), items.end(), text);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}
}  // namespace

// The service object takes these three over exactly as they are stored.
int PortListIndex(const std::string& text) { return ExactIndex(SerialPortItems(), text); }
int BaudListIndex(const std::string& text) { return ExactIndex(BaudRateItems(), text); }
int DataBitsListIndex(const std::string& text) { return ExactIndex(DataBitsItems(), text); }

// "Odd" and "Even" must match exactly, so "odd" gives -1; which words count as no parity is
// decided by IsNoParityWord.
int ParityListIndex(const std::string& text) {
  if (ql::profile::IsNoParityWord(text)) return 0;
  if (text == "Odd") return 1;
  if (text == "Even") return 2;
  return -1;
}

// Compares an upper-cased copy, so "lb", "Lb" and "LB" all match. Each row holds the number,
// abbreviation and full name a unit may be stored as, and the row index is the list position: "kg"
// becomes "KG", found in row 1, "Kilograms".
int UnitsListIndex(const std::string& text) {
  std::string upper = text;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  static const char* const words[][3] = {
      {"1", "GM", "GRAMS"}, {"2", "KG", "KILOGRAMS"}, {"3", "OZ", "OUNCES"}, {"4", "LB", "POUNDS"}};
  for (int i = 0; i < 4; ++i) {
    for (const char* word : words[i]) {
      if (upper == word) return i;
    }
  }
  return -1;
}

// Only the exact text "YES" checks the box; "yes", "Y" and "" all read as unchecked, matching the
// "YES"/"NO" that StoreCheck writes.
bool CheckStateOf(const std::string& text) { return text == "YES"; }

// Example: "" gives "(not set)", "38400" gives "38400 (stored)".
std::string StoredItemLabel(const std::string& text) {
  return text.empty() ? "(not set)" : text + " (stored)";
}

// Same order as ParityItems, so StoreChoice can index these words by the list position.
const std::vector<std::string>& ParityWords() {
  // The service object knows "None", not "Space", as no parity.
  static const std::vector<std::string> words = {ql::profile::kParityNone, "Odd", "Even"};
  return words;
}

}  // namespace ql::admin
