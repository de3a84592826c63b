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

// Stored text to list position; every text maps somewhere (the fallbacks
// are "COM1", "9600", "7", "Even", "Pounds").
int PortListIndex(const std::string& text);
int BaudListIndex(const std::string& text);
int DataBitsListIndex(const std::string& text);
int ParityListIndex(const std::string& text);
int UnitsListIndex(const std::string& text);
bool CheckStateOf(const std::string& text);

// The word stored for a parity list position.
std::string ParityWordFor(int index);

}  // namespace ql::admin
