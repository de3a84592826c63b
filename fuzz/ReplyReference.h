// The scale's replies read plainly from the protocol's layout rules, one
// character at a time, sharing no code with the service object: the other
// side of the differential targets. Slow and obvious on purpose.
#pragma once

#include <cstdint>
#include <limits>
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
  const std::string two = "Wt", one = "SAmuCpsPTD";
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
  const std::string kept = bytes.substr(0, kKept);
  const std::size_t end = FindPair(kept, '\r', '\x03');
  if (end == std::string::npos) return {"", kept.size() >= kKept ? kBadPacket : kRxTimeout};
  if (kept[0] != '\n') return {"", kBadPacket};
  // A second frame begun behind the first: two replies, neither taken.
  for (std::size_t i = end + 2; i < kept.size(); ++i)
    if (kept[i] == '\n') return {"", kBadPacket};
  if (FindPair(kept, '\r', '\x03', end + 2) != std::string::npos) return {"", kBadPacket};
  const std::string frame = kept.substr(0, end + 2);
  if (command != '\x05') {
    for (std::size_t i = 0; i + 3 < frame.size(); ++i)
      if (frame[i] == '\n' && frame[i + 1] == '?' && frame[i + 2] == '\r' && frame[i + 3] == '\x03')
        return {"", kInvalidCommand};
  }
  std::size_t lines = 0;
  for (char c : frame) lines += c == '\n' ? 1 : 0;
  if (LinesOf(command) != 0 && lines != LinesOf(command)) return {"", kBadPacket};
  // A status frame answers only the status commands (and the enquiry, which
  // takes any frame).
  if (command != 'S' && command != 'Z' && command != '\x05' && IsStatusFrame(frame))
    return {"", kBadPacket};
  return {kept, 0};
}

struct Status {
  bool found = false;
  std::string text;
  bool motion = false, centre = false, under = false, over = false, calibration = false,
       initialZero = false, third = false;
};

inline Status ReadStatus(const std::string& reply) {
  Status s;
  const std::size_t lf = FindPair(reply, '\n', 'S');
  if (lf == std::string::npos) return s;
  std::size_t cr = lf + 1;
  while (cr < reply.size() && reply[cr] != '\r') ++cr;
  if (cr == reply.size()) return s;
  s.text = reply.substr(lf + 1, cr - lf - 1);
  if (s.text.size() < 3) return s;
  s.found = true;
  auto bit = [](char c, int n) { return ((static_cast<unsigned char>(c) >> n) & 1) == 1; };
  s.motion = bit(s.text[1], 0);
  s.centre = bit(s.text[1], 1);
  s.under = bit(s.text[2], 0);
  s.over = bit(s.text[2], 1);
  s.calibration = bit(s.text[2], 3);
  s.third = s.text.size() == 4;
  if (s.third) s.initialZero = bit(s.text[3], 3);
  return s;
}

struct WeightLine {
  bool ok = false;
  std::int32_t thousandths = 0;
  std::int32_t unitCode = 0;  // OPOS weight unit
};

inline WeightLine ReadWeightLine(const std::string& reply) {
  WeightLine w;
  // The first of LB, KG, OZ, GM that occurs anywhere, in that preference.
  const char* units[] = {"LB", "KG", "OZ", "GM"};
  std::size_t u = std::string::npos;
  std::int32_t code = 0;
  for (int k = 0; k < 4 && u == std::string::npos; ++k) {
    for (std::size_t i = 0; i + 1 < reply.size(); ++i) {
      if (Upper(reply[i]) == units[k][0] && Upper(reply[i + 1]) == units[k][1]) {
        u = i;
        code = k == 0 ? 4 : k == 1 ? 2 : k == 2 ? 3 : 1;
        break;
      }
    }
  }
  const std::size_t e = FindPair(reply, '\r', '\n');
  if (reply.empty() || reply[0] != '\n' || u == std::string::npos || e == std::string::npos ||
      u + 2 != e)
    return w;
  const std::string field = reply.substr(1, u - 1);
  std::size_t decimals = 0;
  const std::size_t dot = field.find('.');
  if (dot != std::string::npos) decimals = field.size() - dot - 1;
  if (decimals >= 4) return w;
  std::int64_t value = 0;
  bool anyDigit = false;
  for (char c : field) {
    if (c < '0' || c > '9') continue;
    anyDigit = true;
    value = value * 10 + (c - '0');
    if (value > kLongMax) return w;
  }
  // No digit and three decimals leaves no number at all.
  if (!anyDigit && decimals == 3) return w;
  for (std::size_t i = decimals; i < 3; ++i) value *= 10;
  if (value > kLongMax) return w;
  w.ok = true;
  w.thousandths = static_cast<std::int32_t>(value);
  w.unitCode = code;
  return w;
}

// The outcome of one synchronous weight attempt on a reply that arrived in
// one piece, for a scale whose status flags were all clear before.
struct Reading {
  std::int32_t result = 0, extended = 0;
  std::int32_t weight = 0;
  std::int32_t unitCode = 0;
};

inline Reading ReadWeight(const std::string& bytes, bool zeroValid, char command = 'W') {
  const Framing f = Frame(bytes, command);
  if (f.extended != 0) return {kFailure, f.extended, 0, 0};
  const WeightLine w = ReadWeightLine(f.text);
  const Status s = ReadStatus(f.text);
  const std::int32_t weight = w.ok ? w.thousandths : 0;
  if (s.over) return {kExtended, kOverweight, 0, 0};
  if (s.motion) return {kFailure, kNotStable, 0, 0};
  if (s.under) return {kFailure, kBelowZero, 0, 0};
  if (s.calibration) return {kFailure, kCalibration, 0, 0};
  if (s.initialZero) return {kFailure, kInitialZero, 0, 0};
  if (weight == 0 && !zeroValid) return {kFailure, kWeightIsZero, 0, 0};
  return {0, 0, weight, w.ok ? w.unitCode : -1};
}

// A price text's value in ten-thousandths: digits and at most one point with
// at most four digits after it; anything else, or a value beyond the
// currency, reads as 0.
inline std::int64_t PriceValue(const std::string& text) {
  if (text.empty()) return 0;
  std::int64_t whole = 0, frac = 0;
  int fracDigits = 0;
  bool point = false;
  for (char c : text) {
    if (c == '.') {
      if (point) return 0;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return 0;
    if (point) {
      if (++fracDigits > 4) return 0;
      frac = frac * 10 + (c - '0');
    } else {
      if (whole > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return 0;
      whole = whole * 10 + (c - '0');
    }
  }
  for (int i = fracDigits; i < 4; ++i) frac *= 10;
  if (whole > (std::numeric_limits<std::int64_t>::max() - frac) / 10000) return 0;
  return whole * 10000 + frac;
}

}  // namespace ql::fuzz::ref
