// The profile editor's lists and how stored texts map onto their positions.
#pragma once

#include <string>
#include <vector>

namespace ql::admin {

const std::vector<std::string>& SerialPortItems();   // "COM1".."COM10"
const std::vector<std::string>& BaudRateItems();     // "1200".."19200"
const std::vector<std::string>& DataBitsItems();     // "7", "8"
const std::vector<std::string>& ParityItems();       // "None", "Odd", "Even"
const std::vector<std::string>& WeightUnitsItems();  // "Grams".."Pounds"
const std::vector<std::string>& VerbosityItems();
const std::vector<std::string>& UposVersionItems();  // "1.6", "1.14"

// The port list of the profile editor and of the raw serial test: the
// items shown and the port names stored for them, position by position.
struct PortList {
  std::vector<std::string> items;  // "COM3 (present)"
  std::vector<std::string> names;  // "COM3"
  // The stored text's position, or -1 and the label of the item of its own
  // that shows it.
  int storedIndex = -1;
  std::string storedItem;
};
// "COM1" to "COM10", then every other port present (present: in number
// order; null when the machine keeps no list of its ports, and then nothing
// is marked), the present ones marked. A stored port that the list names but
// the machine lacks is marked as not present: a profile may name it, but the
// installer should know.
PortList SerialPortList(const std::vector<int>* present, const std::string& stored = "");

// Stored text to list position: the item that the service object reads the
// same way, -1 when no item does. A text is never shown as an item it does
// not mean, so "com3" (no port to the service object) has no item, while
// "Space" is "None" and "4" or "lb" is "Pounds".
int PortListIndex(const std::string& text);
int BaudListIndex(const std::string& text);
int DataBitsListIndex(const std::string& text);
int ParityListIndex(const std::string& text);
int UnitsListIndex(const std::string& text);
// Absent reads as "1.6", as the service object reads it.
int UposVersionListIndex(const std::string& text);
bool CheckStateOf(const std::string& text);

// The extra item that shows a stored text which no item stands for.
std::string StoredItemLabel(const std::string& text);

// The texts stored for the parity list's items, in its order.
const std::vector<std::string>& ParityWords();

}  // namespace ql::admin
