// The scale's replies read plainly from the protocol's layout rules and the
// rules of docs/SALE-WEIGHT.md, one character at a time, sharing no code
// with the service object: the other side of the differential targets. Slow
// and obvious on purpose.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace ql::fuzz::ref {

constexpr std::int32_t kFailure = 111, kExtended = 114, kTimeout = 112;
// Extended codes.
constexpr std::int32_t kNotStable = 1, kWeightIsZero = 2, kBelowZero = 3, kBadPacket = 5,
                       kInvalidCommand = 6, kRxTimeout = 7, kCalibration = 8, kInitialZero = 9,
                       kOverweight = 201;
// The link keeps this many characters of a reply and no more.
constexpr std::size_t kKept = 256;
constexpr std::int64_t kLongMax = std::numeric_limits<std::int32_t>::max();

inline bool At(const std::string& s, std::size_t i, char a, char b) {
  return i + 1 < s.size() && s[i] == a && s[i + 1] == b;
}

inline std::size_t FindPair(const std::string& s, char a, char b, std::size_t from = 0) {
  for (std::size_t i = from; i + 1 < s.size(); ++i)
    if (s[i] == a && s[i + 1] == b) return i;
  return std::string::npos;
}

inline char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// What the link makes of a reply that arrives in one piece: the text the
// decoding sees, or the extended code of a rejected reply.
struct Framing {
  std::string text;
  std::int32_t extended = 0;
};

// The lines a command's reply has when its layout is fixed; 0 when not.
inline std::size_t LinesOf(char command) {
  const std::string two = "Wt", one = "SAmuCpsPTD\x05";
  if (two.find(command) != std::string::npos) return 2;
  if (one.find(command) != std::string::npos) return 1;
  return 0;
}

// <LF> S, two or three characters, <CR><ETX>, and nothing else.
inline bool IsStatusFrame(const std::string& frame) {
  if (frame.size() != 6 && frame.size() != 7) return false;
  if (frame[0] != '\n' || frame[1] != 'S') return false;
  for (std::size_t i = 2; i + 2 < frame.size(); ++i)
    if (frame[i] == '\r' || frame[i] == '\n' || frame[i] == '\x03') return false;
  return At(frame, frame.size() - 2, '\r', '\x03');
}

inline Framing Frame(const std::string& bytes, char command) {
  // No answer is that long: whatever the bytes hold, the line is babbling.
  if (bytes.size() >= kKept) return {"", kBadPacket};
  const std::string& kept = bytes;
  const std::size_t end = FindPair(kept, '\r', '\x03');
  if (end == std::string::npos) return {"", kRxTimeout};
  if (kept[0] != '\n') return {"", kBadPacket};
  // A second frame begun behind the first: two replies, neither taken.
  for (std::size_t i = end + 2; i < kept.size(); ++i)
    if (kept[i] == '\n') return {"", kBadPacket};
  const std::string frame = kept.substr(0, end + 2);
  if (command != '\x05') {
    for (std::size_t i = 0; i + 3 < frame.size(); ++i)
      if (frame[i] == '\n' && frame[i + 1] == '?' && frame[i + 2] == '\r' && frame[i + 3] == '\x03')
        return {"", kInvalidCommand};
  }
  std::size_t lines = 0;
  for (char c : frame) lines += c == '\n' ? 1 : 0;
  if (LinesOf(command) != 0 && lines != LinesOf(command)) return {"", kBadPacket};
  // A status frame answers only the status commands, and they take nothing
  // else.
  if ((command == 'S' || command == 'Z') != IsStatusFrame(frame)) return {"", kBadPacket};
  // The acknowledgement answers only the commands that set something.
  if (frame == "\n\x06\r\x03" && std::string("PTD").find(command) == std::string::npos)
    return {"", kBadPacket};
  // Bytes behind the frame that begin no frame are noise: the answer is the
  // frame alone (and the line is no longer trusted for the next command).
  return {frame, 0};
}

// ---- When a reply is a sale weight (docs/SALE-WEIGHT.md), rule by rule ----

// The lines of a frame: the text after each <LF> up to the <CR> that ends
// it (or the end of the text).
inline std::string LineAt(const std::string& text, std::size_t lf) {
  std::string line;
  for (std::size_t i = lf + 1; i < text.size() && text[i] != '\r'; ++i) line += text[i];
  return line;
}

// The <LF> of the second line: the one right after the first <CR><LF>.
inline std::size_t SecondLine(const std::string& text) {
  const std::size_t crlf = FindPair(text, '\r', '\n');
  return crlf == std::string::npos ? std::string::npos : crlf + 1;
}

struct Status {
  bool found = false;  // "S" and at least two status characters
  std::string text;
  bool motion = false, centre = false, under = false, over = false, calibration = false,
       initialZero = false;
};

// A status line: "S", then status characters. Character 1 bit 0 motion,
// bit 1 centre; character 2 bit 0 under, bit 1 over, bit 3 calibration;
// character 3 bit 3 initial zero, only when there are exactly three. A
// flag the line does not carry is clear: nothing comes from elsewhere.
inline Status StatusOfLine(const std::string& line) {
  Status s;
  if (line.size() < 3 || line[0] != 'S') return s;
  s.found = true;
  s.text = line;
  auto bit = [](char c, int n) { return (static_cast<unsigned char>(c) & (1u << n)) != 0; };
  s.motion = bit(line[1], 0);
  s.centre = bit(line[1], 1);
  s.under = bit(line[2], 0);
  s.over = bit(line[2], 1);
  s.calibration = bit(line[2], 3);
  s.initialZero = line.size() == 4 && bit(line[3], 3);
  return s;
}

// The status line of an S or Z reply: the first line that begins with S.
inline Status ReadStatus(const std::string& reply) {
  const std::size_t lf = FindPair(reply, '\n', 'S');
  if (lf == std::string::npos) return {};
  bool ended = false;
  for (std::size_t i = lf + 1; i < reply.size(); ++i) ended = ended || reply[i] == '\r';
  if (!ended) return {};
  return StatusOfLine(LineAt(reply, lf));
}

// The status line of a W, t or X reply: its second line, and no other.
inline Status ReadSecondLineStatus(const std::string& reply) {
  const std::size_t lf = SecondLine(reply);
  if (reply.empty() || reply[0] != '\n' || lf == std::string::npos) return {};
  bool ended = false;
  for (std::size_t i = lf + 1; i < reply.size(); ++i) ended = ended || reply[i] == '\r';
  if (!ended) return {};
  return StatusOfLine(LineAt(reply, lf));
}

struct WeightLine {
  bool ok = false;
  std::int32_t thousandths = 0;
  bool minus = false;
  std::int32_t unitCode = 0;  // OPOS weight unit
};

// The weight line: a field, then a known unit (LB, KG, OZ, GM in any case)
// as the last two characters before the first <CR><LF>, and that unit the
// first the reply holds when looked for in that order. The field has at
// least one digit and at most three characters after its first point; its
// digits in thousandths fit a Long. Other characters are ignored, except
// that a minus sign marks a reading below zero.
inline WeightLine ReadWeightLine(const std::string& reply) {
  WeightLine w;
  const std::size_t e = FindPair(reply, '\r', '\n');
  if (reply.empty() || reply[0] != '\n' || e == std::string::npos || e < 3) return w;
  const std::string units[] = {"LB", "KG", "OZ", "GM"};
  const std::int32_t codes[] = {4, 2, 3, 1};
  std::size_t first = std::string::npos;
  std::int32_t code = 0;
  for (int k = 0; k < 4 && first == std::string::npos; ++k) {
    for (std::size_t i = 0; i + 1 < reply.size(); ++i) {
      if (Upper(reply[i]) == units[k][0] && Upper(reply[i + 1]) == units[k][1]) {
        first = i;
        code = codes[k];
        break;
      }
    }
  }
  if (first != e - 2) return w;
  const std::string field = reply.substr(1, e - 3);
  std::size_t afterPoint = 0;
  bool point = false;
  for (char c : field) {
    if (point) ++afterPoint;
    if (c == '.') point = true;
  }
  if (afterPoint > 3) return w;
  std::int64_t value = 0;
  int digits = 0;
  for (char c : field) {
    if (c == '-') w.minus = true;
    if (c < '0' || c > '9') continue;
    ++digits;
    value = value * 10 + (c - '0');
    if (value > kLongMax) return w;
  }
  if (digits == 0) return w;
  for (std::size_t i = afterPoint; i < 3; ++i) value *= 10;
  if (value > kLongMax) return w;
  w.ok = true;
  w.thousandths = static_cast<std::int32_t>(value);
  w.unitCode = code;
  return w;
}

// The outcome of one weight attempt on a reply that arrived in one piece,
// whatever replies came before it.
struct Reading {
  std::int32_t result = 0, extended = 0;
  std::int32_t weight = 0;
  std::int32_t unitCode = 0;
};

inline Reading ReadWeight(const std::string& bytes, bool zeroValid, char command = 'W') {
  const Framing f = Frame(bytes, command);
  if (f.extended != 0) return {kFailure, f.extended, 0, 0};
  const Status s = ReadSecondLineStatus(f.text);
  const WeightLine w = ReadWeightLine(f.text);
  if (!s.found) return {kFailure, kBadPacket, 0, 0};
  if (s.over) return {kExtended, kOverweight, 0, 0};
  if (s.motion) return {kFailure, kNotStable, 0, 0};
  if (s.under || (w.ok && w.minus)) return {kFailure, kBelowZero, 0, 0};
  if (s.calibration) return {kFailure, kCalibration, 0, 0};
  if (s.initialZero) return {kFailure, kInitialZero, 0, 0};
  if (!w.ok) return {kFailure, kBadPacket, 0, 0};
  if (w.thousandths == 0 && !zeroValid) return {kFailure, kWeightIsZero, 0, 0};
  return {0, 0, w.thousandths, w.unitCode};
}

// The price lines of an X reply: the third line up to its <CR><LF>, the
// fourth up to the frame's <CR><ETX>.
struct Prices {
  bool ok = false;
  std::string unit, sales;
};

inline Prices ReadTransactionPrices(const std::string& reply) {
  Prices p;
  const std::size_t s = SecondLine(reply);
  if (s == std::string::npos) return p;
  const std::size_t a = FindPair(reply, '\r', '\n', s);
  if (a == std::string::npos || a < s + 4) return p;
  const std::size_t b = FindPair(reply, '\r', '\n', a + 2);
  if (b == std::string::npos) return p;
  const std::size_t c = FindPair(reply, '\r', '\x03', b + 2);
  if (c == std::string::npos) return p;
  p.ok = true;
  p.unit = reply.substr(a + 2, b - a - 2);
  p.sales = reply.substr(b + 2, c - b - 2);
  return p;
}

// A price text's value in ten-thousandths: digits and at most one point with
// at most four digits after it; anything else, or a value beyond the
// currency, is no price.
inline std::optional<std::int64_t> PriceOf(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::int64_t whole = 0, frac = 0;
  int fracDigits = 0;
  bool point = false;
  for (char c : text) {
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    if (point) {
      if (++fracDigits > 4) return std::nullopt;
      frac = frac * 10 + (c - '0');
    } else {
      if (whole > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
      whole = whole * 10 + (c - '0');
    }
  }
  for (int i = fracDigits; i < 4; ++i) frac *= 10;
  if (whole > (std::numeric_limits<std::int64_t>::max() - frac) / 10000) return std::nullopt;
  return whole * 10000 + frac;
}

// The same where a malformed price line reads as 0 (inside a transaction).
inline std::int64_t PriceValue(const std::string& text) { return PriceOf(text).value_or(0); }

}  // namespace ql::fuzz::ref
