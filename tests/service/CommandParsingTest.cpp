#include <gtest/gtest.h>

#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "service/ServiceErrors.h"
#include "tests/service/ServiceFixture.h"

namespace ql::testing {
namespace {

class Parsing : public ServiceFixture {
 protected:
  Parsing() { Make(); }
};

TEST_F(Parsing, PortNameToNumber) {
  const std::pair<const char*, int> cases[] = {
      {"COM1", 1}, {"COM10", 10}, {"COM11", 0}, {"com3", 0}, {"", 0}, {"COM0", 0}, {" COM1", 0}};
  for (auto [name, number] : cases) EXPECT_EQ(clsQLSCL::PortNameToNumber(name), number) << name;
}

TEST_F(Parsing, BuildCommSettingsMapsParityWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"Even", "9600,e,7,1"},  {"Odd", "9600,o,7,1"},   {"None", "9600,n,7,1"},
      {"Space", "9600,n,7,1"}, {"sPACE", "9600,n,7,1"}, {"even", "9600,,7,1"},
      {"Mark", "9600,,7,1"},   {"", "9600,,7,1"}};
  for (auto [word, text] : cases)
    EXPECT_EQ(clsQLSCL::BuildCommSettings("9600", word, "7", "1"), text) << word;
}

TEST_F(Parsing, YesToBooleanOnlyExactYes) {
  EXPECT_TRUE(clsQLSCL::YesToBoolean("YES"));
  for (const char* t : {"yes", "Yes", "YES ", "Y", "", "NO"})
    EXPECT_FALSE(clsQLSCL::YesToBoolean(t));
}

TEST_F(Parsing, UnitTextToWeightUnit) {
  const std::pair<const char*, int> cases[] = {
      {"1", 1}, {"GM", 1}, {"Grams", 1},  {"2", 2},    {"kg", 2},   {"KILOGRAMS", 2},
      {"3", 3}, {"oz", 3}, {"Ounces", 3}, {"4", 4},    {"Lb", 4},   {"Pounds", 4},
      {"", 0},  {"g", 0},  {"5", 0},      {"kilo", 0}, {"POUND", 0}};
  for (auto [text, unit] : cases) EXPECT_EQ(clsQLSCL::UnitTextToWeightUnit(text), unit) << text;
}

TEST_F(Parsing, FindUnitPositionPrefersPoundsThenKilograms) {
  EXPECT_EQ(clsQLSCL::FindUnitPosition("\n1.0kg\r\n"), 5);
  EXPECT_EQ(clsQLSCL::FindUnitPosition("\nKG LB"), 5);
  EXPECT_EQ(clsQLSCL::FindUnitPosition("\n12 oz gm"), 5);
  EXPECT_EQ(clsQLSCL::FindUnitPosition("\n12\r\n"), 0);
}

struct StatusCase {
  const char* name;
  std::string reply;
  std::string text;
  bool motion, centre, under, over, calibration, initialZero;
};

TEST_F(Parsing, ParseStatusReplyDecodesBits) {
  const StatusCase cases[] = {
      {"clear", "\nS00\r\x03", "S00", false, false, false, false, false, false},
      {"motion", "\nS10\r\x03", "S10", true, false, false, false, false, false},
      {"centre", "\nS20\r\x03", "S20", false, true, false, false, false, false},
      {"under", "\nS01\r\x03", "S01", false, false, true, false, false, false},
      {"over", "\nS02\r\x03", "S02", false, false, false, true, false, false},
      {"calibration", "\nS08\r\x03", "S08", false, false, false, false, true, false},
      {"initial zero", "\nS008\r\x03", "S008", false, false, false, false, false, true},
      {"unread bits", "\nS<4\r\x03", "S<4", false, false, false, false, false, false},
      {"after weight", "\n1.0kg\r\nS30\r\x03", "S30", true, true, false, false, false, false},
  };
  for (const auto& c : cases) {
    so->mbln_InitialZeroError = false;
    EXPECT_EQ(so->ParseStatusReply(c.reply), c.text) << c.name;
    EXPECT_EQ(so->mbln_Motion, c.motion) << c.name;
    EXPECT_EQ(so->mbln_CenterOfZero, c.centre) << c.name;
    EXPECT_EQ(so->mbln_UnderCapacity, c.under) << c.name;
    EXPECT_EQ(so->mbln_OverCapacity, c.over) << c.name;
    EXPECT_EQ(so->mbln_CalibrationError, c.calibration) << c.name;
    EXPECT_EQ(so->mbln_InitialZeroError, c.initialZero) << c.name;
  }
}

TEST_F(Parsing, UnusableStatusLinesChangeNothing) {
  so->mbln_Motion = true;
  for (std::string reply : {std::string(), std::string("\nS0\r\x03"), std::string("\nS00"),
                            std::string("\n1.0kg\r\x03"), std::string("S00\r\x03")}) {
    EXPECT_EQ(so->ParseStatusReply(reply), "");
    EXPECT_TRUE(so->mbln_Motion);
  }
}

TEST_F(Parsing, TwoStatusCharactersKeepTheInitialZeroFlag) {
  so->ParseStatusReply("\nS008\r\x03");
  so->ParseStatusReply("\nS00\r\x03");
  EXPECT_TRUE(so->mbln_InitialZeroError);
  so->ParseStatusReply("\nS000\r\x03");
  EXPECT_FALSE(so->mbln_InitialZeroError);
}

struct WeightCase {
  const char* name;
  std::string reply;
  std::string text;
  std::int32_t weight;
  std::int32_t unit;  // -1: unchanged
};

TEST_F(Parsing, ParseWeightReply) {
  const WeightCase cases[] = {
      {"lower-case pounds", "\n  2.50lb\r\nS00\r\x03", "2500", 2500, SCAL_WU_POUND},
      {"kilograms", "\n 1.230KG\r\nS00\r\x03", "1230", 1230, SCAL_WU_KILOGRAM},
      {"grams, no point", "\n  500GM\r\nS00\r\x03", "500000", 500000, SCAL_WU_GRAM},
      {"thousandths", "\n0.005kg\r\nS00\r\x03", "0005", 5, SCAL_WU_KILOGRAM},
      {"zero", "\n0.000kg\r\nS00\r\x03", "0000", 0, SCAL_WU_KILOGRAM},
      {"sign dropped", "\n-1.23oz\r\nS01\r\x03", "1230", 1230, SCAL_WU_OUNCE},
      {"four decimals", "\n1.2345KG\r\nS00\r\x03", "", 0, -1},
      {"blank after unit", "\n 1.00kg \r\nS00\r\x03", "", 0, -1},
      {"no unit", "\n 1.00\r\nS00\r\x03", "", 0, -1},
      {"stray before", "x\n1.00kg\r\nS00\r\x03", "", 0, -1},
      {"no digits, three decimals", "\n .   kg\r\nS00\r\x03", "", 0, -1},
      {"does not fit", "\n99999999999kg\r\nS00\r\x03", "", 0, -1},
      {"empty", "", "", 0, -1},
  };
  for (const auto& c : cases) {
    so->mlng_WeightData = 777;
    so->mlng_WeightUnit = 99;
    EXPECT_EQ(so->ParseWeightReply(c.reply), c.text) << c.name;
    EXPECT_EQ(so->mlng_WeightData, c.weight) << c.name;
    EXPECT_EQ(so->mlng_WeightUnit, c.unit == -1 ? 99 : c.unit) << c.name;
  }
}

// Scales that pad with zeros instead of blanks: the value decides whether
// the number fits, however many zeros lead it.
TEST_F(Parsing, ZeroPaddedWeightAndTareLines) {
  const WeightCase cases[] = {
      {"zero-padded", "\n0000000001.500kg\r\nS00\r\x03", "1500", 1500, SCAL_WU_KILOGRAM},
      {"zero-padded, no point", "\n00000000250GM\r\nS00\r\x03", "250000", 250000, SCAL_WU_GRAM},
      {"only zeros", "\n00000000000.000kg\r\nS00\r\x03", "0000", 0, SCAL_WU_KILOGRAM},
      {"largest", "\n2147483.647kg\r\nS00\r\x03", "2147483647", 2147483647, SCAL_WU_KILOGRAM},
      {"largest, zero-padded", "\n0002147483.647kg\r\nS00\r\x03", "2147483647", 2147483647,
       SCAL_WU_KILOGRAM},
      {"just above the largest", "\n2147483.648kg\r\nS00\r\x03", "", 0, -1},
      {"zero-padded, just above", "\n0002147483.648kg\r\nS00\r\x03", "", 0, -1},
  };
  for (const auto& c : cases) {
    so->mlng_WeightUnit = 99;
    so->mlng_TareWeight = so->mlng_WeightData = 777;
    EXPECT_EQ(so->ParseWeightReply(c.reply), c.text) << c.name;
    EXPECT_EQ(so->mlng_WeightData, c.weight) << c.name;
    EXPECT_EQ(so->mlng_WeightUnit, c.unit == -1 ? 99 : c.unit) << c.name;
    EXPECT_EQ(so->ParseTareReply(c.reply), c.text) << c.name;
    EXPECT_EQ(so->mlng_TareWeight, c.weight) << c.name;
  }
}

TEST_F(Parsing, WeightReplyKeepsUnitTextAndStatusEvenWhenUndecodable) {
  so->ParseWeightReply("\n  2.50lb\r\nS00\r\x03");
  EXPECT_EQ(so->mstr_WeightUnitText, "lb");
  so->ParseWeightReply("\n1.2345KG\r\nS10\r\x03");
  EXPECT_TRUE(so->mbln_Motion);
}

TEST_F(Parsing, ParseTareReplyWritesTheTare) {
  so->mlng_WeightData = 42;
  EXPECT_EQ(so->ParseTareReply("\n 0.250kg\r\nS00\r\x03"), "0250");
  EXPECT_EQ(so->mlng_TareWeight, 250);
  EXPECT_EQ(so->mlng_WeightData, 42);
}

struct EvalCase {
  const char* name;
  std::string status;
  std::string weightLine;
  bool zeroValid;
  bool usable;
  std::int32_t rc, rce;
  bool fatal;
  std::int32_t weight;
};

TEST_F(Parsing, EvaluateWeightReplyDecisionTable) {
  const EvalCase cases[] = {
      {"over and motion", "S12", " 1.000kg", false, false, OPOS_E_EXTENDED, OPOS_ESCAL_OVERWEIGHT,
       true, 0},
      {"motion", "S10", " 1.000kg", false, false, OPOS_E_FAILURE, QL_ESCAL_NOTSTABLE, false, 0},
      {"under before initial zero", "S018", " 1.000kg", false, false, OPOS_E_FAILURE,
       QL_ESCAL_BELOWZERO, true, 0},
      {"calibration", "S08", " 1.000kg", false, false, OPOS_E_FAILURE, QL_ESCAL_CALIBRATIONERROR,
       true, 0},
      {"initial zero", "S008", " 1.000kg", false, false, OPOS_E_FAILURE, QL_ESCAL_INITIALZEROERROR,
       true, 0},
      {"zero weight", "S00", " 0.000kg", false, false, OPOS_E_FAILURE, QL_ESCAL_WEIGHTISZERO, false,
       0},
      {"zero accepted", "S00", " 0.000kg", true, true, OPOS_SUCCESS, 0, false, 0},
      {"undecodable line", "S00", "1.2345kg", false, false, OPOS_E_FAILURE, QL_ESCAL_WEIGHTISZERO,
       false, 0},
      {"usable", "S20", " 1.000kg", false, true, OPOS_SUCCESS, 0, false, 1000},
      {"zero-padded", "S00", "0000000001.000kg", false, true, OPOS_SUCCESS, 0, false, 1000},
  };
  for (const auto& c : cases) {
    so->mbln_InitialZeroError = false;
    so->mbln_ZeroValid = c.zeroValid;
    so->mbln_ReadFatal = !c.fatal;
    EXPECT_EQ(so->EvaluateWeightReply("\n" + c.weightLine + "\r\n" + c.status + "\r\x03"), c.usable)
        << c.name;
    EXPECT_EQ(so->mlng_ResultCode, c.rc) << c.name;
    EXPECT_EQ(so->mlng_ResultCodeExtended, c.rce) << c.name;
    EXPECT_EQ(so->mbln_ReadFatal, c.fatal) << c.name;
    EXPECT_EQ(so->mlng_WeightData, c.weight) << c.name;
  }
}

TEST_F(Parsing, ValidatePriceText) {
  const std::pair<const char*, const char*> cases[] = {
      {"12.3456", "12.3456"}, {"12", "12"}, {".5", ".5"},      {"12.", "12."}, {"12.34567", "0.00"},
      {"1,5", "0.00"},        {"", "0.00"}, {"1.2.3", "0.00"}, {"-1", "0.00"}, {" 1", "0.00"}};
  for (auto [text, valid] : cases) EXPECT_EQ(clsQLSCL::ValidatePriceText(text), valid) << text;
}

TEST_F(Parsing, PriceTextToCurrency) {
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
TEST_F(Parsing, PriceTextsAtTheCurrencyLimit) {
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
  for (const auto& c : cases) {
    EXPECT_EQ(clsQLSCL::ValidatePriceText(c.text), c.validated) << c.text;
    EXPECT_EQ(PriceTextToCurrency(c.text), c.value) << c.text;
  }
}

TEST_F(Parsing, PriceReplies) {
  EXPECT_EQ(so->ParseSalesPriceReply("\n12.3456\r\x03"), "12.3456");
  EXPECT_EQ(so->mcur_SalesPrice, 123456);
  // A malformed price is a successful read of 0.00.
  EXPECT_EQ(so->ParseSalesPriceReply("\n1,5\r\x03"), "0.00");
  EXPECT_EQ(so->mcur_SalesPrice, 0);
  so->mcur_SalesPrice = 9;
  EXPECT_EQ(so->ParseSalesPriceReply("\n\r\x03"), "");
  EXPECT_EQ(so->mcur_SalesPrice, 0);

  EXPECT_EQ(so->ParseUnitPriceReply("\n2.5\r\x03"), "2.5");
  EXPECT_EQ(so->mcur_UnitPrice, 25000);
  EXPECT_EQ(so->ParseUnitPriceReply("x2.5\r\x03"), "");
  EXPECT_EQ(so->mcur_UnitPrice, 0);
}

TEST_F(Parsing, TransactionReplyLatchesWeightAndPrices) {
  EXPECT_TRUE(so->EvaluateTransactionReply("\n 1.500kg\r\nS00\r\n2.99\r\n4.485\r\x03"));
  EXPECT_EQ(so->mlng_LatchedWeight, 1500);
  EXPECT_EQ(so->mcur_LatchedUnitPrice, 29900);
  EXPECT_EQ(so->mcur_LatchedSalesPrice, 44850);
  EXPECT_EQ(so->mlng_ResultCode, OPOS_SUCCESS);
}

TEST_F(Parsing, TransactionReplyWithoutSalesLineClearsTheLatch) {
  so->mlng_LatchedWeight = 5;
  EXPECT_FALSE(so->EvaluateTransactionReply("\n 1.500kg\r\nS00\r\n2.99\r\x03"));
  EXPECT_EQ(so->mlng_LatchedWeight, 0);
  EXPECT_EQ(so->mlng_ResultCode, OPOS_E_FAILURE);
  EXPECT_EQ(so->mlng_ResultCodeExtended, QL_ESCAL_OTHERERROR);
  EXPECT_FALSE(so->mbln_ReadFatal);
}

TEST_F(Parsing, TransactionInMotionKeepsTheLatch) {
  so->mlng_LatchedWeight = 5;
  so->mcur_LatchedSalesPrice = 7;
  EXPECT_FALSE(so->EvaluateTransactionReply("\n 1.500kg\r\nS10\r\n2.99\r\n4.49\r\x03"));
  EXPECT_EQ(so->mlng_ResultCodeExtended, QL_ESCAL_NOTSTABLE);
  EXPECT_EQ(so->mlng_LatchedWeight, 5);
  EXPECT_EQ(so->mcur_LatchedSalesPrice, 7);
}

TEST(ArgumentFormats, UnitPriceWithoutTrailingZeros) {
  const std::pair<Currency, const char*> cases[] = {
      {0, "0.00"},   {12300, "1.23"},           {10000, "1"},    {15000, "1.5"},
      {1, "0.0001"}, {123456789, "12345.6789"}, {-15000, "-1.5"}};
  for (auto [price, text] : cases) EXPECT_EQ(FormatUnitPriceArgument(price), text) << price;
}

TEST(ArgumentFormats, TareWithThreeDecimals) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {1500, "01.500"}, {0, "00.000"}, {5, "00.005"}, {12345, "12.345"}, {123456, "123.456"}};
  for (auto [tare, text] : cases) EXPECT_EQ(FormatTareArgument(tare), text) << tare;
}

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

// Setting commands and queries over the scripted line.
class Commands : public ServiceFixture {
 protected:
  Commands() {
    Make();
    so->QL_OpenSerialPort(1);
  }
};

TEST_F(Commands, SettingCommandsNeedTheExactAcknowledgement) {
  Replies({{"P1.23", kLF + kACK + kEnd},
           {"T01.500", kLF + kACK + kEnd + kLF},
           {"Dhello", "\nS00\r\x03"}});
  EXPECT_TRUE(so->SendUnitPrice(FormatUnitPriceArgument(12300)));
  EXPECT_FALSE(so->SendTareWeight(FormatTareArgument(1500)));
  EXPECT_FALSE(so->SendDisplayText("hello"));
  EXPECT_FALSE(so->SendUnitPrice("9"));  // no answer
  EXPECT_EQ(port.Written(), (std::vector<std::string>{"P1.23\r", "T01.500\r", "Dhello\r", "P9\r"}));
}

TEST_F(Commands, AttributesMaximumWeightAndUnitFromAnOposScale) {
  Replies({{"A", "\nTTFTT\r\x03"}, {"m", "\n30\r\x03"}, {"u", "\n2\r\x03"}});
  EXPECT_TRUE(so->ReadScaleAttributes());
  EXPECT_TRUE(so->mbln_CapDisplay && so->mbln_CapDisplayText && so->mbln_CapTareWeight &&
              so->mbln_CapZeroScale);
  EXPECT_FALSE(so->mbln_CapPriceCalculating);
  EXPECT_EQ(so->mlng_MaximumWeight, 30000);
  EXPECT_EQ(so->mlng_WeightUnit, SCAL_WU_KILOGRAM);
}

TEST_F(Commands, MalformedAttributeRepliesKeepTheProfileValues) {
  so->mlng_MaximumWeight = 15000;
  so->mlng_WeightUnit = SCAL_WU_POUND;
  Replies({{"A", "\nTTFTT \r\x03"}, {"m", "\n3x\r\x03"}, {"u", "\nKG\r\x03"}});
  EXPECT_TRUE(so->ReadScaleAttributes());
  EXPECT_FALSE(so->mbln_CapDisplay);
  EXPECT_EQ(so->mlng_MaximumWeight, 15000);
  EXPECT_EQ(so->mlng_WeightUnit, 0);  // a letter is not a unit code
}

TEST_F(Commands, MaximumWeightByValue) {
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
    so->mlng_MaximumWeight = 15000;
    Replies({{"A", "\nTTFTT\r\x03"}, {"m", c.reply}, {"u", "\n2\r\x03"}});
    EXPECT_TRUE(so->ReadScaleAttributes()) << c.name;
    EXPECT_EQ(so->mlng_MaximumWeight, c.maximum) << c.name;
  }
}

TEST_F(Commands, AttributeQueriesAreAllSentWhenOneFails) {
  Replies({{"m", "\n30\r\x03"}, {"u", "\n1\r\x03"}});
  EXPECT_FALSE(so->ReadScaleAttributes());
  EXPECT_EQ(port.Written(), (std::vector<std::string>{"A\r", "m\r", "u\r"}));
  EXPECT_EQ(so->mlng_WeightUnit, SCAL_WU_GRAM);
}

TEST_F(Commands, ZeroScaleCommandClearsCentreOfZeroWithoutStatus) {
  so->mbln_CenterOfZero = true;
  Replies({{"Z", "\nOK\r\x03"}});
  so->ZeroScaleCommand();
  EXPECT_FALSE(so->mbln_CenterOfZero);
  Replies({{"Z", "\nS20\r\x03"}});
  so->ZeroScaleCommand();
  EXPECT_TRUE(so->mbln_CenterOfZero);
}

TEST_F(Commands, PriceAndTareQueriesReportEmptyRepliesAsFailure) {
  so->mcur_SalesPrice = so->mcur_UnitPrice = 5;
  so->mlng_TareWeight = 5;
  Replies({});
  EXPECT_FALSE(so->ReadSalesPrice());
  EXPECT_FALSE(so->ReadUnitPrice());
  EXPECT_FALSE(so->ReadTareWeight());
  EXPECT_EQ(so->mcur_SalesPrice + so->mcur_UnitPrice + so->mlng_TareWeight, 0);
  Replies({{"s", "\n4.49\r\x03"}, {"p", "\n2.99\r\x03"}, {"t", "\n 0.100kg\r\nS00\r\x03"}});
  EXPECT_TRUE(so->ReadSalesPrice());
  EXPECT_TRUE(so->ReadUnitPrice());
  EXPECT_TRUE(so->ReadTareWeight());
  EXPECT_EQ(so->mcur_SalesPrice, 44900);
  EXPECT_EQ(so->mcur_UnitPrice, 29900);
  EXPECT_EQ(so->mlng_TareWeight, 100);
}

}  // namespace
}  // namespace ql::testing
