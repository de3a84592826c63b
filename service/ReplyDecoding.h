// The scale's replies decoded: each decoder takes one reply and returns what
// it says (a weight, a unit, status flags, a price) or why it cannot be
// read. Nothing here keeps state, so nothing of one reply can reach the
// reading of the next; the service object applies what a reply says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/Currency.h"

namespace ql {

// Why a line of a reply cannot be read; kNone when it can.
enum class LineFault : std::uint8_t {
  kNone,
  kMissing,          // not where the reply's layout puts it
  kTooShort,         // a status line with fewer than two status characters
  kNoUnit,           // no unit directly before the weight line's <CR><LF>
  kNoDigits,         // a weight field without a digit
  kTooManyDecimals,  // four or more characters after the point
  kTooLarge,         // more thousandths than a Long holds
};

// One status line. A flag the line does not carry (the initial zero error
// of a line with other than three status characters) is clear.
struct ScaleStatus {
  LineFault fault = LineFault::kMissing;
  std::string text;  // "S" and the status characters
  bool motion = false, centerOfZero = false, underCapacity = false, overCapacity = false,
       calibrationError = false, initialZeroError = false;
  bool Usable() const { return fault == LineFault::kNone; }
};

// The weight line of a W, t or X reply.
struct WeightLine {
  LineFault fault = LineFault::kMissing;
  std::int32_t thousandths = 0;  // the digits' value, without the sign
  bool minus = false;            // the field holds a minus sign
  std::string unitText;          // the unit's two characters as received
  std::int32_t unit = 0;         // its OPOS weight unit code
  bool Usable() const { return fault == LineFault::kNone; }
};

// A W, t or X reply: its first line and the status line that follows it.
struct WeightReply {
  WeightLine weight;
  ScaleStatus status;
};

// What one weight or transaction reply comes to as a reading.
struct WeightVerdict {
  std::int32_t resultCode = 0;
  std::int32_t extended = 0;
  bool fatal = false;       // another attempt is pointless
  std::int32_t weight = 0;  // thousandths, when usable
  bool Usable() const { return resultCode == 0; }
};

// The status characters of a line "S..." (without <LF> and <CR>).
ScaleStatus DecodeStatusLine(std::string_view line);
// The status line of an S or Z reply: the first <LF>S up to its <CR>.
ScaleStatus ParseStatusReply(const std::string& reply);
// The weight line of a reply that begins with one.
WeightLine DecodeWeightLine(const std::string& reply);
// The weight line and the status line that follows it.
WeightReply ParseWeightReply(const std::string& reply);
// The verdict on a decoded weight reply: the first of these that applies
// decides. A status line that cannot be read; over capacity; motion; under
// capacity or a minus sign; calibration error; initial zero error; a weight
// line that cannot be read; a zero weight not accepted; else a reading.
WeightVerdict EvaluateReading(const WeightReply& reply, bool zeroValid);
// What a weight reply says of the scale as a status event (SCAL_SUE_*):
// not ready (an unreadable status line, a calibration or initial zero
// error, an unreadable weight line), over capacity, under zero (under
// capacity or a minus sign), unstable (motion), zero, else a stable weight,
// which *weight then holds (thousandths).
std::int32_t LiveWeightStatus(const WeightReply& reply, std::int32_t* weight);
// The price lines of an X reply (the third and fourth lines); nothing when
// the line is not there. A malformed price reads as 0.
std::optional<Currency> ParseTransactionUnitPrice(const std::string& reply);
std::optional<Currency> ParseTransactionSalesPrice(const std::string& reply);
// The price of a p or s reply; nothing when the reply has no price line.
std::optional<Currency> ParseUnitPriceReply(const std::string& reply);
std::optional<Currency> ParseSalesPriceReply(const std::string& reply);

}  // namespace ql
