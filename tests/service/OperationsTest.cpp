// Zero, display text, prices, weight unit, tare, the vendor's direct I/O
// commands with the transaction latch, and the health check with its panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "tests/service/ServiceFixture.h"

namespace ql::testing {
namespace {

// The four states a test can put a service object in. Each state includes the ones before it, so
// In can build any of them with one call.
enum class Dev { Closed, Opened, Claimed, Enabled };

using V = std::vector<std::string>;

// Fixture for the operation tests. Its "demo" profile caps display text at five characters, so in
// DisplayText "12345" passes and "123456" fails. Panel derives from it and uses the same profile.
class Operations : public ServiceFixture {
 public:
  using ServiceFixture::scale;

 protected:
  // Registered in the constructor, before any Make or Ready, so every object these tests open
  // reads this limit.
  Operations() { AddProfile("demo", {{"Initial_MaxDisplayTextChars", "5"}}); }
  // Closed objects come from Make alone. For the other states, Ready's first argument asks for a
  // claim (every state but Opened) and its second asks for enabling (Enabled only).
  clsQLSCL& In(Dev d) {
    if (d == Dev::Closed) return Make();
    return Ready(d != Dev::Opened, d == Dev::Enabled);
  }
  // Commands written since the mark, without their <CR>.
  std::vector<std::string> SentSince(std::size_t mark) const {
    // Each written entry carries one trailing <CR>, so cutting the last character turns "Z\r" into
    // "Z". The mark is an entry count taken before the call, so the result holds only what that
    // call sent.
    std::vector<std::string> out;
    for (std::size_t i = mark; i < port.Written().size(); ++i) {
      std::string w = port.Written()[i];
      out.push_back(w.substr(0, w.size() - 1));
    }
    return out;
  }
};

// In each state short of Enabled, every one of the eleven operations must fail with the code of
// the first missing step and send nothing to the scale.
TEST_F(Operations, EveryOperationTestsOpenClaimedEnabledInThatOrder) {
  // The checks run in a fixed order: open, then claimed, then enabled. An opened object therefore
  // reports not-claimed, never disabled.
  const std::pair<Dev, std::int32_t> states[] = {{Dev::Closed, OPOS_E_CLOSED},
                                                 {Dev::Opened, OPOS_E_NOTCLAIMED},
                                                 {Dev::Claimed, OPOS_E_DISABLED}};
  // Each operation returns int64 so getters and void setters can be checked the same way. A setter
  // yields 0 through the comma operator, and any value must be 0 or the failure code.
  const std::function<std::int64_t(clsQLSCL&)> operations[] = {
      [](clsQLSCL& s) { return s.ZeroScale(); },
      [](clsQLSCL& s) { return s.DisplayText("hi"); },
      [](clsQLSCL& s) { return s.get_SalesPrice(); },
      [](clsQLSCL& s) { return s.GetSalesPrice(); },
      [](clsQLSCL& s) { return s.get_UnitPrice(); },
      [](clsQLSCL& s) { return s.GetUnitPrice(); },
      [](clsQLSCL& s) { return s.put_UnitPrice(10000), 0; },
      [](clsQLSCL& s) { return s.SetUnitPrice(10000), 0; },
      [](clsQLSCL& s) { return s.GetPropertyNumber(pidx::TareWeight); },
      [](clsQLSCL& s) { return s.SetPropertyNumber(pidx::TareWeight, 100), 0; },
      [](clsQLSCL& s) {
        std::int32_t w = 0;
        // The weight is added to the result, so a failed read must also leave the weight at 0.
        // Otherwise the sum is neither 0 nor rc.
        return s.ReadWeight(w, 0) + w;
      },
  };
  for (const auto& [d, rc] : states) {
    SCOPED_TRACE(rc);
    clsQLSCL& s = In(d);
    // The mark is taken once per state, so the check after the loop covers all eleven operations
    // together.
    const std::size_t mark = port.Written().size();
    int i = 0;
    for (const auto& op : operations) {
      SCOPED_TRACE(i++);
      MarkResults(s);
      // The illegal claim leaves a different result code behind. A matching ResultCode therefore
      // proves the operation set the code itself.
      s.ClaimDevice(-2);  // OPOS_E_ILLEGAL in every state
      const std::int64_t value = op(s);
      EXPECT_EQ(ResultCode(s), rc);
      // Opened, claimed and disabled objects pair each of these failures with the latch-disabled
      // extended code. A closed object reports 0.
      EXPECT_EQ(Extended(s), d == Dev::Closed ? 0 : QL_MFG_TRANSACTIONLATCHDISABLED);
      EXPECT_TRUE(value == 0 || value == rc) << value;
    }
    EXPECT_EQ(SentSince(mark), V{});
    // A closed object was never opened, so it is not closed here.
    if (d != Dev::Closed) s.CloseService();
  }
}

TEST_F(Operations, ZeroScale) {
  // One row per zero scenario: the zero capability, a change to the simulator, the expected
  // result, the commands sent, and the least virtual time the call must take.
  struct Case {
    const char* name;
    bool cap;
    std::function<void(Operations&)> scene;
    std::int32_t rc;
    V sent;
    std::uint64_t minMs;
  };
  const Case cases[] = {
      {"zeroes to the centre", true, [](Operations&) {}, OPOS_SUCCESS, {"Z"}, 0},
      {"stays off centre",
       true,
       [](Operations& t) { t.scale.Control("zeroable off"); },
       OPOS_E_FAILURE,
       {"Z"},
       0},
      {"no answer",
       true,
       [](Operations& t) { t.scale.Control("fault silent"); },
       OPOS_E_FAILURE,
       {"Z"},
       1000},
      {"cannot zero", false, [](Operations&) {}, OPOS_E_ILLEGAL, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh simulator for each case, so "zeroable off" or "fault silent" from the row before
    // cannot carry over.
    scale = sim::ScaleSimulator();
    // Starting at 0.4 kg puts the scale off zero, so a successful zero is a real change.
    scale.Control("weight 0.4");
    // The fifth attribute flag carries the zero capability. With it off, the call fails as illegal
    // before anything is sent.
    scale.Control(c.cap ? "attributes TTTTT" : "attributes TTTTF");
    Ready();
    // The scene runs after Ready, so its fault hits only the zero command and not the opening
    // handshake.
    c.scene(*this);
    const std::size_t mark = port.Written().size();
    const std::uint64_t start = pump.NowMs();
    EXPECT_EQ(so->ZeroScale(), c.rc);
    EXPECT_EQ(ResultCode(*so), c.rc);
    EXPECT_EQ(SentSince(mark), c.sent);
    // A silent scale must make ZeroScale wait at least 1000 virtual milliseconds before it reports
    // failure.
    EXPECT_GE(pump.NowMs() - start, c.minMs);
    so->CloseService();
  }
}

TEST_F(Operations, DisplayText) {
  struct Case {
    const char* text;
    bool cap;
    std::int32_t rc;
    V sent;
  };
  const Case cases[] = {
      {"12345", true, OPOS_SUCCESS, {"D12345"}},  // exactly the maximum
      {"", true, OPOS_SUCCESS, {"D"}},
      {"123456", true, OPOS_E_ILLEGAL, {}},
      {"ab", false, OPOS_E_ILLEGAL, {}},
      // The rest of the text would reach the scale as a command of its own.
      {"1\rZ", true, OPOS_E_ILLEGAL, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The second attribute flag carries display support. It is off only for the "ab" row.
    scale.Control(c.cap ? "attributes TTTTT" : "attributes TFTTT");
    Ready();
    const std::size_t mark = port.Written().size();
    EXPECT_EQ(so->DisplayText(c.text), c.rc);
    EXPECT_EQ(SentSince(mark), c.sent);
    so->CloseService();
  }
  scale.Control("attributes TTTTT");
  Ready();
  // Replies answers each listed command with the given raw frame instead of the simulator's
  // answer. "?" is refused, and a bare status line "S00" is not the acknowledgement, so both calls
  // fail.
  Replies({{"Dx", "\n?\r\x03"}, {"Dy", "\nS00\r\x03"}});
  EXPECT_EQ(so->DisplayText("x"), OPOS_E_FAILURE);
  EXPECT_EQ(so->DisplayText("y"), OPOS_E_FAILURE) << "only the acknowledgement counts";
}

TEST_F(Operations, PricesAndTare) {
  Ready();
  std::size_t mark = port.Written().size();
  struct PriceCase {
    Currency price;
    const char* sent;
  };
  // Currency carries four implied decimals. So 15000 goes out as "P1.5", 120000 as "P12" and 12345
  // as "P1.2345". Trailing zeros are dropped, except that zero is sent as "P0.00".
  for (const PriceCase& c : {PriceCase{0, "P0.00"}, PriceCase{15000, "P1.5"},
                             PriceCase{120000, "P12"}, PriceCase{12345, "P1.2345"}}) {
    so->put_UnitPrice(c.price);
    EXPECT_EQ(ResultCode(*so), OPOS_SUCCESS);
    EXPECT_EQ(SentSince(mark), V{c.sent});
    // The mark moves on every pass, so each price must send exactly one command.
    mark = port.Written().size();
  }
  scale.Control("weight 2");
  EXPECT_EQ(so->get_UnitPrice(), 12345);
  // With 2 kg on the scale and a unit price of 1.2345, the product 2.469 is expected as 24700,
  // that is 2.47.
  EXPECT_EQ(so->GetSalesPrice(), 24700);
  EXPECT_EQ(ResultCode(*so), OPOS_SUCCESS);

  // 250 g is sent as kilograms with three decimals, "T00.250". The -1 is refused before sending
  // and leaves the tare at 250.
  so->SetPropertyNumber(pidx::TareWeight, 250);
  EXPECT_EQ(ResultCode(*so), OPOS_SUCCESS);
  so->SetPropertyNumber(pidx::TareWeight, -1);
  EXPECT_EQ(ResultCode(*so), OPOS_E_ILLEGAL);
  EXPECT_EQ(so->GetPropertyNumber(pidx::TareWeight), 250);
  // The four commands in order: unit price query, sales price query, tare set, tare query. The
  // rejected -1 sent nothing.
  EXPECT_EQ(SentSince(mark), (V{"p", "s", "T00.250", "t"}));

  // A price line that cannot be read is no price, not a price of 0.00.
  Replies({{"p", "\n1,5\r\x03"}, {"t", "\n?\r\x03"}});
  // "1,5" cannot be parsed. The query returns 0 and fails with the bad-packet extended code rather
  // than reporting a price of zero.
  EXPECT_EQ(so->GetUnitPrice(), 0);
  EXPECT_EQ(ResultCode(*so), OPOS_E_FAILURE);
  EXPECT_EQ(Extended(*so), QL_ESCAL_RXDBADPACKET);
  EXPECT_EQ(so->GetSalesPrice(), 0);
  EXPECT_EQ(ResultCode(*so), OPOS_E_FAILURE) << "no answer";
  EXPECT_EQ(so->GetPropertyNumber(pidx::TareWeight), 0);
  EXPECT_EQ(ResultCode(*so), OPOS_E_FAILURE);
  so->CloseService();

  // A scale that neither calculates prices nor takes a tare.
  AnswerFromScale();
  // The third and fourth flags turn off price calculation and tare. Setting a price, reading the
  // tare and writing the tare are then all refused without sending anything.
  scale.Control("attributes TTFFT");
  Ready();
  mark = port.Written().size();
  so->SetUnitPrice(100);
  EXPECT_EQ(ResultCode(*so), OPOS_E_ILLEGAL);
  EXPECT_EQ(so->GetPropertyNumber(pidx::TareWeight), 0);
  EXPECT_EQ(ResultCode(*so), OPOS_E_ILLEGAL);
  so->SetPropertyNumber(pidx::TareWeight, 1);
  EXPECT_EQ(ResultCode(*so), OPOS_E_ILLEGAL);
  EXPECT_EQ(SentSince(mark), V{});
}

TEST_F(Operations, WeightUnitNeedsOnlyAnOpenDevice) {
  // Make alone leaves the object closed, so reading the unit fails as closed. Ready(false, false)
  // only opens the object, and that is enough to read the unit.
  Make();
  EXPECT_EQ(so->get_WeightUnit(), 0);
  EXPECT_EQ(ResultCode(*so), OPOS_E_CLOSED);
  Ready(false, false);
  MarkResults(*so);
  EXPECT_EQ(so->get_WeightUnits(), SCAL_WU_POUND);  // the profile's "4"
  EXPECT_EQ(ResultCode(*so), OPOS_SUCCESS);
}

// ---- Direct I/O ----

enum class Latch { Off, On };

// One DirectIO row: the state, whether a transaction is latched first, the command and its numeric
// argument, the expected result and extended codes, whether the peer still holds a latch, and what
// was sent.
struct DioCase {
  Dev dev;
  Latch latch;
  std::int32_t command, data;
  std::int32_t rc, extended;
  bool latchAfter;
  V sent;
};

TEST_F(Operations, DirectIOByStateAndLatch) {
  using D = Dev;
  const Latch off = Latch::Off, on = Latch::On;
  // Commands 7 and 0 give 106 even on a closed object, so unknown commands are refused before any
  // state check. Command 2 needs only an open device. Command 6 with the latch on sends "X", while
  // argument -2 is refused with nothing sent. Command 5 drops the latch. Command 4 on an enabled
  // object turns the latch on.
  const DioCase cases[] = {
      {D::Closed, off, 1, 0, 101, 0, false, {}},
      {D::Opened, off, 1, 0, 103, 0, false, {}},
      {D::Claimed, off, 1, 0, 105, 0, false, {}},
      {D::Enabled, off, 1, 0, 0, QL_MFG_OPOSPROTO, false, {}},
      {D::Closed, off, 2, 0, 101, 0, false, {}},
      {D::Opened, off, 2, 0, 0, 0, false, {}},
      {D::Enabled, on, 3, 0, 0, 0, true, {}},
      {D::Closed, off, 4, 0, 101, 82, false, {}},
      {D::Opened, off, 4, 0, 103, 82, false, {}},
      {D::Claimed, off, 4, 0, 105, 82, false, {}},
      {D::Enabled, off, 4, 0, 0, 83, true, {}},
      {D::Closed, off, 5, 0, 101, 82, false, {}},
      {D::Enabled, on, 5, 0, 0, 82, false, {}},
      {D::Closed, off, 6, 0, 101, 81, false, {}},
      {D::Opened, off, 6, 0, 103, 81, false, {}},
      {D::Claimed, off, 6, 0, 105, 81, false, {}},
      {D::Enabled, off, 6, 0, 111, 82, false, {}},
      {D::Enabled, on, 6, 0, 0, 80, true, {"X"}},
      {D::Enabled, on, 6, -2, 106, 81, true, {}},
      {D::Enabled, on, 7, 0, 106, 0, true, {}},
      {D::Enabled, on, 0, 0, 106, 0, true, {}},
      {D::Closed, off, 7, 0, 106, 0, false, {}},
  };
  // 1.5 kg at a unit price of 2, so a latched transaction holds a weight of 1500.
  scale.Control("weight 1.5");
  scale.Control("unitprice 2");
  for (const DioCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "command " << c.command << " state " << static_cast<int>(c.dev) << " latch "
                 << static_cast<int>(c.latch) << " data " << c.data);
    clsQLSCL& s = In(c.dev);
    if (c.latch == Latch::On) {
      ASSERT_EQ(s.DirectIO(4, 0, ""), OPOS_SUCCESS);
      ASSERT_EQ(s.DirectIO(6, 0, ""), OPOS_SUCCESS);  // latches 1.5 kg
    }
    const std::size_t mark = port.Written().size();
    EXPECT_EQ(s.DirectIO(c.command, c.data, "ignored"), c.rc);
    EXPECT_EQ(SentSince(mark), c.sent);
    EXPECT_EQ(Peer().Latched(), c.latchAfter);
    if (c.dev == Dev::Closed) {
      // Read while closed, the results say only that; they show once open.
      EXPECT_EQ(ResultCode(s), OPOS_E_CLOSED);
      // Opening straight after the closed call is what lets the test read that call's extended
      // code.
      ASSERT_EQ(s.OpenService("Scale", "demo", &control), OPOS_SUCCESS);
      EXPECT_EQ(Extended(s), c.extended);
    } else {
      EXPECT_EQ(ResultCode(s), c.rc);
      EXPECT_EQ(Extended(s), c.extended);
    }
    if (c.latch == Latch::On) {
      // A latch dropped is cleared: enabled again, it holds nothing.
      if (!c.latchAfter) {
        // Command 4 turns the latch on again, so the read below comes from the latch and not from
        // the scale.
        ASSERT_EQ(s.DirectIO(4, 0, ""), OPOS_SUCCESS);
      }
      std::int32_t weight = -1;
      EXPECT_EQ(s.ReadWeight(weight, 0), OPOS_SUCCESS);
      // 1500 is the latched 1.5 kg in grams. A 0 shows the dropped latch was emptied, even though
      // the scale still weighs 1.5 kg.
      EXPECT_EQ(weight, c.latchAfter ? 1500 : 0);
    }
    s.CloseService();
  }
}

TEST_F(Operations, ALatchedTransactionAnswersWithoutTheScale) {
  scale.Control("weight 1.5");
  scale.Control("unitprice 2");
  Ready();
  ASSERT_EQ(so->DirectIO(QL_DIO_LATCHENABLE, 0, ""), OPOS_SUCCESS);
  // The transaction leaves the device idle, with the valid-latch extended code.
  ASSERT_EQ(so->DirectIO(QL_DIO_GETTRANSACTION, 1000, ""), OPOS_SUCCESS);
  EXPECT_EQ(Extended(*so), QL_MFG_VALIDLATCHEDVALUE);
  EXPECT_EQ(State(*so), OPOS_S_IDLE);
  scale.Control("weight 9");  // the scale moves on; the latch does not
  const std::size_t mark = port.Written().size();
  // Synchronous and asynchronous reads alike hand back the latched weight at once, inside the
  // call, without asking the scale.
  for (bool async : {false, true}) {
    so->SetPropertyNumber(pidx::AsyncMode, async);
    std::int32_t weight = 0;
    EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
    EXPECT_EQ(weight, 1500);
    EXPECT_EQ(Extended(*so), QL_MFG_VALIDLATCHEDVALUE);
  }
  so->DirectIO(QL_DIO_GETPROTOCOL, 0, "");  // another extended code
  // The latch holds a unit price of 2.00, which is 20000. Its sales price of 3.00 (30000) is 1.5
  // kg × 2.00.
  EXPECT_EQ(so->get_UnitPrice(), 20000);
  EXPECT_EQ(Extended(*so), QL_MFG_VALIDLATCHEDVALUE);
  so->DirectIO(QL_DIO_GETPROTOCOL, 0, "");
  EXPECT_EQ(so->GetSalesPrice(), 30000);
  EXPECT_EQ(Extended(*so), QL_MFG_VALIDLATCHEDVALUE);
  // A second of virtual time lets any pending asynchronous work run. Even so, nothing goes to the
  // scale.
  pump.Advance(1000);
  EXPECT_EQ(SentSince(mark), V{});

  // Disabling drops the latch: the next read asks the scale again.
  so->SetPropertyNumber(pidx::DeviceEnabled, 0);
  EXPECT_FALSE(Peer().Latched());
  so->SetPropertyNumber(pidx::DeviceEnabled, 1);
  so->SetPropertyNumber(pidx::AsyncMode, 0);
  std::int32_t weight = 0;
  EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
  // 9000 is the simulator's new 9 kg, read fresh because the latch was dropped.
  EXPECT_EQ(weight, 9000);
  EXPECT_EQ(Extended(*so), 0);
}

TEST_F(Operations, FailedTransactionReads) {
  struct Case {
    const char* name;
    std::string reply;  // "" for none
    std::int32_t data;
    std::int32_t latched;  // what the latch holds afterwards
    int requests;
  };
  // Weight and status lines. The first case adds only one price line, while a complete frame
  // carries two.
  const std::string weight = "\n  1.500KG\r\nS00\r\n";
  const Case cases[] = {
      {"price lines unreadable, once", weight + "2.00\r\x03", 0, 0, 1},
      // The earlier transaction's weight is not this one's.
      {"no answer clears the earlier transaction", "", 0, 0, 1},
      {"\"?\" clears the earlier transaction", "\n?\r\x03", -1, 0, 1},
      // The same reply would come again for ever: the read ends with it.
      {"unusable prices end the read", weight + "x\r\x03", OPOS_FOREVER, 0, 1},
  };
  scale.Control("weight 1.2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ready();
    ASSERT_EQ(so->DirectIO(QL_DIO_LATCHENABLE, 0, ""), OPOS_SUCCESS);
    // Each case starts with 1.2 kg latched, so the failure must also clear an earlier, valid
    // transaction.
    ASSERT_EQ(so->DirectIO(QL_DIO_GETTRANSACTION, 0, ""), OPOS_SUCCESS);  // 1.2 kg
    if (c.reply.empty())
      Replies({});
    else
      Replies({{"X", c.reply}});
    const std::size_t mark = port.Written().size();
    // The failed read keeps the latch on but leaves it holding nothing, so the read below gives 0
    // and not 1200.
    EXPECT_EQ(so->DirectIO(QL_DIO_GETTRANSACTION, c.data, ""), OPOS_E_FAILURE);
    EXPECT_EQ(Extended(*so), QL_MFG_INVALIDLATCHEDVALUE);
    // The count is a lower bound because a failed read may ask more than once.
    EXPECT_GE(static_cast<int>(SentSince(mark).size()), c.requests);
    EXPECT_TRUE(Peer().Latched());
    std::int32_t latched = -1;
    EXPECT_EQ(so->ReadWeight(latched, 0), OPOS_SUCCESS);
    EXPECT_EQ(latched, c.latched);
    so->CloseService();
    // Restores simulator answers before the next case's Ready.
    AnswerFromScale();
  }
}

// Price texts at the edge of the currency range, through every path that
// reads a price. A price that does not fit is unusable text: a price query
// fails on it; in a transaction it reads 0.00, as a malformed line does.
TEST_F(Operations, PriceTextsAreReadByValue) {
  // The largest Currency is 9223372036854775807 with four implied decimals, which is the first
  // case's text.
  const Currency largest = std::numeric_limits<Currency>::max();
  const struct {
    const char* name;
    std::string text;
    Currency value;
  } cases[] = {
      {"largest currency", "922337203685477.5807", largest},
      {"largest, zero-padded", "000922337203685477.5807", largest},
      {"just above the largest", "922337203685477.5808", 0},
      {"fifteen nines and four decimals", "999999999999999.9999", 0},
      {"too large, zero-padded", "000990000658262993", 0},
      {"sixteen whole digits", "1000000000000000", 0},
      {"small price, many zeros", "000000000000000000000000000002.99", 29900},
      {"fraction only", ".0001", 1},
      {"zero-padded fraction", "0.0500", 500},
  };
  Ready();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = c.text + "\r";
    // Each price query is answered with the text. The transaction frame carries weight, status and
    // the text as both price lines.
    Replies({{"p", "\n" + line + kETX},
             {"s", "\n" + line + kETX},
             {"X", "\n  1.500KG\r\nS00\r\n" + line + "\n" + line + kETX}});
    // No row is a genuine zero price, so a value of 0 marks text that does not fit. The price
    // queries must fail exactly then.
    const std::int32_t query = c.value != 0 ? OPOS_SUCCESS : OPOS_E_FAILURE;
    EXPECT_EQ(so->get_UnitPrice(), c.value);
    EXPECT_EQ(ResultCode(*so), query);
    EXPECT_EQ(so->GetSalesPrice(), c.value);
    EXPECT_EQ(ResultCode(*so), query);

    ASSERT_EQ(so->DirectIO(QL_DIO_LATCHENABLE, 0, ""), OPOS_SUCCESS);
    // The transaction still succeeds, reading the prices that do not fit as 0, so the latched
    // prices below equal the row's value.
    EXPECT_EQ(so->DirectIO(QL_DIO_GETTRANSACTION, 0, ""), OPOS_SUCCESS);
    EXPECT_EQ(Extended(*so), QL_MFG_VALIDLATCHEDVALUE);
    EXPECT_EQ(so->get_UnitPrice(), c.value);
    EXPECT_EQ(so->GetSalesPrice(), c.value);
    // Dropping the latch sends the next row's queries to the scripted replies again.
    so->DirectIO(QL_DIO_LATCHDISABLE, 0, "");
  }
}

// ---- Health check ----

TEST_F(Operations, CheckHealthTextsAndResults) {
  struct Case {
    Dev dev;
    std::int32_t level;
    const char* text;
    std::int32_t rc;
  };
  // Levels 1, 2 and 3 are named Internal, External and Interactive. Other levels read "HCheck n".
  // The state is checked before the level: level 7 gives 101 when closed and 109 when enabled.
  const Case cases[] = {
      {Dev::Closed, 1, "Internal HCheck: Error - scale device not open", 101},
      {Dev::Closed, 7, "HCheck 7: Error - scale device not open", 101},
      {Dev::Opened, 2, "External HCheck: Error - scale device not claimed", 103},
      {Dev::Claimed, 3, "Interactive HCheck: Error - scale device not enabled", 105},
      {Dev::Enabled, 1, "Internal HCheck: Success - Scale status is S20", 0},
      {Dev::Enabled, 2, "External HCheck: Error - Not supported by this scale", 106},
      {Dev::Enabled, 7, "HCheck 7: Error - Invalid test level", 109},
      {Dev::Enabled, -1, "HCheck -1: Error - Invalid test level", 109},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    clsQLSCL& s = In(c.dev);
    EXPECT_EQ(s.CheckHealth(c.level), c.rc);
    EXPECT_EQ(ResultCode(s), c.rc);
    // While closed the text cannot be read.
    if (c.dev != Dev::Closed) {
      EXPECT_EQ(s.GetPropertyString(pidx::CheckHealthText), c.text);
      s.CloseService();
    }
  }
  Ready();
  // A silent scale makes the internal check fail and changes its text.
  scale.Control("fault silent");
  EXPECT_EQ(so->CheckHealth(1), OPOS_E_FAILURE);
  EXPECT_EQ(so->GetPropertyString(pidx::CheckHealthText),
            "Internal HCheck: Error - Invalid response from scale");
}

// Reads panel captions and visibility, and counts how often a command went out on the line.
class Panel : public Operations {
 protected:
  using Label = InteractiveTestPanel::Label;
  std::string Caption(Label l) const { return panel->Caption(l); }
  bool Shown(Label l) const { return panel->LabelVisible(l); }
  // Only whole entries equal to the command plus <CR> count, so another command starting with W is
  // not counted.
  int Requests(const char* command) const {
    return static_cast<int>(
        std::count(port.Written().begin(), port.Written().end(), std::string(command) + "\r"));
  }
};

TEST_F(Panel, PollsTheScaleUntilClosed) {
  scale.Control("weight 1.25");
  Ready();
  const std::uint64_t start = pump.NowMs();
  std::vector<std::string> seen;
  // These callbacks fire inside CheckHealth as the pump runs virtual time. At 500 ms nothing has
  // been read yet, so the display still shows "     88888".
  pump.After(500, [&] { seen.push_back(Caption(Label::WeightDisplay)); });
  pump.After(1500, [&] {
    seen.push_back(Caption(Label::WeightDisplay));
    seen.push_back(Caption(Label::Stable));
    seen.push_back(Caption(Label::Capacity));
    seen.push_back(Caption(Label::UOM));
    // Motion and over-capacity are switched on only after the stable readings, so the 2000 ms
    // snapshot must show both changes.
    scale.Control("motion on");
    scale.Control("over on");
  });
  pump.After(2000, [&] {
    seen.push_back(Caption(Label::Stable));
    seen.push_back(Shown(Label::Overcapacity) ? "over" : "-");
    seen.push_back(Shown(Label::Undercapacity) ? "under" : "-");
    // From here the scale is silent, so by 4500 ms the weight display reads "Error".
    scale.Control("fault silent");
  });
  pump.After(4500, [&] { seen.push_back(Caption(Label::WeightDisplay)); });
  pump.After(5000, [&] { panel->ClickClose(); });

  EXPECT_EQ(so->CheckHealth(3), OPOS_SUCCESS);
  EXPECT_GE(pump.NowMs() - start, 5000u) << "returns only after Close";
  EXPECT_EQ(so->GetPropertyString(pidx::CheckHealthText), "Interactive HCheck: Test launched");
  EXPECT_EQ(seen,
            (V{"     88888", "1250", "STABLE", "30000", "KG", "MOTION", "over", "-", "Error"}));
  EXPECT_FALSE(panel->Visible());
  EXPECT_TRUE(dialogs.Shown().empty());
  // After Close, a further 3000 ms sends no more weight requests.
  const int requests = Requests("W");
  pump.Advance(3000);
  EXPECT_EQ(Requests("W"), requests) << "the panel's loop ended with it";
  EXPECT_EQ(pump.ActiveTimerCount(), 1u) << "only the heartbeat runs on";
}

TEST_F(Panel, ZeroRefreshesTheIndicatorsButNotTheWeight) {
  scale.Control("weight 0.5");
  Ready();
  bool weightSilent = true;  // the display reads "Error" until zeroed
  // What the panel shows when the pass after the zero pass begins.
  std::string afterZero;
  bool zeroed = false;
  // The responder withholds replies to "W" while weightSilent is set. Every answer it passes on
  // arrives 20 ms after the simulator's delay.
  port.SetResponder([&](const std::string& written) {
    // Captured at the first "W" after "Z": the centre-zero indicator is already shown, but the
    // weight caption still reads "Error".
    if (written == "W\r" && zeroed && afterZero.empty())
      afterZero = Caption(Label::WeightDisplay) + (Shown(Label::CenterZero) ? " >0<" : "");
    zeroed = zeroed || written == "Z\r";
    std::vector<ScriptedSerialPort::Chunk> chunks;
    if (written == "W\r" && weightSilent) return chunks;
    for (auto& e : scale.Receive(written)) chunks.push_back({e.delayMs + 20, e.bytes});
    return chunks;
  });
  // While a weight read waits for its answer, which does not come.
  pump.After(3500, [&] {
    weightSilent = false;
    panel->ClickZero();
  });
  pump.After(7000, [&] { panel->ClickClose(); });
  EXPECT_EQ(so->CheckHealth(3), OPOS_SUCCESS);
  EXPECT_EQ(afterZero, "Error >0<");
  EXPECT_EQ(Requests("Z"), 1);
  // The zero took the simulator's gross from 0.5 kg to 0, and a later pass shows "0000".
  EXPECT_EQ(scale.State().gross, 0);
  EXPECT_EQ(Caption(Label::WeightDisplay), "0000");
}

TEST_F(Panel, CloseBeforeTheFirstTickAndOtherWaysToClose) {
  // One object serves all cases, and CheckHealth runs on it again each time. The final ShowCount
  // of 3 shows the panel opened once per run.
  Ready();
  struct Case {
    const char* name;
    std::uint64_t at;
    std::function<void(HeadlessInteractiveTestPanel&)> close;
    int minRequests, maxRequests;
  };
  const Case cases[] = {
      {"Close before the first tick", 300, [](HeadlessInteractiveTestPanel& p) { p.ClickClose(); },
       0, 0},
      {"Close during the loop", 1500, [](HeadlessInteractiveTestPanel& p) { p.ClickClose(); }, 2,
       100},
      {"window hidden by other means", 1500, [](HeadlessInteractiveTestPanel& p) { p.Hide(); }, 2,
       100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = Requests("W");
    const std::uint64_t start = pump.NowMs();
    pump.After(c.at, [&] { c.close(*panel); });
    EXPECT_EQ(so->CheckHealth(3), OPOS_SUCCESS);
    // The call returns by the later of the close time and 1000 ms, with 100 ms of slack. A close
    // at 300 ms allows up to 1100 ms, and one at 1500 ms allows up to 1600 ms.
    EXPECT_LE(pump.NowMs() - start, std::max<std::uint64_t>(c.at, 1000) + 100);
    // A close before the first tick allows no weight request at all.
    EXPECT_GE(Requests("W") - before, c.minRequests);
    EXPECT_LE(Requests("W") - before, c.maxRequests);
    pump.Advance(2000);
    EXPECT_EQ(pump.ActiveTimerCount(), 1u) << "only the heartbeat runs on";
  }
  EXPECT_EQ(panel->ShowCount(), 3);
}

TEST_F(Panel, AFailingLinkDoesNotSpinTheLoop) {
  Ready();
  // Every write fails. The loop must report about once a second and wait between passes instead of
  // spinning: fewer than 200 pump waits over 3.5 s.
  port.SetFailWrite(true);
  pump.After(3500, [&] { panel->ClickClose(); });
  const std::uint64_t waits = pump.WaitCount();
  EXPECT_EQ(so->CheckHealth(3), OPOS_SUCCESS);
  EXPECT_LE(dialogs.Shown().size(), 4u) << "about one report per second";
  EXPECT_GE(dialogs.Shown().size(), 2u);
  EXPECT_EQ(dialogs.Shown()[0].text, "QL_TransmitToScale failed\nwrite failed");
  EXPECT_LT(pump.WaitCount() - waits, 200u);
}

// Built by hand with an empty final environment member. Level 3 then returns without the clock
// moving and sends nothing afterwards.
TEST(PanelWithoutDesktop, ReturnsAtOnceAndStartsNoLoop) {
  VirtualPump pump;
  ScriptedSerialPort port{pump};
  MemoryRegistry registry;
  RecordingDialogs dialogs;
  sim::ScaleSimulator scale;
  port.SetResponder([&](const std::string& written) {
    std::vector<ScriptedSerialPort::Chunk> chunks;
    for (auto& e : scale.Receive(written)) chunks.push_back({e.delayMs + 20, e.bytes});
    return chunks;
  });
  basWinReg(registry).CreateProfile("Scale", "demo", 2000000, "16/12/2026");
  RecordingControl control;
  clsQLSCL s(ServiceEnvironment{registry, pump, dialogs, &port, {}});
  ASSERT_EQ(s.OpenService("Scale", "demo", &control), OPOS_SUCCESS);
  ASSERT_EQ(s.ClaimDevice(0), OPOS_SUCCESS);
  s.SetPropertyNumber(pidx::DeviceEnabled, 1);
  const std::size_t written = port.Written().size();
  const std::uint64_t start = pump.NowMs();
  EXPECT_EQ(s.CheckHealth(3), OPOS_SUCCESS);
  // Virtual time did not move at all during the call.
  EXPECT_EQ(pump.NowMs(), start);
  EXPECT_EQ(s.GetPropertyString(pidx::CheckHealthText), "Interactive HCheck: Test launched");
  pump.Advance(3000);
  // Nothing is written even 3000 ms later, so no polling loop started.
  EXPECT_EQ(port.Written().size(), written);
  s.CloseService();
}

}  // namespace
}  // namespace ql::testing
