// The scale's command set and the decoding of its replies. Positions in the
// comments count from 1, as the protocol description does.
#include <cctype>
#include <cstdint>
#include <limits>
#include <string>

#include "common/AsciiText.h"
#include "common/Currency.h"
#include "common/Numbers.h"
#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QLCommands.h"
#include "common/QlScal_h.h"
#include "service/clsQLSCL.h"

namespace ql {

namespace {
constexpr auto npos = std::string::npos;

// Digits as a number; false when there are none or it does not fit 32 bits.
bool DigitsToLong(const std::string& digits, std::int32_t* value) {
  std::uint64_t v = 0;
  if (!ParseUnsigned(digits, std::numeric_limits<std::int32_t>::max(), &v)) return false;
  *value = static_cast<std::int32_t>(v);
  return true;
}

std::string Pad4(std::int32_t n) {
  std::string s = std::to_string(n);
  return s.size() < 4 ? std::string(4 - s.size(), '0') + s : s;
}
}  // namespace

Currency PriceTextToCurrency(const std::string& text) {
  Currency v = 0;
  return ParseCurrency(text, &v) ? v : 0;
}

std::string FormatUnitPriceArgument(Currency price) {
  return price == 0 ? "0.00" : CurrencyText(price);
}

std::string FormatTareArgument(std::int32_t thousandths) {
  const bool negative = thousandths < 0;
  std::int64_t mag = negative ? -std::int64_t{thousandths} : std::int64_t{thousandths};
  std::string whole = std::to_string(mag / 1000);
  if (whole.size() < 2) whole.insert(0, 2 - whole.size(), '0');
  std::string frac = std::to_string(mag % 1000);
  frac.insert(0, 3 - frac.size(), '0');
  return (negative ? "-" : "") + whole + "." + frac;
}

// ---- Exchanges ----

std::string clsQLSCL::ReadScaleStatus() { return ParseStatusReply(SendCommand("S")); }

std::string clsQLSCL::ReadWeightText() { return ParseWeightReply(SendCommand("W")); }

void clsQLSCL::ZeroScaleCommand() {
  std::string reply = SendCommand("Z");
  if (reply.empty() || ParseStatusReply(reply).empty()) mbln_CenterOfZero = false;
}

bool clsQLSCL::ReadScaleAttributes() {
  bool allAnswered = true;

  std::string a = SendCommand("A");
  if (a.empty()) {
    allAnswered = false;
  } else if (a.find(QL_LF) == 0 && a.find(QL_CR) == 6 && a.find(QL_ETX) == 7) {
    mbln_CapDisplay = a[1] == 'T';
    mbln_CapDisplayText = a[2] == 'T';
    mbln_CapPriceCalculating = a[3] == 'T';
    mbln_CapTareWeight = a[4] == 'T';
    mbln_CapZeroScale = a[5] == 'T';
  }

  std::string m = SendCommand("m");
  if (m.empty()) {
    allAnswered = false;
  } else if (m.find(QL_LF) == 0) {
    std::size_t end = m.find(QL_FRAME_END);
    std::int32_t value = 0;
    // Digits that do not form a number leave the profile's value.
    if (end != npos && DigitsToLong(m.substr(1, end - 1) + "000", &value))
      mlng_MaximumWeight = value;
  }

  std::string u = SendCommand("u");
  if (u.empty()) {
    allAnswered = false;
  } else if (u.find(QL_LF) == 0 && u.find(QL_FRAME_END) != npos) {
    mlng_WeightUnit = UnitTextToWeightUnit(u.substr(1, 1));
  }
  return allAnswered;
}

namespace {
bool IsAck(const std::string& reply) { return reply == QL_REPLY_ACK; }
}  // namespace

bool clsQLSCL::SendUnitPrice(const std::string& priceText) {
  std::string reply = SendCommand(std::string(1, QL_CMD_SETUNITPRICE) + priceText);
  return !reply.empty() && IsAck(reply);
}

bool clsQLSCL::SendTareWeight(const std::string& tareText) {
  std::string reply = SendCommand(std::string(1, QL_CMD_SETTARE) + tareText);
  if (reply.empty()) return false;
  ParseStatusReply(reply);
  return IsAck(reply);
}

bool clsQLSCL::SendDisplayText(const std::string& text) {
  std::string reply = SendCommand(std::string(1, QL_CMD_DISPLAYTEXT) + text);
  if (reply.empty()) return false;
  ParseStatusReply(reply);
  return IsAck(reply);
}

bool clsQLSCL::ReadTareWeight() {
  std::string reply = SendCommand("t");
  if (reply.empty()) {
    mlng_TareWeight = 0;
    return false;
  }
  return !ParseTareReply(reply).empty();
}

bool clsQLSCL::ReadSalesPrice() {
  std::string reply = SendCommand("s");
  if (reply.empty()) {
    mcur_SalesPrice = 0;
    return false;
  }
  return !ParseSalesPriceReply(reply).empty();
}

bool clsQLSCL::ReadUnitPrice() {
  std::string reply = SendCommand("p");
  if (reply.empty()) {
    mcur_UnitPrice = 0;
    return false;
  }
  return !ParseUnitPriceReply(reply).empty();
}

bool clsQLSCL::RecognizeProtocol() {
  std::string reply = SendCommand(std::string(1, QL_ENQ));
  if (reply.empty()) return false;
  if (ToUpperAscii(reply).find("OPOS") == npos) {
    mint_Protocol = 0;
    return true;
  }
  mint_Protocol = 1;
  return ReadScaleAttributes();
}

// ---- Decoding ----

std::string clsQLSCL::ParseStatusReply(const std::string& reply) {
  if (reply.empty()) return "";
  std::size_t lf = reply.find("\nS");
  if (lf == npos) return "";
  std::size_t cr = reply.find(QL_CR, lf + 1);
  if (cr == npos) return "";
  std::string status = reply.substr(lf + 1, cr - lf - 1);
  // Fewer than two status characters is not a status line.
  if (status.size() < 3) return "";
  auto bit = [](char c, int n) { return ((static_cast<unsigned char>(c) >> n) & 1) != 0; };
  mbln_Motion = bit(status[1], 0);
  mbln_CenterOfZero = bit(status[1], 1);
  mbln_UnderCapacity = bit(status[2], 0);
  mbln_OverCapacity = bit(status[2], 1);
  mbln_CalibrationError = bit(status[2], 3);
  if (status.size() == 4) mbln_InitialZeroError = bit(status[3], 3);
  return status;
}

std::int16_t clsQLSCL::FindUnitPosition(const std::string& reply) {
  std::string upper = ToUpperAscii(reply);
  for (const char* unit : {"LB", "KG", "OZ", "GM"}) {
    std::size_t at = upper.find(unit);
    if (at != npos) return static_cast<std::int16_t>(at + 1);
  }
  return 0;
}

std::int32_t clsQLSCL::UnitTextToWeightUnit(const std::string& text) {
  std::string u = ToUpperAscii(text);
  if (u == "1" || u == "GM" || u == "GRAMS") return SCAL_WU_GRAM;
  if (u == "2" || u == "KG" || u == "KILOGRAMS") return SCAL_WU_KILOGRAM;
  if (u == "3" || u == "OZ" || u == "OUNCES") return SCAL_WU_OUNCE;
  if (u == "4" || u == "LB" || u == "POUNDS") return SCAL_WU_POUND;
  return 0;
}

namespace {
// The weight line of a W or t reply in thousandths, with its unit text;
// false when the line cannot be decoded.
bool DecodeWeightLine(const std::string& reply, std::int32_t* thousandths, std::string* unit) {
  std::size_t l = reply.find(QL_LF);
  std::size_t e = reply.find(QL_LINE_BREAK);
  std::int16_t u = clsQLSCL::FindUnitPosition(reply);  // 1-based, 0 when none
  if (l != 0 || u == 0 || e == npos || static_cast<std::size_t>(u) != e + 1 - 2) return false;
  *unit = reply.substr(u - 1, 2);
  std::string field = reply.substr(1, u - 2);
  std::size_t dot = field.find('.');
  std::size_t decimals = dot == npos ? 0 : field.size() - dot - 1;
  if (decimals >= 4) return false;
  std::string digits;
  for (char c : field)
    if (clsQLSCL::IsDigitChar(c)) digits += c;
  digits.append(3 - decimals, '0');
  return DigitsToLong(digits, thousandths);
}
}  // namespace

std::string clsQLSCL::ParseWeightReply(const std::string& reply) {
  std::string result;
  if (reply.empty()) {
    mlng_WeightData = 0;
    return result;
  }
  std::int32_t weight = 0;
  std::string unit;
  if (DecodeWeightLine(reply, &weight, &unit)) {
    mlng_WeightData = weight;
    mstr_WeightUnitText = unit;
    mlng_WeightUnit = UnitTextToWeightUnit(unit);
    result = Pad4(weight);
  } else {
    mlng_WeightData = 0;
  }
  ParseStatusReply(reply);
  return result;
}

std::string clsQLSCL::ParseTareReply(const std::string& reply) {
  std::string result;
  if (reply.empty()) {
    mlng_TareWeight = 0;
    return result;
  }
  std::int32_t weight = 0;
  std::string unit;
  if (DecodeWeightLine(reply, &weight, &unit)) {
    mlng_TareWeight = weight;
    mstr_WeightUnitText = unit;
    mlng_WeightUnit = UnitTextToWeightUnit(unit);
    result = Pad4(weight);
  } else {
    mlng_TareWeight = 0;
  }
  ParseStatusReply(reply);
  return result;
}

bool clsQLSCL::IsDigitChar(char c) { return c >= '0' && c <= '9'; }

std::string clsQLSCL::ValidatePriceText(const std::string& text) {
  // A price beyond the currency's range is as unusable as a malformed one.
  Currency value = 0;
  return ParseCurrency(text, &value) ? text : "0.00";
}

std::string clsQLSCL::ParseSalesPriceReply(const std::string& reply) {
  std::size_t end = reply.find(QL_FRAME_END);
  if (reply.empty() || reply.find(QL_LF) != 0 || end == npos || end < 2) {
    mcur_SalesPrice = 0;
    return "";
  }
  std::string text = ValidatePriceText(reply.substr(1, end - 1));
  mcur_SalesPrice = PriceTextToCurrency(text);
  return text;
}

std::string clsQLSCL::ParseUnitPriceReply(const std::string& reply) {
  std::size_t end = reply.find(QL_CR);
  if (reply.empty() || reply.find(QL_LF) != 0 || end == npos || end < 2) {
    mcur_UnitPrice = 0;
    return "";
  }
  std::string text = ValidatePriceText(reply.substr(1, end - 1));
  mcur_UnitPrice = PriceTextToCurrency(text);
  return text;
}

namespace {
// 0-based positions of the transaction reply's landmarks: S the status
// line's <LF>, A the <CR><LF> after it, B the one after the unit price line.
struct TransactionMarks {
  std::size_t s = npos, a = npos, b = npos;
  bool usable = false;
};
TransactionMarks FindTransactionMarks(const std::string& reply) {
  TransactionMarks m;
  m.s = reply.find("\nS");
  if (m.s == npos) return m;
  m.a = reply.find(QL_LINE_BREAK, m.s);
  if (m.a == npos || m.a < m.s + 4) return m;
  m.b = reply.find(QL_LINE_BREAK, m.a + 2);
  m.usable = m.b != npos && m.b > m.a;
  return m;
}
}  // namespace

bool clsQLSCL::ParseTransactionUnitPrice(const std::string& reply) {
  TransactionMarks m = FindTransactionMarks(reply);
  if (!m.usable) {
    mcur_UnitPrice = 0;
    return false;
  }
  mcur_UnitPrice = PriceTextToCurrency(ValidatePriceText(reply.substr(m.a + 2, m.b - m.a - 2)));
  return true;
}

bool clsQLSCL::ParseTransactionSalesPrice(const std::string& reply) {
  TransactionMarks m = FindTransactionMarks(reply);
  std::size_t c = m.usable ? reply.find(QL_FRAME_END, m.b + 2) : npos;
  if (c == npos) {
    mcur_SalesPrice = 0;
    return false;
  }
  mcur_SalesPrice = PriceTextToCurrency(ValidatePriceText(reply.substr(m.b + 2, c - m.b - 2)));
  return true;
}

namespace {
struct Outcome {
  std::int32_t resultCode;
  std::int32_t extended;
  bool fatal;
};
}  // namespace

bool clsQLSCL::EvaluateWeightReply(const std::string& reply) {
  ParseWeightReply(reply);
  Outcome o{OPOS_SUCCESS, 0, false};
  if (mbln_OverCapacity)
    o = {OPOS_E_EXTENDED, OPOS_ESCAL_OVERWEIGHT, true};
  else if (mbln_Motion)
    o = {OPOS_E_FAILURE, QL_ESCAL_NOTSTABLE, false};
  else if (mbln_UnderCapacity)
    o = {OPOS_E_FAILURE, QL_ESCAL_BELOWZERO, true};
  else if (mbln_CalibrationError)
    o = {OPOS_E_FAILURE, QL_ESCAL_CALIBRATIONERROR, true};
  else if (mbln_InitialZeroError)
    o = {OPOS_E_FAILURE, QL_ESCAL_INITIALZEROERROR, true};
  else if (mlng_WeightData == 0 && !mbln_ZeroValid)
    o = {OPOS_E_FAILURE, QL_ESCAL_WEIGHTISZERO, false};
  mlng_ResultCode = o.resultCode;
  mlng_ResultCodeExtended = o.extended;
  mbln_ReadFatal = o.fatal;
  if (o.resultCode != OPOS_SUCCESS) {
    mlng_WeightData = 0;
    return false;
  }
  return true;
}

bool clsQLSCL::EvaluateTransactionReply(const std::string& reply) {
  if (!EvaluateWeightReply(reply)) return false;
  const bool unitOk = ParseTransactionUnitPrice(reply);
  const bool salesOk = ParseTransactionSalesPrice(reply);
  if (!unitOk || !salesOk) {
    ClearLatchedValues();
    mlng_ResultCode = OPOS_E_FAILURE;
    mlng_ResultCodeExtended = QL_ESCAL_OTHERERROR;
    mbln_ReadFatal = false;
    return false;
  }
  mlng_LatchedWeight = mlng_WeightData;
  mcur_LatchedUnitPrice = mcur_UnitPrice;
  mcur_LatchedSalesPrice = mcur_SalesPrice;
  mlng_ResultCode = OPOS_SUCCESS;
  mlng_ResultCodeExtended = 0;
  mbln_ReadFatal = false;
  return true;
}

}  // namespace ql
