/*
 * Checks ParseCommSettings on "baud,parity,data bits,stop bits" texts. Usable texts fill the four
 * fields, with the parity letter lowered (E becomes e). Anything a port cannot use throws
 * SerialError.
 */
#include <gtest/gtest.h>

#include "common/SerialPort.h"

namespace {

TEST(CommSettings, ParsesUsableTexts) {
  const struct {
    const char* text;
    int baud;
    char parity;
    int dataBits;
  } cases[] = {{"9600,e,7,1", 9600, 'e', 7},
               {"1200,n,8,1", 1200, 'n', 8},
               {"19200,o,7,1", 19200, 'o', 7},
               {"38400,E,8,1", 38400, 'e', 8}};
  for (const auto& c : cases) {
    ql::CommSettings s = ql::ParseCommSettings(c.text);
    EXPECT_EQ(s.baud, c.baud) << c.text;
    EXPECT_EQ(s.parity, c.parity) << c.text;
    EXPECT_EQ(s.dataBits, c.dataBits) << c.text;
    EXPECT_EQ(s.stopBits, 1) << c.text;
  }
}

// Refused: an empty parity, a missing or extra field, a non-numeric, space-padded or negative
// baud, an unknown parity letter, 6 data bits and 2 stop bits.
TEST(CommSettings, RefusesWhatAPortCannotUse) {
  // The first is what an unknown parity word in a profile turns into.
  for (const char* text : {"9600,,7,1", "", "9600,e,7", "9600,e,7,1,", "abc,e,7,1", "9600,x,7,1",
                           "9600,e,6,1", "9600,e,7,2", "9600 ,e,7,1", "-9600,e,7,1"}) {
    EXPECT_THROW(ql::ParseCommSettings(text), ql::SerialError) << '"' << text << '"';
  }
}

}  // namespace
