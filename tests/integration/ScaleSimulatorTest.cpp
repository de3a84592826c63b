// The simulator's engine on its own: what the scale answers, how faults spoil
// the answer, and how the control lines change the scale.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/ScaleSimulator.h"

namespace ql::sim {
namespace {

using ::testing::ElementsAre;

// Sends one command ended by a carriage return and joins the bytes of every emission, ignoring
// their delays, so the result is the whole reply as it would arrive.
std::string Reply(ScaleSimulator& sim, const std::string& command) {
  std::string all;
  for (const Emission& e : sim.Receive(command + "\r")) all += e.bytes;
  return all;
}

// Each control line must answer exactly ok, and the line is printed on failure. An ASSERT here
// only leaves Apply, so the remaining setup lines are skipped while the test goes on.
void Apply(ScaleSimulator& sim, const std::vector<std::string>& lines) {
  for (const std::string& l : lines) ASSERT_EQ(sim.Control(l), "ok") << l;
}

// One row of the answer table: control lines applied to a fresh simulator, the command without its
// carriage return, and the exact bytes expected back.
struct AnswerCase {
  const char* name;
  std::vector<std::string> setup;
  std::string command;
  std::string reply;
};

class AnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTest, RepliesWithTheFrame) {
  const AnswerCase& c = GetParam();
  // A new simulator for each row, so no setting carries over between rows.
  ScaleSimulator sim;
  Apply(sim, c.setup);
  EXPECT_EQ(Reply(sim, c.command), c.reply);
}

// Every reply is framed as line feed, body, carriage return and byte 3. kUnknown carries ? for a
// command the scale refuses, and kAck carries byte 6 for a setting it accepts.
const std::string kUnknown = "\n?\r\x03";
const std::string kAck = "\n\x06\r\x03";

// The number field is six characters wide, right-aligned, with two decimals for lb, three for kg,
// one for oz and none for grams. The status line holds S and then a digit plus flag bits: 1 for
// motion and 2 for centre in the first digit, 1 for under, 2 for over and 8 for calibration in the
// second. So over with calibration gives '0' + 10, ':'. The t reply carries the current status,
// and 1.5 tare on an empty pan is net below zero, hence S01.
INSTANTIATE_TEST_SUITE_P(
    Commands, AnswerTest,
    ::testing::Values(
        AnswerCase{"EmptyPanAtCentreOfZero", {}, "W", "\n 0.000KG\r\nS20\r\x03"},
        AnswerCase{"PoundsLowerCase",
                   {"unit lb", "case lower", "weight 2.5"},
                   "W",
                   "\n  2.50lb\r\nS00\r\x03"},
        AnswerCase{"GramsWithoutDecimals",
                   {"unit g", "capacity 6000", "weight 1250.4"},
                   "W",
                   "\n  1250GM\r\nS00\r\x03"},
        AnswerCase{"OuncesRoundHalfUp", {"unit oz", "weight 3.25"}, "W", "\n   3.3OZ\r\nS00\r\x03"},
        AnswerCase{"FewerDecimals", {"decimals 1", "weight 1.25"}, "W", "\n   1.3KG\r\nS00\r\x03"},
        AnswerCase{"NegativeIsUnderCapacity", {"weight -0.4"}, "W", "\n-0.400KG\r\nS01\r\x03"},
        AnswerCase{"AboveCapacityIsOver",
                   {"capacity 30", "weight 30.001"},
                   "W",
                   "\n30.001KG\r\nS02\r\x03"},
        AnswerCase{"StatusFlagsInTheirBits",
                   {"weight 1", "motion on", "calibration on", "over on"},
                   "S",
                   "\nS1:\r\x03"},
        AnswerCase{
            "InitialZeroErrorAddsThirdCharacter", {"weight 1", "initzero on"}, "S", "\nS008\r\x03"},
        AnswerCase{"TwoCharactersHideInitialZero",
                   {"weight 1", "initzero on", "statuschars 2"},
                   "S",
                   "\nS00\r\x03"},
        AnswerCase{"ThirdCharacterOnDemand", {"weight 1", "statuschars 3"}, "S", "\nS000\r\x03"},
        AnswerCase{"OposEnquiry", {}, "\x05", "\nOPOS 1.0\r\x03"},
        AnswerCase{"EcrEnquiryUnknown", {"protocol ecr"}, "\x05", kUnknown},
        AnswerCase{"Attributes", {"attributes TTFTT"}, "A", "\nTTFTT\r\x03"},
        AnswerCase{"AttributesNotInEcr", {"protocol ecr"}, "A", kUnknown},
        AnswerCase{"MaximumWeight", {"capacity 15"}, "m", "\n15\r\x03"},
        AnswerCase{"UnitDigit", {"unit lb"}, "u", "\n4\r\x03"},
        AnswerCase{"DisplayChars", {"displaychars 12"}, "C", "\n12\r\x03"},
        AnswerCase{"SetUnitPrice", {}, "P1.23", kAck},
        AnswerCase{"SetUnitPriceFiveDecimals", {}, "P1.23456", kUnknown},
        AnswerCase{"SetUnitPriceNotANumber", {}, "P1,5", kUnknown},
        AnswerCase{"UnitPrice", {"unitprice 12.3456"}, "p", "\n12.3456\r\x03"},
        AnswerCase{
            "SalesPriceRoundsToCents", {"unitprice 1.23", "weight 2.5"}, "s", "\n3.08\r\x03"},
        AnswerCase{"SalesPriceOfEmptyPan", {"unitprice 1.23"}, "s", "\n0.00\r\x03"},
        AnswerCase{"Tare", {"tare 1.5"}, "t", "\n 1.500KG\r\nS01\r\x03"},
        AnswerCase{"SetTare", {}, "T01.500", kAck},
        AnswerCase{"SetTareAboveCapacity", {"capacity 1"}, "T01.500", kUnknown},
        AnswerCase{"DisplayText", {}, "Dhello", kAck},
        AnswerCase{"Transaction",
                   {"unitprice 2", "weight 1.25"},
                   "X",
                   "\n 1.250KG\r\nS00\r\n2.00\r\n2.50\r\x03"},
        AnswerCase{"UnrecognisedCommand", {}, "q", kUnknown},
        AnswerCase{"ArgumentToPlainCommand", {}, "Wx", kUnknown}),
    [](const auto& p) { return std::string(p.param.name); });

// Z answers with the status frame alone. In motion it leaves the load in place, so net stays at
// 200 thousandths for 0.2; still, it zeroes the scale and the pan reads centre of zero.
TEST(ScaleSimulatorTest, ZeroTakesTheLoadOffUnlessInMotion) {
  ScaleSimulator sim;
  Apply(sim, {"weight 0.2", "motion on"});
  EXPECT_EQ(Reply(sim, "Z"), "\nS10\r\x03");
  EXPECT_EQ(sim.State().net(), 200);

  Apply(sim, {"motion off"});
  EXPECT_EQ(Reply(sim, "Z"), "\nS20\r\x03");
  EXPECT_EQ(sim.State().net(), 0);
}

// T00.500 sets a tare of 0.5, so a load of 2 reads net 1.500.
TEST(ScaleSimulatorTest, TareIsTakenOffTheWeight) {
  ScaleSimulator sim;
  Apply(sim, {"weight 2"});
  EXPECT_EQ(Reply(sim, "T00.500"), kAck);
  EXPECT_EQ(Reply(sim, "W"), "\n 1.500KG\r\nS00\r\x03");
}

// With eight display characters, hello world keeps hello wo, and the report escapes the space.
TEST(ScaleSimulatorTest, DisplayKeepsWhatFitsAndReportsItEscaped) {
  ScaleSimulator sim;
  Apply(sim, {"displaychars 8"});
  EXPECT_EQ(Reply(sim, "Dhello world"), kAck);
  EXPECT_EQ(sim.Control("display"), "ok hello\\x20wo");
}

// Nothing happens until a carriage return ends a command, so the first call emits nothing. The
// leading line feed and the empty command between the last two carriage returns give no emission
// and no log entry. received returns the log and empties it, so the second call answers a bare ok.
TEST(ScaleSimulatorTest, CommandsAreAssembledAcrossReadsAndLogged) {
  ScaleSimulator sim;
  EXPECT_TRUE(sim.Receive("\nW").empty());
  std::vector<Emission> out = sim.Receive("\rS\r\r");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].bytes, "\n 0.000KG\r\nS20\r\x03");
  EXPECT_EQ(out[1].bytes, "\nS20\r\x03");
  EXPECT_EQ(sim.Control("received"), "ok W S");
  EXPECT_EQ(sim.Control("received"), "ok");
}

// A hundred thousand bytes without a carriage return still make one logged command of fewer than
// 2000 bytes.
TEST(ScaleSimulatorTest, EndlessLineStaysBounded) {
  ScaleSimulator sim;
  sim.Receive(std::string(100000, 'D'));
  sim.Receive("\r");
  std::vector<std::string> got = sim.TakeReceived();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_LT(got[0].size(), 2000u);
}

// A fault text given after once, and the emissions it should turn the S reply into, each with its
// delay in milliseconds.
struct FaultCase {
  const char* name;
  std::string fault;
  std::vector<Emission> out;
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, SpoilsTheReplyOnce) {
  const FaultCase& c = GetParam();
  ScaleSimulator sim;
  ASSERT_EQ(sim.Control("once " + c.fault), "ok");
  EXPECT_EQ(sim.Receive("S\r"), c.out);
  // The second S gets the plain reply with no delay, so the fault was used up by the first.
  EXPECT_EQ(sim.Receive("S\r"), (std::vector<Emission>{{0, "\nS20\r\x03"}})) << "only once";
}

// silent drops the reply and late delays all of it. split sends the first three bytes and the rest
// after the given time, and dribble sends one byte per interval. garble swaps the last two bytes.
// stray puts a byte in front, * unless one is given. trailing adds a line feed after the end, and
// unknown answers ? instead.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(
        FaultCase{"Silent", "silent", {}}, FaultCase{"Late", "late 1200", {{1200, "\nS20\r\x03"}}},
        FaultCase{"Split", "split 50", {{0, "\nS2"}, {50, "0\r\x03"}}},
        FaultCase{"Dribble",
                  "dribble 10",
                  {{0, "\n"}, {10, "S"}, {20, "2"}, {30, "0"}, {40, "\r"}, {50, "\x03"}}},
        FaultCase{"Garble", "garble", {{0, "\nS20\x03\r"}}},
        FaultCase{"Stray", "stray", {{0, "*\nS20\r\x03"}}},
        FaultCase{"StrayGiven", "stray \\x00", {{0, std::string("\0\nS20\r\x03", 7)}}},
        FaultCase{"Trailing", "trailing", {{0, "\nS20\r\x03\n"}}},
        FaultCase{"Unknown", "unknown", {{0, "\n?\r\x03"}}}),
    [](const auto& p) { return std::string(p.param.name); });

// fault keeps the fault on every reply until fault none, unlike once.
TEST(ScaleSimulatorTest, LastingFaultStaysUntilCleared) {
  ScaleSimulator sim;
  ASSERT_EQ(sim.Control("fault silent"), "ok");
  EXPECT_TRUE(sim.Receive("S\r").empty());
  EXPECT_TRUE(sim.Receive("S\r").empty());
  ASSERT_EQ(sim.Control("fault none"), "ok");
  EXPECT_EQ(sim.Receive("S\r").size(), 1u);
}

// Replies keep their order. The second S is held back to the 300 ms of the late first reply, so
// both emissions carry 300.
TEST(ScaleSimulatorTest, LaterCommandWaitsForEarlierLateReply) {
  ScaleSimulator sim;
  ASSERT_EQ(sim.Control("once late 300"), "ok");
  std::vector<Emission> out = sim.Receive("S\rS\r");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].delayMs, 300u);
  EXPECT_EQ(out[1].delayMs, 300u);
}

// Each of these lines, such as a fourth decimal on weight, a zero capacity or a negative unit
// price, answers with text starting with error. Afterwards the scale still gives the default
// reply, so none of them changed any setting.
TEST(ScaleSimulatorTest, BadControlLinesAreRefusedAndChangeNothing) {
  ScaleSimulator sim;
  const char* bad[] = {"",
                       "weight",
                       "weight 1.2345",
                       "weight x",
                       "unit stone",
                       "motion maybe",
                       "capacity 0",
                       "statuschars 4",
                       "protocol x",
                       "attributes TTTT",
                       "fault late",
                       "fault late x",
                       "fault slow",
                       "fault garble 3",
                       "send \\q",
                       "enquiry",
                       "unitprice -1",
                       "decimals 4",
                       "frobnicate"};
  for (const char* line : bad) {
    EXPECT_EQ(sim.Control(line).rfind("error", 0), 0u) << '"' << line << '"';
  }
  EXPECT_EQ(Reply(sim, "W"), "\n 0.000KG\r\nS20\r\x03");
}

// All 256 byte values survive Escape followed by Unescape, with ok set. Escape writes a space and
// control bytes as \x and two lower-case hex digits, even a carriage return, while Unescape also
// accepts \r, \n, \t and \\.
TEST(ScaleSimulatorTest, EscapesRoundTrip) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  bool ok = false;
  EXPECT_EQ(Unescape(Escape(all), &ok), all);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Escape("a b\r"), "a\\x20b\\x0d");
  EXPECT_EQ(Unescape("\\r\\n\\t\\\\\\x03"), "\r\n\t\\\x03");
}

// state lists weight and tare with three decimals, then the unit, status, protocol, prices and
// display text; 2.5 lb at 1.23 gives a sales price of 3.08.
TEST(ScaleSimulatorTest, StateReportsTheScale) {
  ScaleSimulator sim;
  Apply(sim, {"weight 2.5", "unit lb", "unitprice 1.23", "protocol ecr"});
  EXPECT_EQ(sim.Control("state"),
            "ok weight=2.500 tare=0.000 unit=lb status=S00 protocol=ecr unitprice=1.23 "
            "salesprice=3.08 display=");
}

// A slow link: eight replies each 1.03 to 1.15 s late, then on time again.
TEST(ScaleSimulatorTest, OnceSlowDelaysTheNextEightReplies) {
  ScaleSimulator sim;
  ASSERT_EQ(sim.Control("once slow 1030"), "ok");
  for (int i = 0; i < 9; ++i) {
    const std::vector<Emission> out = sim.Receive("S\r");
    ASSERT_EQ(out.size(), 1u);
    if (i < 8) {
      EXPECT_GE(out[0].delayMs, 1030u) << i;
      EXPECT_LE(out[0].delayMs, 1150u) << i;
    } else {
      EXPECT_EQ(out[0].delayMs, 0u);
    }
  }
  // fault slow keeps the delay on every reply until fault none.
  ASSERT_EQ(sim.Control("fault slow 1100"), "ok");
  EXPECT_GE(sim.Receive("S\r")[0].delayMs, 1100u);
  ASSERT_EQ(sim.Control("fault none"), "ok");
  EXPECT_EQ(sim.Receive("S\r")[0].delayMs, 0u);
}

}  // namespace
}  // namespace ql::sim
