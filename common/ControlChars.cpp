/*
 * Maps each byte of a scale reply to a visible token. Codes 0 to 31 become their ASCII mnemonics
 * in angle brackets, space becomes <SP>, printable ASCII stays as it is, and DEL and every byte
 * above 127 get fixed tokens.
 */
#include "common/ControlChars.h"

namespace {
constexpr const char* kControlNames[32] = {
    "<NUL>", "<SOH>", "<STX>", "<ETX>", "<EOT>", "<ENQ>", "<ACK>", "<BEL>",
    "<BS>",  "<HT>",  "<LF>",  "<VT>",  "<FF>",  "<CR>",  "<SO>",  "<SI>",
    "<DLE>", "<DC1>", "<DC2>", "<DC3>", "<DC4>", "<NAK>", "<SYN>", "<ETB>",
    "<CAN>", "<EM>",  "<SUB>", "<ESC>", "<FS>",  "<GS>",  "<RS>",  "<US>",
};
}  // namespace

std::string ControlCharName(char ch) {
  // Bytes above 127 come in as negative chars; both are "not ASCII".
  const int code = static_cast<unsigned char>(ch);
  // code is 0 to 31 here, a direct index into kControlNames: 13 gives <CR>, 10 gives <LF>.
  if (code < 32) return kControlNames[code];
  if (code == 32) return "<SP>";
  if (code < 127) return std::string(1, ch);
  if (code == 127) return "<DEL>";
  // Every byte from 128 to 255 gives the same bar, so such bytes cannot be told apart in the
  // output.
  return "|";
}

std::string ControlCharName(const std::string& ch) {
  return ch.empty() ? std::string() : ControlCharName(ch[0]);
}

std::string RenderControlChars(const std::string& s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char c : s) out += ControlCharName(c);
  return out;
}
