// The communication settings text ("9600,e,7,1"): anything is refused with
// SerialError or read into settings that are in range, and the settings
// written back read the same.
#include <cstdint>
#include <string>

#include "common/SerialPort.h"
#include "fuzz/ScriptedScale.h"

using ql::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ql::CommSettings s;
  try {
    s = ql::ParseCommSettings(text);
  } catch (const ql::SerialError&) {
    return 0;
  }
  Check(s.baud >= 110 && s.baud <= 256000, "the baud rate is in range");
  Check(s.parity == 'n' || s.parity == 'o' || s.parity == 'e', "the parity is a known letter");
  Check(s.dataBits == 7 || s.dataBits == 8, "seven or eight data bits");
  Check(s.stopBits == 1, "one stop bit");
  const std::string again = std::to_string(s.baud) + "," + s.parity + "," +
                            std::to_string(s.dataBits) + "," + std::to_string(s.stopBits);
  const ql::CommSettings t = ql::ParseCommSettings(again);
  Check(t.baud == s.baud && t.parity == s.parity && t.dataBits == s.dataBits &&
            t.stopBits == s.stopBits,
        "settings written back read the same");
  return 0;
}
