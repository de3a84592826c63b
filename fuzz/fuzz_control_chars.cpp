// Control-character rendering: every byte becomes a printable name, so the
// rendered text never carries a control character or a byte above 127.
#include <cstdint>
#include <string>

#include "common/ControlChars.h"
#include "fuzz/ScriptedScale.h"

using ql::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string shown = RenderControlChars(text);
  Check(shown.size() >= text.size(), "every byte shows");
  for (char c : shown) {
    const auto code = static_cast<unsigned char>(c);
    Check(code >= 0x21 && code <= 0x7e, "the rendering is printable and without blanks");
  }
  std::string joined;
  for (char c : text) joined += ControlCharName(std::string(1, c));
  Check(joined == shown, "a text renders as its characters do one by one");
  return 0;
}
