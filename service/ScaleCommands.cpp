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
#include "service/ReplyDecoding.h"
#include "service/clsQLSCL.h"

namespace ql {

namespace {
constexpr auto npos = std::string::npos;

// Digits as a number; false when there are none or it does not fit 32 bits.
bool DigitsToLong(const std::string& digits, std::int32_t* value) {
  std::uint64_t v = 0;
  // The limit is INT32_MAX, so the cast below cannot wrap.
  if (!ParseUnsigned(digits, std::numeric_limits<std::int32_t>::max(), &v)) return false;
  *value = static_cast<std::int32_t>(v);
  return true;
}

// Left-pads to four digits: 7 gives "0007", while 12345 stays "12345".
std::string Pad4(std::int32_t n) {
  std::string s = std::to_string(n);
  return s.size() < 4 ? std::string(4 - s.size(), '0') + s : s;
}
}  // namespace

Currency PriceTextToCurrency(const std::string& text) {
  Currency v = 0;
  // Unparseable or out-of-range text reads as 0.
  return ParseCurrency(text, &v) ? v : 0;
}

std::string FormatUnitPriceArgument(Currency price) {
  // A zero price is always sent as "0.00", whatever CurrencyText would give.
  return price == 0 ? "0.00" : CurrencyText(price);
}

// Formats thousandths as at least two whole digits and exactly three decimals: 250 gives "00.250",
// -1500 gives "-01.500".
std::string FormatTareArgument(std::int32_t thousandths) {
  const bool negative = thousandths < 0;
  // Widened to 64 bits so negating the most negative int32 does not overflow.
  std::int64_t mag = negative ? -std::int64_t{thousandths} : std::int64_t{thousandths};
  std::string whole = std::to_string(mag / 1000);
  if (whole.size() < 2) whole.insert(0, 2 - whole.size(), '0');
  std::string frac = std::to_string(mag % 1000);
  frac.insert(0, 3 - frac.size(), '0');
  return (negative ? "-" : "") + whole + "." + frac;
}

// ---- Exchanges ----

std::string clsQLSCL::ReadScaleStatus() {
  const ScaleStatus status = ParseStatusReply(SendCommand("S"));
  // An unreadable status leaves every flag as it was and returns empty text.
  if (!status.Usable()) return "";
  ApplyStatus(status);
  return status.text;
}

std::string clsQLSCL::ReadWeightText() {
  const WeightReply reply = ParseWeightReply(SendCommand("W"));
  // The status is applied even when the weight line cannot be read.
  if (reply.status.Usable()) ApplyStatus(reply.status);
  if (!reply.weight.Usable()) {
    // An unreadable weight clears the stored weight but keeps the previous unit.
    mlng_WeightData = 0;
    return "";
  }
  mlng_WeightData = reply.weight.thousandths;
  ApplyUnit(reply.weight);
  return Pad4(reply.weight.thousandths);
}

void clsQLSCL::ZeroScaleCommand() {
  const ScaleStatus status = ParseStatusReply(SendCommand("Z"));
  // Only the center-of-zero flag is cleared when the Z reply has no usable status; the other flags
  // keep their values.
  if (status.Usable())
    ApplyStatus(status);
  else
    mbln_CenterOfZero = false;
}

void clsQLSCL::ApplyStatus(const ScaleStatus& status) {
  mbln_Motion = status.motion;
  mbln_CenterOfZero = status.centerOfZero;
  mbln_UnderCapacity = status.underCapacity;
  mbln_OverCapacity = status.overCapacity;
  mbln_CalibrationError = status.calibrationError;
  mbln_InitialZeroError = status.initialZeroError;
}

void clsQLSCL::ApplyUnit(const WeightLine& line) {
  mstr_WeightUnitText = line.unitText;
  mlng_WeightUnit = line.unit;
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
    // The m reply gives whole units; appending "000" yields thousandths, so "15" becomes 15000.
    std::int32_t value = 0;
    // Digits that do not form a number leave the profile's value.
    if (end != npos && DigitsToLong(m.substr(1, end - 1) + "000", &value))
      mlng_MaximumWeight = value;
  }

  std::string u = SendCommand("u");
  if (u.empty()) {
    allAnswered = false;
  } else if (u.find(QL_LF) == 0 && u.find(QL_FRAME_END) != npos) {
    // Only the one character after <LF> is read, so only the codes "1" to "4" map to a unit;
    // anything else gives 0.
    mlng_WeightUnit = UnitTextToWeightUnit(u.substr(1, 1));
  }
  // True only when all three commands got a non-empty reply, whether or not their contents could
  // be used.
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
  // Only a reply equal to the acknowledgment counts as success.
  return IsAck(SendCommand(std::string(1, QL_CMD_SETTARE) + tareText));
}

bool clsQLSCL::SendDisplayText(const std::string& text) {
  return IsAck(SendCommand(std::string(1, QL_CMD_DISPLAYTEXT) + text));
}

bool clsQLSCL::ReadTareWeight() {
  // A t reply is decoded as a weight line only; any status line in it is not applied.
  const WeightLine tare = DecodeWeightLine(SendCommand("t"));
  if (!tare.Usable()) {
    mlng_TareWeight = 0;
    return false;
  }
  mlng_TareWeight = tare.thousandths;
  ApplyUnit(tare);
  return true;
}

namespace {
// The price line of a p or s reply is a price: a reply that is anything
// else (an error text, a number with a comma) is no price of 0.00.
std::optional<Currency> PriceAnswer(const std::string& reply, std::size_t end,
                                    std::optional<Currency> (*parse)(const std::string&)) {
  if (end == std::string::npos || end < 2) return std::nullopt;
  const std::string text = reply.substr(1, end - 1);
  // Text that ValidatePriceText would replace with "0.00" is not a price; text that is already a
  // valid price passes unchanged.
  if (clsQLSCL::ValidatePriceText(text) != text) return std::nullopt;
  return parse(reply);
}
}  // namespace

bool clsQLSCL::ReadSalesPrice() {
  const std::string reply = SendCommand("s");
  const std::optional<Currency> price =
      PriceAnswer(reply, reply.find(QL_FRAME_END), ParseSalesPriceReply);
  // The stored price is 0 whenever no price could be read.
  mcur_SalesPrice = price.value_or(0);
  // No answer keeps the line's own code; an answer that is no price is a bad reply.
  if (!price && !reply.empty()) mlng_RxStatus = QL_ESCAL_RXDBADPACKET;
  return price.has_value();
}

bool clsQLSCL::ReadUnitPrice() {
  const std::string reply = SendCommand("p");
  // The p reply's price line ends at <CR>, the s reply's at the frame end.
  const std::optional<Currency> price = PriceAnswer(reply, reply.find(QL_CR), ParseUnitPriceReply);
  mcur_UnitPrice = price.value_or(0);
  if (!price && !reply.empty()) mlng_RxStatus = QL_ESCAL_RXDBADPACKET;
  return price.has_value();
}

bool clsQLSCL::RecognizeProtocol() {
  // An empty reply means no scale answered: false, with the protocol left unchanged.
  std::string reply = SendCommand(std::string(1, QL_ENQ));
  if (reply.empty()) return false;
  // The reply is matched case-insensitively. Without OPOS the scale gets protocol 0 and no
  // attribute queries.
  if (ToUpperAscii(reply).find("OPOS") == npos) {
    mint_Protocol = 0;
    return true;
  }
  mint_Protocol = 1;
  // The result then depends on all three attribute commands being answered.
  return ReadScaleAttributes();
}

// ---- Text procedures ----

std::int16_t clsQLSCL::FindUnitPosition(const std::string& reply) {
  std::string upper = ToUpperAscii(reply);
  // Units are tried in this order, not by where they occur: a reply holding both KG and LB yields
  // LB's position.
  for (const char* unit : {"LB", "KG", "OZ", "GM"}) {
    std::size_t at = upper.find(unit);
    // 1-based, so 0 stays free to mean no unit.
    if (at != npos) return static_cast<std::int16_t>(at + 1);
  }
  return 0;
}

std::int32_t clsQLSCL::UnitTextToWeightUnit(const std::string& text) {
  std::string u = ToUpperAscii(text);
  // Accepts the numeric code, the two-letter abbreviation or the full word, in any case; anything
  // else maps to 0.
  if (u == "1" || u == "GM" || u == "GRAMS") return SCAL_WU_GRAM;
  if (u == "2" || u == "KG" || u == "KILOGRAMS") return SCAL_WU_KILOGRAM;
  if (u == "3" || u == "OZ" || u == "OUNCES") return SCAL_WU_OUNCE;
  if (u == "4" || u == "LB" || u == "POUNDS") return SCAL_WU_POUND;
  return 0;
}

bool clsQLSCL::IsDigitChar(char c) { return c >= '0' && c <= '9'; }

std::string clsQLSCL::ValidatePriceText(const std::string& text) {
  // A price beyond the currency's range is as unusable as a malformed one.
  Currency value = 0;
  return ParseCurrency(text, &value) ? text : "0.00";
}

// ---- Evaluation ----

bool clsQLSCL::EvaluateWeightReply(const std::string& reply) {
  const WeightReply decoded = ParseWeightReply(reply);
  const WeightVerdict reading = EvaluateReading(decoded, mbln_ZeroValid);
  // Status is applied only when readable, and the unit only when the weight line is readable too,
  // so an unreadable line never overwrites them with defaults.
  if (decoded.status.Usable()) {
    ApplyStatus(decoded.status);
    if (decoded.weight.Usable()) ApplyUnit(decoded.weight);
  }
  mlng_ResultCode = reading.resultCode;
  mlng_ResultCodeExtended = reading.extended;
  mbln_ReadFatal = reading.fatal;
  // The weight is cleared on every failed reading, including motion.
  mlng_WeightData = reading.Usable() ? reading.weight : 0;
  return reading.Usable();
}

bool clsQLSCL::EvaluateTransactionReply(const std::string& reply) {
  // The weight verdict comes first; prices are only looked at for a usable reading.
  if (!EvaluateWeightReply(reply)) return false;
  const std::optional<Currency> unitPrice = ParseTransactionUnitPrice(reply);
  const std::optional<Currency> salesPrice = ParseTransactionSalesPrice(reply);
  mcur_UnitPrice = unitPrice.value_or(0);
  mcur_SalesPrice = salesPrice.value_or(0);
  // Either price missing discards the reading and the latched values as a non-fatal other error.
  // The parsed prices stay in mcur_UnitPrice and mcur_SalesPrice, with 0 for a missing one.
  if (!unitPrice || !salesPrice) {
    ClearLatchedValues();
    mlng_ResultCode = OPOS_E_FAILURE;
    mlng_ResultCodeExtended = QL_ESCAL_OTHERERROR;
    mbln_ReadFatal = false;
    return false;
  }
  // Weight and both prices are latched together, only after all three were read.
  mlng_LatchedWeight = mlng_WeightData;
  mcur_LatchedUnitPrice = mcur_UnitPrice;
  mcur_LatchedSalesPrice = mcur_SalesPrice;
  mlng_ResultCode = OPOS_SUCCESS;
  mlng_ResultCodeExtended = 0;
  mbln_ReadFatal = false;
  return true;
}

}  // namespace ql
