/*
 * Escapes text for XML content and attributes. The five markup characters become entities, bytes
 * from 0x80 up become decimal references, and control characters other than tab, line feed and
 * carriage return become '?'.
 */
#include "common/XmlText.h"

#include <string>

namespace ql {

std::string XmlText(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Example: byte 0xE9 is written as "&#233;".
        if (c >= 0x80) {
          out += "&#" + std::to_string(c) + ";";
        } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out += '?';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

}  // namespace ql
