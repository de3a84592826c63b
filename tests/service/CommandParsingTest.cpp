/*
 * Checks the service's text procedures and how it decodes scale replies, with no real line. The
 * first tests call the free functions and static members that turn port names, parity words,
 * units, prices, tares and profile numbers into values. Later tests drive a fixture service whose
 * scale answers each command from a table set by Replies. Decoding enables the service on profile
 * demo. Its helpers read through ReadWeight with a status reply ready in case a probe comes first,
 * and they compare what the port has written since a mark. Transactions adds the latch, and
 * Attributes rebuilds the registry and enables the device against a table to test the attribute
 * queries.
 */
#include <gtest/gtest.h>

#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "contract/ServiceErrors.h"
#include "tests/service/ServiceFixture.h"

namespace ql::testing {
namespace {

using Text = clsQLSCL;

TEST(TextProcedures, PortNameToNumber) {
  // Exactly as Windows names a port, up to COM256; every other text names none.
  const std::pair<const char*, int> cases[] = {
      {"COM1", 1},     {"COM9", 9},     {"COM10", 10},      {"COM11", 11},  {"COM99", 99},
      {"COM200", 200}, {"COM256", 256}, {"COM257", 0},      {"COM999", 0},  {"COM1000", 0},
      {"COM65537", 0}, {"COM0", 0},     {"COM00", 0},       {"COM012", 0},  {"COM+12", 0},
      {"COM-1", 0},    {"com12", 0},    {"Com12", 0},       {" COM12", 0},  {"COM12 ", 0},
      {"COM 12", 0},   {"COM12a", 0},   {"COM1.0", 0},      {"COM0x10", 0}, {"COM", 0},
      {"", 0},         {"LPT1", 0},     {R"(\\.\COM12)", 0}};
  for (auto [name, number] : cases) EXPECT_EQ(Text::PortNameToNumber(name), number) << name;
}

// Even, Odd and None map to e, o and n, and Space in any case maps to n. Lower-case even, Mark and
// an empty word leave the parity field empty between the commas.
TEST(TextProcedures, BuildCommSettingsMapsParityWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"Even", "9600,e,7,1"},  {"Odd", "9600,o,7,1"},   {"None", "9600,n,7,1"},
      {"Space", "9600,n,7,1"}, {"sPACE", "9600,n,7,1"}, {"even", "9600,,7,1"},
      {"Mark", "9600,,7,1"},   {"", "9600,,7,1"}};
  for (auto [word, text] : cases)
    EXPECT_EQ(Text::BuildCommSettings("9600", word, "7", "1"), text) << word;
}

TEST(TextProcedures, YesToBooleanOnlyExactYes) {
  EXPECT_TRUE(Text::YesToBoolean("YES"));
  for (const char* t : {"yes", "Yes", "YES ", "Y", "", "NO"}) EXPECT_FALSE(Text::YesToBoolean(t));
}

// A unit is named by its digit, its two-letter code or its full plural name, in any letter case. A
// bare g, other digits, short forms such as kilo and singular names such as POUND all give 0.
TEST(TextProcedures, UnitTextToWeightUnit) {
  const std::pair<const char*, int> cases[] = {
      {"1", 1}, {"GM", 1}, {"Grams", 1},  {"2", 2},    {"kg", 2},   {"KILOGRAMS", 2},
      {"3", 3}, {"oz", 3}, {"Ounces", 3}, {"4", 4},    {"Lb", 4},   {"Pounds", 4},
      {"", 0},  {"g", 0},  {"5", 0},      {"kilo", 0}, {"POUND", 0}};
  for (auto [text, unit] : cases) EXPECT_EQ(Text::UnitTextToWeightUnit(text), unit) << text;
}

// Positions count from 1 and 0 means no unit. In "\n1.0kg" the k is the fifth character. In "\nKG
// LB" the LB at 5 is chosen over the KG at 2.
TEST(TextProcedures, FindUnitPositionPrefersPoundsThenKilograms) {
  EXPECT_EQ(Text::FindUnitPosition("\n1.0kg\r\n"), 5);
  EXPECT_EQ(Text::FindUnitPosition("\nKG LB"), 5);
  EXPECT_EQ(Text::FindUnitPosition("\n12 oz gm"), 5);
  EXPECT_EQ(Text::FindUnitPosition("\n12\r\n"), 0);
}

// Digits with at most one point and at most four decimals are returned unchanged. A fifth decimal,
// a comma, a sign, a blank or an empty text gives 0.00.
TEST(TextProcedures, ValidatePriceText) {
  const std::pair<const char*, const char*> cases[] = {
      {"12.3456", "12.3456"}, {"12", "12"}, {".5", ".5"},      {"12.", "12."}, {"12.34567", "0.00"},
      {"1,5", "0.00"},        {"", "0.00"}, {"1.2.3", "0.00"}, {"-1", "0.00"}, {" 1", "0.00"}};
  for (auto [text, valid] : cases) EXPECT_EQ(Text::ValidatePriceText(text), valid) << text;
}

// Currency counts ten-thousandths in 64 bits, so 12 is 120000. 922337203685477 is the largest
// whole number that fits; sixteen significant digits give 0, while leading zeros do not count
// against the length.
TEST(TextProcedures, PriceTextToCurrency) {
  const std::pair<const char*, Currency> cases[] = {{"12.3456", 123456},
                                                    {"12", 120000},
                                                    {".5", 5000},
                                                    {"0.00", 0},
                                                    {"922337203685477", 9223372036854770000},
                                                    {"1000000000000000", 0},
                                                    {"0000000000000000001", 10000}};
  for (auto [text, value] : cases) EXPECT_EQ(PriceTextToCurrency(text), value) << text;
}

// Whether a price fits is decided by its value, leading zeros or not; one
// that does not fit is unusable text.
TEST(TextProcedures, PriceTextsAtTheCurrencyLimit) {
  const struct {
    const char* text;
    const char* validated;
    Currency value;
  } cases[] = {
      {"922337203685477.5807", "922337203685477.5807", 9223372036854775807},
      {"0000922337203685477.5807", "0000922337203685477.5807", 9223372036854775807},
      {"922337203685477.5808", "0.00", 0},
      {"999999999999999.9999", "0.00", 0},
      {"000990000658262993", "0.00", 0},
  };
  // 922337203685477.5807 is exactly the largest Currency value. One ten-thousandth more, or the
  // padded 000990000658262993, fails by its value.
  for (const auto& c : cases) {
    EXPECT_EQ(Text::ValidatePriceText(c.text), c.validated) << c.text;
    EXPECT_EQ(PriceTextToCurrency(c.text), c.value) << c.text;
  }
}

// Trailing zeros and a bare point are dropped, a negative price keeps its sign, and zero alone is
// written 0.00.
TEST(ArgumentFormats, UnitPriceWithoutTrailingZeros) {
  const std::pair<Currency, const char*> cases[] = {
      {0, "0.00"},   {12300, "1.23"},           {10000, "1"},    {15000, "1.5"},
      {1, "0.0001"}, {123456789, "12345.6789"}, {-15000, "-1.5"}};
  for (auto [price, text] : cases) EXPECT_EQ(FormatUnitPriceArgument(price), text) << price;
}

// Thousandths are written with three decimals and at least two digits before the point, so 1500 is
// 01.500 and 123456 keeps all its digits.
TEST(ArgumentFormats, TareWithThreeDecimals) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {1500, "01.500"}, {0, "00.000"}, {5, "00.005"}, {12345, "12.345"}, {123456, "123.456"}};
  for (auto [tare, text] : cases) EXPECT_EQ(FormatTareArgument(tare), text) << tare;
}

// Rounds halves to even: 2.5 and -2.5 give 2 and -2, 3.5 gives 4, and .5 gives 0. A fraction just
// above or below a half rounds by its exact digits. Blanks around the number and a leading sign
// are allowed. Any other text, or a value above 2147483647, throws ConversionError.
TEST(ProfileNumbers, ConvertProfileLong) {
  const std::pair<const char*, std::int32_t> good[] = {{"30", 30},
                                                       {" 30 ", 30},
                                                       {"-7", -7},
                                                       {"+8", 8},
                                                       {"2.5", 2},
                                                       {"3.5", 4},
                                                       {"-2.5", -2},
                                                       {".5", 0},
                                                       {"2.5000000000000000000001", 3},
                                                       {"2.4999999999999999999999", 2},
                                                       {"2147483647", 2147483647}};
  for (auto [text, value] : good) EXPECT_EQ(ConvertProfileLong(text, "X"), value) << text;
  for (const char* text : {"", "  ", "abc", "12a", "1,5", "2147483648", "99999999999999", ".", "-",
                           "1.2.3", "1e3", "0x10"})
    EXPECT_THROW(ConvertProfileLong(text, "X"), ConversionError) << text;
}

// Replies as an enabled device decodes them: the scale answers from a table
// (Replies) once the device is enabled on the simulator, which speaks the
// OPOS protocol and has every capability.
class Decoding : public ServiceFixture {
 protected:
  // Every test of this fixture starts from an enabled service on profile demo with 20 display
  // characters.
  Decoding() {
    AddProfile("demo", {{"Initial_MaxDisplayTextChars", "20"}});
    Ready();
  }
  // One weight read with the given W reply.
  std::int32_t ReadWith(const std::string& reply, std::int32_t* weight = nullptr) {
    // A status probe may come first, after a reply that went wrong.
    Replies({{"W", reply}, {"S", "\nS00\r\x03"}});
    // w starts at -1, so a read that never set the weight can be told from one that did.
    std::int32_t w = -1;
    const std::int32_t rc = so->ReadWeight(w, 0);
    if (weight) *weight = w;
    return rc;
  }
  // A read whose status line clears every flag, the initial zero error too.
  void ClearStatus() { ASSERT_EQ(ReadWith("\n 1.000kg\r\nS000\r\x03"), OPOS_SUCCESS); }
  // Sets the weight unit through a read in that unit.
  void UnitFromRead(const char* unit) {
    ASSERT_EQ(ReadWith(std::string("\n 1.000") + unit + "\r\nS00\r\x03"), OPOS_SUCCESS) << unit;
  }
  std::int32_t WeightUnit() { return so->get_WeightUnit(); }
  std::int32_t Tare() { return so->GetPropertyNumber(pidx::TareWeight); }
  // Written holds one entry per command sent, with its carriage return. A mark is the count at a
  // moment, and WrittenSince copies what was sent after it.
  std::size_t Mark() const { return port.Written().size(); }
  std::vector<std::string> WrittenSince(std::size_t mark) const {
    return std::vector<std::string>(port.Written().begin() + static_cast<std::ptrdiff_t>(mark),
                                    port.Written().end());
  }
};

struct StatusCase {
  const char* name;
  std::string status;
  // Whether ZeroScale succeeds with this status.
  bool centre;
  std::int32_t rc, rce;  // of a read of 1 kg with this status
};

// For each status line the health check quotes it as sent, ZeroScale succeeds only at centre of
// zero, and a 1 kg read maps each flag to its own code. Over gives the OPOS overweight extended
// code, and the unread bits row reads as clear.
TEST_F(Decoding, StatusBits) {
  const StatusCase cases[] = {
      {"clear", "S00", false, OPOS_SUCCESS, 0},
      {"motion", "S10", false, OPOS_E_FAILURE, QL_ESCAL_NOTSTABLE},
      {"centre", "S20", true, OPOS_SUCCESS, 0},
      {"under", "S01", false, OPOS_E_FAILURE, QL_ESCAL_BELOWZERO},
      {"over", "S02", false, OPOS_E_EXTENDED, OPOS_ESCAL_OVERWEIGHT},
      {"calibration", "S08", false, OPOS_E_FAILURE, QL_ESCAL_CALIBRATIONERROR},
      {"initial zero", "S008", false, OPOS_E_FAILURE, QL_ESCAL_INITIALZEROERROR},
      {"unread bits", "S<4", false, OPOS_SUCCESS, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears every flag first, so one row's flags, such as the initial zero error, cannot carry
    // into the next row.
    ClearStatus();
    const std::string frame = "\n" + c.status + "\r\x03";
    // Z is given the same frame, because zeroing is answered with a status frame.
    Replies({{"S", frame}, {"Z", frame}});
    EXPECT_EQ(so->CheckHealth(OPOS_CH_INTERNAL), OPOS_SUCCESS);
    EXPECT_EQ(so->GetPropertyString(pidx::CheckHealthText),
              "Internal HCheck: Success - Scale status is " + c.status);
    EXPECT_EQ(so->ZeroScale(), c.centre ? OPOS_SUCCESS : OPOS_E_FAILURE);
    EXPECT_EQ(ReadWith("\n 1.000kg\r\n" + c.status + "\r\x03"), c.rc);
    EXPECT_EQ(Extended(*so), c.rce);
  }
  // A weight frame is not the answer to the status command, whatever its
  // status line says: it is an earlier weight command's.
  Replies({{"S", "\n1.0kg\r\nS30\r\x03"}});
  EXPECT_EQ(so->CheckHealth(OPOS_CH_INTERNAL), OPOS_E_FAILURE);
  EXPECT_EQ(so->GetPropertyString(pidx::CheckHealthText),
            "Internal HCheck: Error - Invalid response from scale");
}

// A status line that cannot be read says nothing; the earlier reply's flags
// do not stand in for it.
TEST_F(Decoding, UnusableStatusLinesAreNoStatus) {
  ASSERT_EQ(ReadWith("\n 1.000kg\r\nS10\r\x03"), OPOS_E_FAILURE);  // in motion
  // In turn: no reply at all, a status line with too few characters, a weight frame answering the
  // S command, and a frame without its leading line feed.
  for (std::string reply : {std::string(), std::string("\nS0\r\x03"), std::string("\n1.0kg\r\x03"),
                            std::string("S00\r\x03")}) {
    if (reply.empty())
      Replies({});
    else
      Replies({{"S", reply}});
    EXPECT_EQ(so->CheckHealth(OPOS_CH_INTERNAL), OPOS_E_FAILURE);
    EXPECT_EQ(so->GetPropertyString(pidx::CheckHealthText),
              "Internal HCheck: Error - Invalid response from scale");
  }
  // A read whose status line is too short is a bad packet.
  EXPECT_EQ(ReadWith("\n 1.000kg\r\nS0\r\x03"), OPOS_E_FAILURE);
  EXPECT_EQ(Extended(*so), QL_ESCAL_RXDBADPACKET) << "not the earlier reply's motion";
}

// Only a line of three status characters reports the initial zero error;
// a two-character line says nothing of it, and the earlier line does not
// count.
TEST_F(Decoding, TheInitialZeroErrorIsThisLinesOwn) {
  EXPECT_EQ(ReadWith("\n 1.000kg\r\nS008\r\x03"), OPOS_E_FAILURE);
  EXPECT_EQ(Extended(*so), QL_ESCAL_INITIALZEROERROR);
  EXPECT_EQ(ReadWith("\n 1.000kg\r\nS00\r\x03"), OPOS_SUCCESS);
  EXPECT_EQ(ReadWith("\n 1.000kg\r\nS008\r\x03"), OPOS_E_FAILURE);
  EXPECT_EQ(ReadWith("\n 1.000kg\r\nS000\r\x03"), OPOS_SUCCESS);
}

struct WeightCase {
  const char* name;
  std::string reply;
  std::int32_t weight;
  std::int32_t unit;  // -1: a bad reply, and the unit unchanged
};

// With zero accepted, a reply with a usable status line is a reading when
// its weight line can be decoded, and a bad reply when it cannot. (The
// minus sign: SaleWeightTest.)
TEST_F(Decoding, WeightLines) {
  // Grams have no point and still count in thousandths, so 500 GM is 500000. A fourth decimal, a
  // blank after the unit, a missing unit, a point without digits and a number too large for 32
  // bits are all bad replies.
  const WeightCase cases[] = {
      {"lower-case pounds", "\n  2.50lb\r\nS00\r\x03", 2500, SCAL_WU_POUND},
      {"kilograms", "\n 1.230KG\r\nS00\r\x03", 1230, SCAL_WU_KILOGRAM},
      {"grams, no point", "\n  500GM\r\nS00\r\x03", 500000, SCAL_WU_GRAM},
      {"thousandths", "\n0.005kg\r\nS00\r\x03", 5, SCAL_WU_KILOGRAM},
      {"zero", "\n0.000kg\r\nS00\r\x03", 0, SCAL_WU_KILOGRAM},
      {"four decimals", "\n1.2345KG\r\nS00\r\x03", 0, -1},
      {"blank after unit", "\n 1.00kg \r\nS00\r\x03", 0, -1},
      {"no unit", "\n 1.00\r\nS00\r\x03", 0, -1},
      {"no digits, three decimals", "\n .   kg\r\nS00\r\x03", 0, -1},
      {"does not fit", "\n99999999999kg\r\nS00\r\x03", 0, -1},
  };
  // Zero is accepted, so the zero row reads as 0 instead of failing with a zero weight.
  ASSERT_EQ(so->DirectIO(QL_DIO_ACCEPTZERO, 0, ""), OPOS_SUCCESS);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A unit the case does not have, so that a change shows.
    const bool pounds = c.unit == SCAL_WU_POUND;
    UnitFromRead(pounds ? "kg" : "lb");
    std::int32_t weight = -1;
    const bool reading = c.unit != -1;
    EXPECT_EQ(ReadWith(c.reply, &weight), reading ? OPOS_SUCCESS : OPOS_E_FAILURE);
    EXPECT_EQ(Extended(*so), reading ? 0 : QL_ESCAL_RXDBADPACKET);
    EXPECT_EQ(weight, reading ? c.weight : -1);
    // After a bad reply the unit is still the one the earlier read set.
    EXPECT_EQ(WeightUnit(), reading ? c.unit : pounds ? SCAL_WU_KILOGRAM : SCAL_WU_POUND);
  }
}

// Scales that pad with zeros instead of blanks: the value decides whether
// the number fits, however many zeros lead it. Weight and tare lines are
// read alike.
TEST_F(Decoding, ZeroPaddedWeightAndTareLines) {
  // 2147483.647 kg is 2147483647 thousandths, the largest 32-bit value. One thousandth more is
  // refused, whatever the padding.
  const WeightCase cases[] = {
      {"zero-padded", "\n0000000001.500kg\r\nS00\r\x03", 1500, SCAL_WU_KILOGRAM},
      {"zero-padded, no point", "\n00000000250GM\r\nS00\r\x03", 250000, SCAL_WU_GRAM},
      {"only zeros", "\n00000000000.000kg\r\nS00\r\x03", 0, SCAL_WU_KILOGRAM},
      {"largest", "\n2147483.647kg\r\nS00\r\x03", 2147483647, SCAL_WU_KILOGRAM},
      {"largest, zero-padded", "\n0002147483.647kg\r\nS00\r\x03", 2147483647, SCAL_WU_KILOGRAM},
      {"just above the largest", "\n2147483.648kg\r\nS00\r\x03", 0, -1},
      {"zero-padded, just above", "\n0002147483.648kg\r\nS00\r\x03", 0, -1},
  };
  ASSERT_EQ(so->DirectIO(QL_DIO_ACCEPTZERO, 0, ""), OPOS_SUCCESS);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnitFromRead("lb");
    std::int32_t weight = -1;
    const bool reading = c.unit != -1;
    EXPECT_EQ(ReadWith(c.reply, &weight), reading ? OPOS_SUCCESS : OPOS_E_FAILURE);
    EXPECT_EQ(Extended(*so), reading ? 0 : QL_ESCAL_RXDBADPACKET);
    EXPECT_EQ(weight, reading ? c.weight : -1);
    EXPECT_EQ(WeightUnit(), reading ? c.unit : SCAL_WU_POUND);

    UnitFromRead("lb");
    // Reading TareWeight sends t, and the same line is decoded as a tare. On failure TareWeight is
    // 0 and ResultCode is OPOS_E_FAILURE.
    Replies({{"t", c.reply}});
    EXPECT_EQ(Tare(), c.weight);
    EXPECT_EQ(ResultCode(*so), c.unit == -1 ? OPOS_E_FAILURE : OPOS_SUCCESS);
    EXPECT_EQ(WeightUnit(), c.unit == -1 ? SCAL_WU_POUND : c.unit);
  }
}

// An undecodable weight line still brings its status line.
TEST_F(Decoding, AnUndecodableWeightLineKeepsItsStatus) {
  EXPECT_EQ(ReadWith("\n1.2345KG\r\nS10\r\x03"), OPOS_E_FAILURE);
  EXPECT_EQ(Extended(*so), QL_ESCAL_NOTSTABLE);
}

struct EvalCase {
  const char* name;
  std::string status;
  std::string weightLine;
  bool zeroValid;
  std::int32_t rc, rce;
  bool fatal;  // a timed read ends at once instead of trying again
  std::int32_t weight;
};

// Each row is read once with no timeout and again with 300 ms. Over wins over motion, and under
// wins over the initial zero error. Motion and a zero weight are tried again until the timeout
// ends the read with OPOS_E_TIMEOUT. Fatal rows and successes send exactly one command.
TEST_F(Decoding, WeightReplyDecisionTable) {
  const EvalCase cases[] = {
      {"over and motion", "S12", " 1.000kg", false, OPOS_E_EXTENDED, OPOS_ESCAL_OVERWEIGHT, true,
       0},
      {"motion", "S10", " 1.000kg", false, OPOS_E_FAILURE, QL_ESCAL_NOTSTABLE, false, 0},
      {"under before initial zero", "S018", " 1.000kg", false, OPOS_E_FAILURE, QL_ESCAL_BELOWZERO,
       true, 0},
      {"calibration", "S08", " 1.000kg", false, OPOS_E_FAILURE, QL_ESCAL_CALIBRATIONERROR, true, 0},
      {"initial zero", "S008", " 1.000kg", false, OPOS_E_FAILURE, QL_ESCAL_INITIALZEROERROR, true,
       0},
      {"zero weight", "S00", " 0.000kg", false, OPOS_E_FAILURE, QL_ESCAL_WEIGHTISZERO, false, 0},
      {"zero accepted", "S00", " 0.000kg", true, OPOS_SUCCESS, 0, false, 0},
      {"undecodable line", "S00", "1.2345kg", false, OPOS_E_FAILURE, QL_ESCAL_RXDBADPACKET, true,
       0},
      {"usable", "S20", " 1.000kg", false, OPOS_SUCCESS, 0, false, 1000},
      {"zero-padded", "S00", "0000000001.000kg", false, OPOS_SUCCESS, 0, false, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearStatus();
    // Each row sets zero acceptance itself, so no row inherits it from the one before; the return
    // value is not checked.
    so->DirectIO(c.zeroValid ? QL_DIO_ACCEPTZERO : QL_DIO_REJECTZERO, 0, "");
    const std::string reply = "\n" + c.weightLine + "\r\n" + c.status + "\r\x03";
    std::int32_t weight = -1;
    EXPECT_EQ(ReadWith(reply, &weight), c.rc);
    EXPECT_EQ(Extended(*so), c.rce);
    EXPECT_EQ(weight, c.rc == OPOS_SUCCESS ? c.weight : -1);

    const std::size_t mark = Mark();
    weight = -1;
    EXPECT_EQ(so->ReadWeight(weight, 300), c.fatal || c.rc == OPOS_SUCCESS ? c.rc : OPOS_E_TIMEOUT);
    EXPECT_EQ(WrittenSince(mark).size() == 1u, c.fatal || c.rc == OPOS_SUCCESS);
  }
}

// s goes through GetSalesPrice and p through get_UnitPrice. Only a single frame holding one
// well-formed price counts; anything else reads as 0 with ResultCode OPOS_E_FAILURE.
TEST_F(Decoding, PriceReplies) {
  const struct {
    const char* name;
    std::string reply;
    Currency value;
    std::int32_t rc;
  } cases[] = {
      {"a price", "\n12.3456\r\x03", 123456, OPOS_SUCCESS},
      {"a short price", "\n2.5\r\x03", 25000, OPOS_SUCCESS},
      // A malformed price is no price: not a successful 0.00.
      {"malformed", "\n1,5\r\x03", 0, OPOS_E_FAILURE},
      // No price at all is a failed read.
      {"empty line", "\n\r\x03", 0, OPOS_E_FAILURE},
      {"unframed", "x2.5\r\x03", 0, OPOS_E_FAILURE},
      // A status frame is an earlier status command's reply, not a price.
      {"status frame", "\nS00\r\x03", 0, OPOS_E_FAILURE},
      {"two frames", "\n2.5\r\x03\n3.5\r\x03", 0, OPOS_E_FAILURE},
  };
  for (const char command : {'s', 'p'}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(1, command) + ": " + c.name);
      Replies({{std::string(1, command), c.reply}, {"S", "\nS00\r\x03"}});
      EXPECT_EQ(command == 's' ? so->GetSalesPrice() : so->get_UnitPrice(), c.value);
      EXPECT_EQ(ResultCode(*so), c.rc);
    }
  }
}

// Every test here starts from the Decoding setup with the latch enabled.
class Transactions : public Decoding {
 protected:
  Transactions() { EXPECT_EQ(so->DirectIO(QL_DIO_LATCHENABLE, 0, ""), OPOS_SUCCESS); }
  // Answers X with the given frame and asks for a transaction with no timeout; the result is what
  // DirectIO returns.
  std::int32_t Transaction(const std::string& reply) {
    Replies({{"X", reply}});
    return so->DirectIO(QL_DIO_GETTRANSACTION, 0, "");
  }
  // What the latch answers: weight, unit price, sales price.
  std::vector<std::int64_t> Latched() {
    std::int32_t weight = -1;
    EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
    return {weight, so->get_UnitPrice(), so->GetSalesPrice()};
  }
};

// The latch keeps 1500, 29900 and 44850; the sales price of 4.485 is kept in full rather than cut
// to two decimals.
TEST_F(Transactions, AReplyLatchesWeightAndPrices) {
  EXPECT_EQ(Transaction("\n 1.500kg\r\nS00\r\n2.99\r\n4.485\r\x03"), OPOS_SUCCESS);
  EXPECT_EQ(Extended(*so), QL_MFG_VALIDLATCHEDVALUE);
  EXPECT_EQ(Latched(), (std::vector<std::int64_t>{1500, 29900, 44850}));
}

// A first valid transaction is latched, so the zeros afterwards show that the failed transaction
// cleared it.
TEST_F(Transactions, AReplyWithoutItsSalesLineClearsTheLatch) {
  ASSERT_EQ(Transaction("\n 0.005kg\r\nS00\r\n1\r\n2\r\x03"), OPOS_SUCCESS);
  EXPECT_EQ(Transaction("\n 1.500kg\r\nS00\r\n2.99\r\x03"), OPOS_E_FAILURE);
  EXPECT_EQ(Extended(*so), QL_MFG_INVALIDLATCHEDVALUE);
  EXPECT_EQ(Latched(), (std::vector<std::int64_t>{0, 0, 0}));
}

// The latch would otherwise hand out the earlier transaction's weight as
// the failed one's.
TEST_F(Transactions, AReplyInMotionClearsTheLatch) {
  ASSERT_EQ(Transaction("\n 0.005kg\r\nS00\r\n1\r\n2\r\x03"), OPOS_SUCCESS);
  EXPECT_EQ(Transaction("\n 1.500kg\r\nS10\r\n2.99\r\n4.49\r\x03"), OPOS_E_FAILURE);
  EXPECT_EQ(Latched(), (std::vector<std::int64_t>{0, 0, 0}));
}

// P gets the exact acknowledgement and succeeds. T's acknowledgement is followed by a line feed
// and fails, D gets a status frame and fails, and 90000 goes out as P9 and gets no answer.
TEST_F(Decoding, SettingCommandsNeedTheExactAcknowledgement) {
  Replies({{"P1.23", kLF + kACK + kEnd},
           {"T01.500", kLF + kACK + kEnd + kLF},
           {"Dhello", "\nS00\r\x03"},
           {"S", "\nS00\r\x03"}});
  const std::size_t mark = Mark();
  so->put_UnitPrice(12300);
  EXPECT_EQ(ResultCode(*so), OPOS_SUCCESS);
  so->SetPropertyNumber(pidx::TareWeight, 1500);
  EXPECT_EQ(ResultCode(*so), OPOS_E_FAILURE);
  EXPECT_EQ(so->DisplayText("hello"), OPOS_E_FAILURE);
  so->put_UnitPrice(90000);  // no answer
  EXPECT_EQ(ResultCode(*so), OPOS_E_FAILURE);
  EXPECT_EQ(WrittenSince(mark), (std::vector<std::string>{"P1.23\r", "T01.500\r", "S\r", "S\r",
                                                          "Dhello\r", "S\r", "P9\r"}))
      << "after each wrong reply the line is checked (the frame begun behind T's acknowledgement "
         "makes the first probe's answer its rest)";
}

// The attribute queries of an OPOS scale, made when the device is enabled.
class Attributes : public ServiceFixture {
 protected:
  // Enabled against a scale that answers from the table after its status
  // and its OPOS enquiry answer; the profile gives 15 kg in pounds and no
  // display.
  std::int32_t EnableWith(std::map<std::string, std::string> table) {
    // A fresh registry on each call, so the profile can be added again when a test enables more
    // than once.
    registry = MemoryRegistry();
    AddProfile("demo", {{"Initial_MaximumWeight", "15000"}, {"Initial_CapDisplay", "NO"}});
    Ready(true, false);
    // The status and enquiry answers are added last and overwrite any the caller gave for S or
    // \x05.
    table["S"] = "\nS00\r\x03";
    table["\x05"] = "\nOPOS\r\x03";
    Replies(table);
    // The mark is taken after Ready, so only the commands sent while enabling are counted.
    mark = port.Written().size();
    so->SetPropertyNumber(pidx::DeviceEnabled, 1);
    return ResultCode(*so);
  }
  std::int32_t Number(std::int32_t index) { return so->GetPropertyNumber(index); }
  std::size_t mark = 0;
};

// An answer of 30 to m gives 30000 thousandths, and 2 to u gives kilograms.
TEST_F(Attributes, CapabilitiesMaximumWeightAndUnit) {
  ASSERT_EQ(EnableWith({{"A", "\nTTFTT\r\x03"}, {"m", "\n30\r\x03"}, {"u", "\n2\r\x03"}}),
            OPOS_SUCCESS);
  EXPECT_EQ(Number(pidx::CapDisplay), -1);
  EXPECT_EQ(Number(pidx::CapDisplayText), -1);
  EXPECT_EQ(Number(pidx::CapPriceCalculating), 0);
  EXPECT_EQ(Number(pidx::CapTareWeight), -1);
  EXPECT_EQ(Number(pidx::CapZeroScale), -1);
  EXPECT_EQ(Number(pidx::MaximumWeight), 30000);
  EXPECT_EQ(Number(pidx::WeightUnit), SCAL_WU_KILOGRAM);
}

// A blank after the attribute letters makes them unusable, so CapDisplay keeps the profile's NO as
// 0, and an m answer that is not a number keeps 15000.
TEST_F(Attributes, MalformedRepliesKeepTheProfileValues) {
  ASSERT_EQ(EnableWith({{"A", "\nTTFTT \r\x03"}, {"m", "\n3x\r\x03"}, {"u", "\nKG\r\x03"}}),
            OPOS_SUCCESS);
  EXPECT_EQ(Number(pidx::CapDisplay), 0);
  EXPECT_EQ(Number(pidx::MaximumWeight), 15000);
  EXPECT_EQ(Number(pidx::WeightUnit), 0);  // a letter is not a unit code
}

// Leading zeros do not count; the value decides. 2147483 times 1000 still fits in 32 bits, 2147484
// would not, and then the profile value stays.
TEST_F(Attributes, MaximumWeightByValue) {
  const struct {
    const char* name;
    std::string reply;
    std::int32_t maximum;  // 15000: the profile's value kept
  } cases[] = {
      {"zero-padded", "\n00000030\r\x03", 30000},
      {"many zeros", "\n0000000000000000000002\r\x03", 2000},
      {"largest", "\n2147483\r\x03", 2147483000},
      {"too large", "\n2147484\r\x03", 15000},
      {"zero-padded, too large", "\n0002147484\r\x03", 15000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(EnableWith({{"A", "\nTTFTT\r\x03"}, {"m", c.reply}, {"u", "\n2\r\x03"}}),
              OPOS_SUCCESS);
    EXPECT_EQ(Number(pidx::MaximumWeight), c.maximum);
    // The service and the port are dropped, so the next EnableWith starts afresh.
    so.reset();
    port.SetPortOpen(false);
  }
}

TEST_F(Attributes, AllAreAskedForWhenOneGoesUnanswered) {
  // With A unanswered, enabling fails with a bad packet, yet m and u are still asked and u's
  // answer of 1 sets grams.
  EXPECT_EQ(EnableWith({{"m", "\n30\r\x03"}, {"u", "\n1\r\x03"}}), OPOS_E_FAILURE);
  EXPECT_EQ(Extended(*so), QL_ESCAL_RXDBADPACKET);
  EXPECT_EQ(std::vector<std::string>(port.Written().begin() + static_cast<std::ptrdiff_t>(mark),
                                     port.Written().end()),
            (std::vector<std::string>{"S\r", "S\r", "\x05\r", "A\r", "S\r", "m\r", "u\r"}))
      << "a port just claimed is checked first; the unanswered A leaves the line to be "
         "checked before m";
  EXPECT_EQ(Number(pidx::WeightUnit), SCAL_WU_GRAM);
}

TEST_F(Decoding, ZeroWithoutAStatusLineLeavesTheCentre) {
  // A status frame at centre of zero makes Z succeed.
  Replies({{"Z", "\nS20\r\x03"}});
  ASSERT_EQ(so->ZeroScale(), OPOS_SUCCESS);
  Replies({{"Z", "\nOK\r\x03"}});
  EXPECT_EQ(so->ZeroScale(), OPOS_E_FAILURE);
  // Z takes only a status frame; anything else leaves the line to be checked,
  // and Z's own status frame may yet come until its latest time.
  pump.Advance(kLatestReplyMs);
  // The S entry answers the line check that now comes before Z.
  Replies({{"Z", "\nS20\r\x03"}, {"S", "\nS00\r\x03"}});
  EXPECT_EQ(so->ZeroScale(), OPOS_SUCCESS);
}

// With answers, s, p and t give 4.49, 2.99 and 0.100 kg as 44900, 29900 and 100. With an empty
// table each gives 0 and OPOS_E_FAILURE, so a missing reply is never read as a zero price or tare.
TEST_F(Decoding, PriceAndTareQueriesReportEmptyRepliesAsFailure) {
  Replies({{"s", "\n4.49\r\x03"}, {"p", "\n2.99\r\x03"}, {"t", "\n 0.100kg\r\nS00\r\x03"}});
  EXPECT_EQ(so->GetSalesPrice(), 44900);
  EXPECT_EQ(ResultCode(*so), OPOS_SUCCESS);
  EXPECT_EQ(so->get_UnitPrice(), 29900);
  EXPECT_EQ(ResultCode(*so), OPOS_SUCCESS);
  EXPECT_EQ(Tare(), 100);
  EXPECT_EQ(ResultCode(*so), OPOS_SUCCESS);
  Replies({});
  EXPECT_EQ(so->GetSalesPrice(), 0);
  EXPECT_EQ(ResultCode(*so), OPOS_E_FAILURE);
  EXPECT_EQ(so->get_UnitPrice(), 0);
  EXPECT_EQ(ResultCode(*so), OPOS_E_FAILURE);
  EXPECT_EQ(Tare(), 0);
  EXPECT_EQ(ResultCode(*so), OPOS_E_FAILURE);
}

}  // namespace
}  // namespace ql::testing
