/*
 * Turns the raw text of a scale reply into plain values: status flags from the S line, a weight in
 * thousandths with its unit, prices, and the verdicts built from them. Weight replies start with
 * <LF>, and their weight line ends at the first line break with the unit right before it. The
 * status line follows, and X replies add the unit price and sales price lines. EvaluateReading and
 * LiveWeightStatus both read a WeightReply but rank its conditions differently.
 */
#include "service/ReplyDecoding.h"

#include <limits>

#include "common/Numbers.h"
#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QLCommands.h"
#include "common/QlScal_h.h"
#include "service/clsQLSCL.h"

namespace ql {

namespace {
constexpr auto npos = std::string::npos;

// Read through unsigned char so a byte at or above 0x80 is not sign-extended before the shift.
bool Bit(char c, int n) { return ((static_cast<unsigned char>(c) >> n) & 1) != 0; }

std::optional<Currency> PriceOf(const std::string& text) {
  return PriceTextToCurrency(clsQLSCL::ValidatePriceText(text));
}

// 0-based landmarks of an X reply: S the status line's <LF>, A the <CR><LF>
// that ends it, B the one that ends the unit price line.
struct TransactionMarks {
  std::size_t s = npos, a = npos, b = npos;
  bool usable = false;
};

TransactionMarks FindTransactionMarks(const std::string& reply) {
  TransactionMarks m;
  const std::size_t e = reply.find(QL_LINE_BREAK);
  if (e == npos) return m;
  m.s = e + 1;
  m.a = reply.find(QL_LINE_BREAK, m.s);
  // A status line shorter than four characters ("S" plus three status characters) leaves the marks
  // unusable: with s at 5 and a at 8 the line has only three.
  if (m.a == npos || m.a < m.s + 4) return m;
  m.b = reply.find(QL_LINE_BREAK, m.a + 2);
  // b is searched from past a's two-character break, so the next break found ends the unit price
  // line.
  m.usable = m.b != npos;
  return m;
}
}  // namespace

ScaleStatus DecodeStatusLine(std::string_view line) {
  ScaleStatus s;
  // A line not starting with S keeps fault kMissing and empty text.
  if (line.empty() || line[0] != 'S') return s;
  s.text = std::string(line);
  if (line.size() < 3) {
    s.fault = LineFault::kTooShort;
    return s;
  }
  s.fault = LineFault::kNone;
  // Example: a first status character '1' (0x31) has bit 0 set and bit 1 clear, giving motion
  // without center of zero.
  s.motion = Bit(line[1], 0);
  s.centerOfZero = Bit(line[1], 1);
  s.underCapacity = Bit(line[2], 0);
  s.overCapacity = Bit(line[2], 1);
  s.calibrationError = Bit(line[2], 3);
  // Only a line of exactly four characters carries the initial zero flag.
  s.initialZeroError = line.size() == 4 && Bit(line[3], 3);
  return s;
}

ScaleStatus ParseStatusReply(const std::string& reply) {
  // The first <LF>S in the reply marks the status line; without a following <CR> it counts as
  // missing.
  const std::size_t lf = reply.find("\nS");
  if (lf == npos) return {};
  const std::size_t cr = reply.find(QL_CR, lf + 1);
  if (cr == npos) return {};
  return DecodeStatusLine(std::string_view(reply).substr(lf + 1, cr - lf - 1));
}

WeightLine DecodeWeightLine(const std::string& reply) {
  WeightLine w;
  const std::size_t e = reply.find(QL_LINE_BREAK);
  if (reply.empty() || reply[0] != QL_LF || e == npos) return w;
  // The unit is the first one the reply holds, and it ends the line.
  const std::int16_t u = clsQLSCL::FindUnitPosition(reply);  // 1-based, 0 when none
  // The unit's two characters must sit right before the break. In "<LF> 1.25KG<CR><LF>" the K is
  // at 1-based position 7 and the <CR> at 0-based index 8.
  if (u == 0 || static_cast<std::size_t>(u) + 1 != e) {
    w.fault = LineFault::kNoUnit;
    return w;
  }
  w.unitText = reply.substr(u - 1, 2);
  w.unit = clsQLSCL::UnitTextToWeightUnit(w.unitText);
  // Everything between the leading <LF> and the unit: " 1.25" in the example.
  const std::string field = reply.substr(1, u - 2);
  const std::size_t dot = field.find('.');
  // Characters after the point count as decimals, whatever they are: " 1.25" has 2.
  const std::size_t decimals = dot == npos ? 0 : field.size() - dot - 1;
  if (decimals >= 4) {
    w.fault = LineFault::kTooManyDecimals;
    return w;
  }
  std::string digits;
  for (char c : field)
    if (clsQLSCL::IsDigitChar(c)) digits += c;
  if (digits.empty()) {
    w.fault = LineFault::kNoDigits;
    return w;
  }
  // Pads to three decimals: "125" with 2 decimals becomes "1250", that is 1250 thousandths.
  digits.append(3 - decimals, '0');
  std::uint64_t value = 0;
  // Values above 2147483647 thousandths are rejected rather than wrapped.
  if (!ParseUnsigned(digits, std::numeric_limits<std::int32_t>::max(), &value)) {
    w.fault = LineFault::kTooLarge;
    return w;
  }
  w.fault = LineFault::kNone;
  w.thousandths = static_cast<std::int32_t>(value);
  // A minus anywhere in the field sets the sign; the digits were collected without it.
  w.minus = field.find('-') != npos;
  return w;
}

WeightReply ParseWeightReply(const std::string& reply) {
  WeightReply r;
  r.weight = DecodeWeightLine(reply);
  // The status line is the second line, whatever the first one holds.
  const std::size_t e = reply.find(QL_LINE_BREAK);
  if (reply.empty() || reply[0] != QL_LF || e == npos) return r;
  // Skips the two characters of the break; the status line then runs to the next <CR>.
  const std::size_t start = e + 2;
  const std::size_t cr = reply.find(QL_CR, start);
  if (cr == npos) return r;
  r.status = DecodeStatusLine(std::string_view(reply).substr(start, cr - start));
  return r;
}

WeightVerdict EvaluateReading(const WeightReply& reply, bool zeroValid) {
  const ScaleStatus& s = reply.status;
  const WeightLine& w = reply.weight;
  if (!s.Usable()) return {OPOS_E_FAILURE, QL_ESCAL_RXDBADPACKET, true};
  if (s.overCapacity) return {OPOS_E_EXTENDED, OPOS_ESCAL_OVERWEIGHT, true};
  // Motion and an unaccepted zero are the only non-fatal outcomes here, so the caller may ask
  // again.
  if (s.motion) return {OPOS_E_FAILURE, QL_ESCAL_NOTSTABLE, false};
  // A reading below zero shows in the flag, and in the sign.
  if (s.underCapacity || (w.Usable() && w.minus)) return {OPOS_E_FAILURE, QL_ESCAL_BELOWZERO, true};
  if (s.calibrationError) return {OPOS_E_FAILURE, QL_ESCAL_CALIBRATIONERROR, true};
  if (s.initialZeroError) return {OPOS_E_FAILURE, QL_ESCAL_INITIALZEROERROR, true};
  if (!w.Usable()) return {OPOS_E_FAILURE, QL_ESCAL_RXDBADPACKET, true};
  if (w.thousandths == 0 && !zeroValid) return {OPOS_E_FAILURE, QL_ESCAL_WEIGHTISZERO, false};
  return {OPOS_SUCCESS, 0, false, w.thousandths};
}

std::optional<Currency> ParseTransactionUnitPrice(const std::string& reply) {
  const TransactionMarks m = FindTransactionMarks(reply);
  if (!m.usable) return std::nullopt;
  // The unit price text lies between a's break and b; unparseable text becomes 0 through
  // ValidatePriceText.
  return PriceOf(reply.substr(m.a + 2, m.b - m.a - 2));
}

std::optional<Currency> ParseTransactionSalesPrice(const std::string& reply) {
  const TransactionMarks m = FindTransactionMarks(reply);
  // The sales price runs from past b's break up to the frame end.
  const std::size_t c = m.usable ? reply.find(QL_FRAME_END, m.b + 2) : npos;
  if (c == npos) return std::nullopt;
  return PriceOf(reply.substr(m.b + 2, c - m.b - 2));
}

std::optional<Currency> ParseUnitPriceReply(const std::string& reply) {
  const std::size_t end = reply.find(QL_CR);
  // end < 2 catches a reply whose <CR> directly follows the <LF>, which is an empty price line.
  if (reply.empty() || reply[0] != QL_LF || end == npos || end < 2) return std::nullopt;
  return PriceOf(reply.substr(1, end - 1));
}

std::optional<Currency> ParseSalesPriceReply(const std::string& reply) {
  const std::size_t end = reply.find(QL_FRAME_END);
  if (reply.empty() || reply[0] != QL_LF || end == npos || end < 2) return std::nullopt;
  return PriceOf(reply.substr(1, end - 1));
}

std::int32_t LiveWeightStatus(const WeightReply& reply, std::int32_t* weight) {
  const ScaleStatus& status = reply.status;
  *weight = 0;
  // Unlike EvaluateReading, calibration and initial zero errors rank before over capacity, and
  // under zero ranks before motion.
  if (!status.Usable() || status.calibrationError || status.initialZeroError)
    return SCAL_SUE_NOT_READY;
  if (status.overCapacity) return SCAL_SUE_WEIGHT_OVERWEIGHT;
  if (status.underCapacity || (reply.weight.Usable() && reply.weight.minus))
    return SCAL_SUE_WEIGHT_UNDER_ZERO;
  if (status.motion) return SCAL_SUE_WEIGHT_UNSTABLE;
  if (!reply.weight.Usable()) return SCAL_SUE_NOT_READY;
  if (reply.weight.thousandths == 0) return SCAL_SUE_WEIGHT_ZERO;
  *weight = reply.weight.thousandths;
  return SCAL_SUE_STABLE_WEIGHT;
}

}  // namespace ql
