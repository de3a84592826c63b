// When a reply becomes a sale weight: one table of replies, each read after
// an earlier reply whose flags must not count, through the synchronous read,
// the asynchronous read and the latched transaction. docs/SALE-WEIGHT.md
// names the rows that prove each rule.
#include <gtest/gtest.h>

#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "tests/service/ServiceFixture.h"

namespace ql::testing {
namespace {

struct SaleCase {
  const char* name;
  std::string weightLine;  // between <LF> and <CR><LF>
  std::string statusLine;  // between <LF> and the line's <CR>
  std::string before;      // the earlier reply's status line, read first
                           // ("S000" clears every flag)
  bool zeroValid;
  std::int32_t rc, rce;
  std::int32_t weight = 0;  // of a usable reading
  std::int32_t unit = 0;    // of a usable reading
};

constexpr std::int32_t kFail = OPOS_E_FAILURE;
constexpr std::int32_t kKg = SCAL_WU_KILOGRAM;

const SaleCase kCases[] = {
    // Usable replies.
    {"stable", " 1.000kg", "S00", "S000", false, OPOS_SUCCESS, 0, 1000, kKg},
    {"pounds, lower case", "  2.50lb", "S00", "S000", false, OPOS_SUCCESS, 0, 2500, SCAL_WU_POUND},
    {"grams, no point", "  500GM", "S00", "S000", false, OPOS_SUCCESS, 0, 500000, SCAL_WU_GRAM},
    {"thousandths", "0.005oz", "S00", "S000", false, OPOS_SUCCESS, 0, 5, SCAL_WU_OUNCE},
    {"zero-padded", "0000000001.000kg", "S00", "S000", false, OPOS_SUCCESS, 0, 1000, kKg},
    {"a plus sign", "+1.000kg", "S00", "S000", false, OPOS_SUCCESS, 0, 1000, kKg},
    {"centre of zero", " 1.000kg", "S20", "S000", false, OPOS_SUCCESS, 0, 1000, kKg},
    {"three status characters", " 1.000kg", "S000", "S000", false, OPOS_SUCCESS, 0, 1000, kKg},
    {"four status characters", " 1.000kg", "S0000", "S000", false, OPOS_SUCCESS, 0, 1000, kKg},
    {"four status characters, the third not read", " 1.000kg", "S0080", "S000", false, OPOS_SUCCESS,
     0, 1000, kKg},
    {"a weight line that begins with S, stable", "S  1.000kg", "S00", "S000", false, OPOS_SUCCESS,
     0, 1000, kKg},
    {"unread status bits", " 1.000kg", "S<4", "S000", false, OPOS_SUCCESS, 0, 1000, kKg},
    {"zero accepted", " 0.000kg", "S00", "S000", true, OPOS_SUCCESS, 0, 0, kKg},
    // Stable, within capacity, no scale error.
    {"over capacity", " 1.000kg", "S02", "S000", false, OPOS_E_EXTENDED, OPOS_ESCAL_OVERWEIGHT},
    {"over capacity and motion", " 1.000kg", "S12", "S000", false, OPOS_E_EXTENDED,
     OPOS_ESCAL_OVERWEIGHT},
    {"motion", " 1.000kg", "S10", "S000", false, kFail, QL_ESCAL_NOTSTABLE},
    {"calibration error", " 1.000kg", "S08", "S000", false, kFail, QL_ESCAL_CALIBRATIONERROR},
    {"initial zero error", " 1.000kg", "S008", "S000", false, kFail, QL_ESCAL_INITIALZEROERROR},
    // Not under zero: the flag, or the sign.
    {"under capacity", " 1.000kg", "S01", "S000", false, kFail, QL_ESCAL_BELOWZERO},
    {"under before initial zero", " 1.000kg", "S018", "S000", false, kFail, QL_ESCAL_BELOWZERO},
    {"minus sign", "-1.230kg", "S00", "S000", false, kFail, QL_ESCAL_BELOWZERO},
    {"minus sign behind the digits", "  500-GM", "S00", "S000", false, kFail, QL_ESCAL_BELOWZERO},
    {"minus zero, zero accepted", "-0.000kg", "S00", "S000", true, kFail, QL_ESCAL_BELOWZERO},
    {"minus sign before calibration", "-1.230kg", "S08", "S000", false, kFail, QL_ESCAL_BELOWZERO},
    {"minus sign in motion", "-1.230kg", "S10", "S000", false, kFail, QL_ESCAL_NOTSTABLE},
    {"minus sign over capacity", "-1.230kg", "S02", "S000", false, OPOS_E_EXTENDED,
     OPOS_ESCAL_OVERWEIGHT},
    // Zero only when accepted.
    {"zero", " 0.000kg", "S00", "S000", false, kFail, QL_ESCAL_WEIGHTISZERO},
    // A status line decoded from this reply.
    {"one status character after a clean read", " 1.000kg", "S0", "S000", false, kFail,
     QL_ESCAL_RXDBADPACKET},
    {"one status character after motion", " 1.000kg", "S0", "S10", false, kFail,
     QL_ESCAL_RXDBADPACKET},
    {"no status character", " 1.000kg", "S", "S000", false, kFail, QL_ESCAL_RXDBADPACKET},
    {"no status line", " 1.000kg", "X00", "S000", false, kFail, QL_ESCAL_RXDBADPACKET},
    {"a weight line that begins with S", "S  1.000kg", "S10", "S000", false, kFail,
     QL_ESCAL_NOTSTABLE},
    {"no initial zero error from an earlier reply", " 1.000kg", "S00", "S008", false, OPOS_SUCCESS,
     0, 1000, kKg},
    {"no motion from an earlier reply", " 1.000kg", "S00", "S10", false, OPOS_SUCCESS, 0, 1000,
     kKg},
    // A weight field with digits, at most three decimals, and a known unit
    // directly before the line's end.
    {"blank field, zero accepted", "      kg", "S00", "S000", true, kFail, QL_ESCAL_RXDBADPACKET},
    {"blank field", "      kg", "S00", "S000", false, kFail, QL_ESCAL_RXDBADPACKET},
    {"a lone point", "     .kg", "S00", "S000", true, kFail, QL_ESCAL_RXDBADPACKET},
    {"a point and blanks", " .   kg", "S00", "S000", true, kFail, QL_ESCAL_RXDBADPACKET},
    {"a lone minus sign", "     -kg", "S00", "S000", true, kFail, QL_ESCAL_RXDBADPACKET},
    {"four decimals", "1.2345kg", "S00", "S000", true, kFail, QL_ESCAL_RXDBADPACKET},
    {"too large", "2147483.648kg", "S00", "S000", true, kFail, QL_ESCAL_RXDBADPACKET},
    {"no unit", "   1.00", "S00", "S000", true, kFail, QL_ESCAL_RXDBADPACKET},
    {"a blank after the unit", " 1.00kg ", "S00", "S000", true, kFail, QL_ESCAL_RXDBADPACKET},
    {"an unknown unit", " 1.000xx", "S00", "S000", true, kFail, QL_ESCAL_RXDBADPACKET},
    // A flag decides before an undecodable field: the scale may show dashes
    // while it settles.
    {"dashes in motion", " ------kg", "S10", "S000", false, kFail, QL_ESCAL_NOTSTABLE},
    {"dashes over capacity", " ------kg", "S02", "S000", false, OPOS_E_EXTENDED,
     OPOS_ESCAL_OVERWEIGHT},
};

class SaleWeight : public ServiceFixture {
 protected:
  SaleWeight() {
    AddProfile("demo");
    Ready();
  }
  static std::string WeightReply(const std::string& weightLine, const std::string& status) {
    return "\n" + weightLine + "\r\n" + status + "\r\x03";
  }
  static std::string TransactionReply(const std::string& weightLine, const std::string& status) {
    return "\n" + weightLine + "\r\n" + status + "\r\n2.99\r\n4.49\r\x03";
  }
  void AcceptZero(bool zeroValid) {
    so->DirectIO(zeroValid ? QL_DIO_ACCEPTZERO : QL_DIO_REJECTZERO, 0, "");
  }
  // Reads the earlier reply, whatever comes of it, then sets up the case's
  // reply; a status probe after a bad reply is answered in step.
  void ReplyAfter(const SaleCase& c, char command) {
    const bool x = command == 'X';
    const std::string cmd(1, command);
    const std::string before =
        x ? TransactionReply(" 7.000kg", c.before) : WeightReply(" 7.000kg", c.before);
    Replies({{cmd, before}, {"S", "\nS00\r\x03"}});
    if (x) {
      so->DirectIO(QL_DIO_GETTRANSACTION, 0, "");
    } else {
      std::int32_t w = 0;
      so->ReadWeight(w, 0);
    }
    Replies({{cmd, x ? TransactionReply(c.weightLine, c.statusLine)
                     : WeightReply(c.weightLine, c.statusLine)},
             {"S", "\nS00\r\x03"}});
  }
};

TEST_F(SaleWeight, SynchronousRead) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AcceptZero(c.zeroValid);
    ReplyAfter(c, 'W');
    std::int32_t weight = -1;
    EXPECT_EQ(so->ReadWeight(weight, 0), c.rc);
    EXPECT_EQ(Extended(*so), c.rce);
    EXPECT_EQ(weight, c.rc == OPOS_SUCCESS ? c.weight : -1);
    if (c.rc == OPOS_SUCCESS) {
      EXPECT_EQ(so->get_WeightUnit(), c.unit);
    }
  }
}

TEST_F(SaleWeight, AsynchronousRead) {
  so->SetPropertyNumber(pidx::DataEventEnabled, 1);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AcceptZero(c.zeroValid);
    ReplyAfter(c, 'W');
    so->SetPropertyNumber(pidx::AsyncMode, 1);
    std::int32_t weight = -1;
    ASSERT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
    pump.Advance(3000);
    so->SetPropertyNumber(pidx::AsyncMode, 0);
    so->SetPropertyNumber(pidx::DataEventEnabled, 1);
    if (c.rc == OPOS_SUCCESS) {
      EXPECT_EQ(control.Data(), std::vector<std::int32_t>{c.weight});
      EXPECT_TRUE(control.Errors().empty());
      EXPECT_EQ(so->get_WeightUnit(), c.unit);
    } else {
      EXPECT_TRUE(control.Data().empty());
      const auto& errors = control.Errors();
      EXPECT_EQ(errors.size(), 1u);
      if (errors.size() == 1) {
        EXPECT_EQ(errors[0][0], c.rc);
        EXPECT_EQ(errors[0][1], c.rce);
      }
    }
    control.ClearData();
    control.ClearErrors();
  }
}

// The reading's codes are replaced by the transaction's; the latch holds
// this reply's weight or nothing.
TEST_F(SaleWeight, LatchedTransaction) {
  ASSERT_EQ(so->DirectIO(QL_DIO_LATCHENABLE, 0, ""), OPOS_SUCCESS);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AcceptZero(c.zeroValid);
    ReplyAfter(c, 'X');
    const bool usable = c.rc == OPOS_SUCCESS;
    EXPECT_EQ(so->DirectIO(QL_DIO_GETTRANSACTION, 0, ""), usable ? OPOS_SUCCESS : kFail);
    EXPECT_EQ(Extended(*so), usable ? QL_MFG_VALIDLATCHEDVALUE : QL_MFG_INVALIDLATCHEDVALUE);
    std::int32_t weight = -1;
    EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
    EXPECT_EQ(weight, usable ? c.weight : 0);
    EXPECT_EQ(so->GetSalesPrice(), usable ? 44900 : 0);
  }
}

// Whether another attempt is made: motion and a zero weight are tried
// again within the time-out; everything else ends the read at once.
TEST_F(SaleWeight, OnlyMotionAndZeroAreTriedAgain) {
  for (const auto& c : kCases) {
    if (c.rc == OPOS_SUCCESS) continue;
    SCOPED_TRACE(c.name);
    AcceptZero(c.zeroValid);
    ReplyAfter(c, 'W');
    const bool retried = c.rce == QL_ESCAL_NOTSTABLE || c.rce == QL_ESCAL_WEIGHTISZERO;
    const std::size_t mark = port.Written().size();
    std::int32_t weight = -1;
    EXPECT_EQ(so->ReadWeight(weight, 300), retried ? OPOS_E_TIMEOUT : c.rc);
    EXPECT_EQ(Extended(*so), retried ? QL_ESCAL_READTIMEOUT : c.rce);
    const auto& written = port.Written();
    const auto weightCommands = std::count(written.begin() + static_cast<std::ptrdiff_t>(mark),
                                           written.end(), std::string("W\r"));
    EXPECT_EQ(weightCommands > 1, retried) << weightCommands << " W commands";
  }
}

}  // namespace
}  // namespace ql::testing
