/*
 * Checks how control bytes are rendered: named forms in angle brackets, printable characters as
 * they are, and "|" for each checked byte above 127. The same byte must render identically as a
 * char and as a one-byte string.
 */
#include <gtest/gtest.h>

#include "common/ControlChars.h"

namespace {

TEST(ControlChars, RendersAReplyFrame) {
  EXPECT_EQ(RenderControlChars("\n1 kg\r\x03"), "<LF>1<SP>kg<CR><ETX>");
  EXPECT_EQ(RenderControlChars(""), "");
}

TEST(ControlChars, FormOfEveryByte) {
  const struct {
    int code;
    const char* form;
  } cases[] = {{0, "<NUL>"},   {5, "<ENQ>"}, {6, "<ACK>"}, {9, "<HT>"}, {27, "<ESC>"},
               {31, "<US>"},   {32, "<SP>"}, {33, "!"},    {124, "|"},  {126, "~"},
               {127, "<DEL>"}, {128, "|"},   {0xB0, "|"},  {255, "|"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ControlCharName(static_cast<char>(c.code)), c.form) << "code " << c.code;
    EXPECT_EQ(ControlCharName(std::string(1, static_cast<char>(c.code))), c.form);
  }
  EXPECT_EQ(ControlCharName(std::string()), "");
}

TEST(ControlChars, RenderingIsAtMostFiveTimesTheInput) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  // The longest forms, such as "<NUL>", are five characters, so the whole 256-byte range stays
  // within five times its length.
  EXPECT_LE(RenderControlChars(all).size(), 5 * all.size());
}

}  // namespace
