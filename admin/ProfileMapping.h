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

// Stored text to list position: the item that the service object reads the
// same way, -1 when no item does. A text is never shown as an item it does
// not mean, so "com3" (no port to the service object) has no item, while
// "Space" is "None" and "4" or "lb" is "Pounds".
int PortListIndex(const std::string& text);
int BaudListIndex(const std::string& text);
int DataBitsListIndex(const std::string& text);
int ParityListIndex(const std::string& text);
int UnitsListIndex(const std::string& text);
bool CheckStateOf(const std::string& text);

// The extra item that shows a stored text which no item stands for.
std::string StoredItemLabel(const std::string& text);

// The texts stored for the parity list's items, in its order.
const std::vector<std::string>& ParityWords();

}  // namespace ql::admin
