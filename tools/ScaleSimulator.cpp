/*
 * Simulates a serial scale for tests. Receive gathers bytes into commands ended by CR and logs
 * each one. It answers each from ScaleState through Answer, then passes the reply through Spoil,
 * which applies the one-shot or the standing fault and returns delayed emissions. Control handles
 * text lines that change the state or the faults, or that report the log, the display and the
 * whole state. Weights are kept in thousandths of a unit and prices in ten-thousandths.
 */
#include "tools/ScaleSimulator.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "common/AsciiText.h"
#include "common/Numbers.h"
#include "common/QLCommands.h"

namespace ql::sim {
namespace {

// Caps on the number of logged commands and on the bytes kept for one unfinished command.
constexpr std::size_t kMaxLogged = 10000;
constexpr std::size_t kMaxCommandLength = 1024;

// Two-letter unit for the weight line. Values outside the enum fall back to kilograms, as do the
// three helpers below.
const char* UnitLetters(Unit u) {
  switch (u) {
    case Unit::Gram:
      return "GM";
    case Unit::Kilogram:
      return "KG";
    case Unit::Ounce:
      return "OZ";
    case Unit::Pound:
      return "LB";
  }
  return "KG";
}

const char* UnitWord(Unit u) {
  switch (u) {
    case Unit::Gram:
      return "g";
    case Unit::Kilogram:
      return "kg";
    case Unit::Ounce:
      return "oz";
    case Unit::Pound:
      return "lb";
  }
  return "kg";
}

// Single digit for the units reply.
char UnitDigit(Unit u) {
  switch (u) {
    case Unit::Gram:
      return '1';
    case Unit::Kilogram:
      return '2';
    case Unit::Ounce:
      return '3';
    case Unit::Pound:
      return '4';
  }
  return '2';
}

// Decimals used when state decimals is -1, the "usual" setting.
int UsualDecimals(Unit u) {
  switch (u) {
    case Unit::Gram:
      return 0;
    case Unit::Kilogram:
      return 3;
    case Unit::Ounce:
      return 1;
    case Unit::Pound:
      return 2;
  }
  return 3;
}

// 10^n for n ≥ 0; any n ≤ 0 gives 1.
std::int64_t Pow10(int n) {
  std::int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// Rounds half away from zero.
std::int64_t DivRound(std::int64_t a, std::int64_t b) {
  // Every caller passes a positive b. Example: 1255 / 10 gives q 125, r 5, and 2·5 ≥ 10 makes it
  // 126; -1255 gives -126.
  std::int64_t q = a / b, r = a % b;
  if (2 * (r < 0 ? -r : r) >= b) q += (a < 0 ? -1 : 1);
  return q;
}

// value / 10^decimals as text, always with exactly that many decimals.
std::string FixedText(std::int64_t value, int decimals) {
  // Examples: (-1500, 3) gives "-1.500", and (5, 2) pads the fraction to "0.05". With 0 decimals
  // no point is written.
  std::string sign = value < 0 ? "-" : "";
  std::uint64_t v =
      value < 0 ? static_cast<std::uint64_t>(-value) : static_cast<std::uint64_t>(value);
  std::uint64_t p = static_cast<std::uint64_t>(Pow10(decimals));
  std::string text = sign + std::to_string(v / p);
  if (decimals > 0) {
    std::string frac = std::to_string(v % p);
    text += "." + std::string(static_cast<std::size_t>(decimals) - frac.size(), '0') + frac;
  }
  return text;
}

// Frames a reply: LF, then the body, then QL_FRAME_END.
std::string Frame(const std::string& body) { return std::string(1, QL_LF) + body + QL_FRAME_END; }

// Matching is exact and case-sensitive. Any other word leaves *out unchanged and returns false.
bool OnOff(const std::string& word, bool* out) {
  if (word == "on" || word == "1" || word == "true") return *out = true, true;
  if (word == "off" || word == "0" || word == "false") return *out = false, true;
  return false;
}

// Matching ignores case; "GM" and "Gram" both give grams.
bool ParseUnit(std::string word, Unit* out) {
  word = ToLowerAscii(word);
  if (word == "g" || word == "gm" || word == "gram") return *out = Unit::Gram, true;
  if (word == "kg" || word == "kilogram") return *out = Unit::Kilogram, true;
  if (word == "oz" || word == "ounce") return *out = Unit::Ounce, true;
  if (word == "lb" || word == "pound") return *out = Unit::Pound, true;
  return false;
}

// A whole number within lo..hi, both ends included. *out is unchanged on failure.
bool ParseCount(const std::string& word, std::int64_t lo, std::int64_t hi, std::int64_t* out) {
  std::int64_t v = 0;
  if (!ParseScaled(word, 0, &v) || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// The rest of a control line after its first n words, as typed.
std::string Rest(const std::string& line, int words) {
  // Example: Rest("once stray a  b", 2) skips "once" and "stray" plus one blank and gives "a  b".
  // Inner blanks stay as typed, and so do leading blanks after the first.
  std::size_t i = 0;
  for (int w = 0; w < words; ++w) {
    while (i < line.size() && line[i] == ' ') ++i;
    while (i < line.size() && line[i] != ' ') ++i;
  }
  if (i < line.size()) ++i;  // the one blank that separates
  return line.substr(std::min(i, line.size()));
}

}  // namespace

std::string Unescape(std::string_view text, bool* ok) {
  std::string out;
  bool good = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= text.size()) {
      good = false;
      break;
    }
    switch (text[i]) {
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x': {
        auto hex = [](char h) {
          if (h >= '0' && h <= '9') return h - '0';
          if (h >= 'a' && h <= 'f') return h - 'a' + 10;
          return (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
        };
        // Both hex digits are needed: "\x41" gives 65, while "\x4" at the end fails.
        int hi = i + 1 < text.size() ? hex(text[i + 1]) : -1;
        int lo = i + 2 < text.size() ? hex(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          good = false;
          break;
        }
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        good = false;
    }
  }
  if (ok) *ok = good;
  return out;
}

// Each byte at or below a blank, at or above 0x7f, and the backslash itself become lowercase \xHH.
// An escaped command is therefore one word, so "received" can join commands with spaces; Unescape
// turns it back.
std::string Escape(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f || c == '\\') {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Optional sign, then digits with at most `decimals` fraction digits, scaled to an integer.
// ("2.5", 3) gives "2500", ("1.2345", 3) fails, and "." alone fails because no digit is written.
bool ParseScaled(std::string_view text, int decimals, std::int64_t* out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const std::size_t dot = text.find('.');
  std::string digits(text.substr(0, dot));
  if (dot != std::string_view::npos) {
    const std::string_view fraction = text.substr(dot + 1);
    if (static_cast<int>(fraction.size()) > decimals) return false;
    digits += fraction;
    digits.append(static_cast<std::size_t>(decimals) - fraction.size(), '0');
  } else {
    digits.append(static_cast<std::size_t>(decimals), '0');
  }
  // At most fifteen digits as written: far beyond any scale, and far from overflow.
  const std::size_t written = text.size() - (dot == std::string_view::npos ? 0 : 1);
  std::uint64_t v = 0;
  if (written == 0 || written > 15 || !ParseUnsigned(digits, INT64_MAX, &v)) return false;
  *out = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
  return true;
}

// "S", then a character of 0x30 with bit 1 for motion and bit 2 for zero net while steady. Next
// comes 0x30 with bits 1 under, 2 over and 8 calibration error. A third character (bit 8 for
// initial-zero error) is added only when the count is 3. Auto (statusChars 0) gives 3 only while
// that error is set.
std::string ScaleSimulator::StatusLine() const {
  const ScaleState& s = state_;
  std::int64_t net = s.net();
  bool under = s.underCapacity || net < 0;
  // Over when net exceeds capacity in thousandths: capacity 15 is over above 15000. Under when net
  // is negative.
  bool over = s.overCapacity || net > s.capacity * 1000;
  bool centre = net == 0 && !s.motion;
  std::string line = "S";
  line += static_cast<char>(0x30 | (s.motion ? 1 : 0) | (centre ? 2 : 0));
  line += static_cast<char>(0x30 | (under ? 1 : 0) | (over ? 2 : 0) | (s.calibrationError ? 8 : 0));
  int count = s.statusChars ? s.statusChars : (s.initialZeroError ? 3 : 2);
  if (count == 3) line += static_cast<char>(0x30 | (s.initialZeroError ? 8 : 0));
  return line;
}

// Rounds the thousandths to d decimals, pads the number on the left to six characters, then adds
// the unit letters. Examples: 1500 kg with usual decimals gives " 1.500KG"; 2250 g with 0 decimals
// gives 2 and "     2GM".
std::string ScaleSimulator::WeightLine(std::int64_t thousandths) const {
  int d = state_.decimals >= 0 ? state_.decimals : UsualDecimals(state_.unit);
  std::string number = FixedText(DivRound(thousandths, Pow10(3 - d)), d);
  if (number.size() < 6) number.insert(0, 6 - number.size(), ' ');
  std::string unit = UnitLetters(state_.unit);
  if (state_.lowerCaseUnit) unit = ToLowerAscii(unit);
  return number + unit;
}

// v is in ten-thousandths. "1.2500" trims to "1.25"; "1.0000" stops at "1.00" because the point is
// then third from the end.
std::string ScaleSimulator::FormatPrice(std::int64_t v) {
  // Cents always; the third and fourth decimal only when they are not zero.
  std::string text = FixedText(v, 4);
  while (text.size() > 3 && text.back() == '0' && text[text.size() - 3] != '.') text.pop_back();
  return text;
}

// Zero when net is not positive. Example: unit price 1.50 (15000) times net 2.25 (2250) gives 33
// 750 000; divided by 100 000 and rounded that is 338 cents, returned as 33 800, which prints as
// "3.38".
std::int64_t ScaleSimulator::SalesPrice() const {
  std::int64_t net = state_.net();
  if (net <= 0) return 0;
  // unit price per unit times thousandths of a unit, rounded to the cent
  return DivRound(state_.unitPrice * net, 1000 * 100) * 100;
}

// One reply per command, chosen by its first character. A command that takes no argument but gets
// one answers unknown. OPOS-only commands answer unknown under the ECR protocol. The set commands
// and D answer with the bare ack, not a frame.
std::string ScaleSimulator::Answer(const std::string& command) {
  const std::string unknown = QL_REPLY_UNKNOWN;
  const std::string ack = QL_REPLY_ACK;
  if (command.empty()) return unknown;
  ScaleState& s = state_;
  bool opos = s.protocol == Protocol::Opos;
  std::string arg = command.substr(1);
  switch (command[0]) {
    case QL_CMD_WEIGHT:
      if (!arg.empty()) return unknown;
      return Frame(WeightLine(s.net()) + QL_LINE_BREAK + StatusLine());
    case QL_CMD_STATUS:
      if (!arg.empty()) return unknown;
      return Frame(StatusLine());
    case QL_CMD_ZERO:
      if (!arg.empty()) return unknown;
      // Zeroing needs zero allowed, no motion, no calibration error, no over flag and net within
      // capacity. Otherwise the state stays as it is, but the status frame is sent either way.
      if (s.zeroAllowed && !s.motion && !s.calibrationError && !s.overCapacity &&
          s.net() <= s.capacity * 1000) {
        s.gross = 0;
        s.tare = 0;
      }
      return Frame(StatusLine());
    case QL_CMD_ENQUIRY:
      return opos ? Frame(s.enquiryAnswer) : unknown;
    case QL_CMD_ATTRIBUTES:
      return opos && arg.empty() ? Frame(s.attributes) : unknown;
    case QL_CMD_MAXWEIGHT:
      return opos && arg.empty() ? Frame(std::to_string(s.capacity)) : unknown;
    case QL_CMD_UNITS:
      return opos && arg.empty() ? Frame(std::string(1, UnitDigit(s.unit))) : unknown;
    case QL_CMD_MAXDISPLAYCHARS:
      return opos && arg.empty() ? Frame(std::to_string(s.maxDisplayChars)) : unknown;
    case QL_CMD_SETUNITPRICE: {
      std::int64_t price = 0;
      // No sign is accepted; up to four decimals are, so "1.5" becomes 15000.
      if (arg.empty() || arg[0] == '-' || arg[0] == '+' || !ParseScaled(arg, 4, &price)) {
        return unknown;
      }
      s.unitPrice = price;
      return ack;
    }
    case QL_CMD_GETUNITPRICE:
      return arg.empty() ? Frame(FormatPrice(s.unitPrice)) : unknown;
    case QL_CMD_GETSALESPRICE:
      return arg.empty() ? Frame(FormatPrice(SalesPrice())) : unknown;
    case QL_CMD_GETTARE:
      return arg.empty() ? Frame(WeightLine(s.tare) + QL_LINE_BREAK + StatusLine()) : unknown;
    case QL_CMD_SETTARE: {
      std::int64_t tare = 0;
      // Three decimals, and at most the capacity: capacity 15 allows up to 15000.
      if (arg.empty() || arg[0] == '-' || arg[0] == '+' || !ParseScaled(arg, 3, &tare) ||
          tare > s.capacity * 1000) {
        return unknown;
      }
      s.tare = tare;
      return ack;
    }
    case QL_CMD_DISPLAYTEXT:
      // The text is cut to maxDisplayChars, and a negative width counts as 0.
      s.displayText = arg.substr(0, static_cast<std::size_t>(std::max(s.maxDisplayChars, 0)));
      return ack;
    case QL_CMD_TRANSACTION:
      if (!arg.empty()) return unknown;
      return Frame(WeightLine(s.net()) + QL_LINE_BREAK + StatusLine() + QL_LINE_BREAK +
                   FormatPrice(s.unitPrice) + QL_LINE_BREAK + FormatPrice(SalesPrice()));
    default:
      return unknown;
  }
}

std::vector<Emission> ScaleSimulator::Spoil(std::string frame) {
  // A one-shot fault wins and is consumed here even when a standing fault is set.
  Fault f = once_.kind != FaultKind::None ? once_ : fault_;
  once_ = Fault{};
  // The remaining replies from "once slow" apply only when no other fault covers this reply.
  if (f.kind == FaultKind::None && slowLeft_ > 0) {
    --slowLeft_;
    f = {FaultKind::Slow, slowMs_, {}};
  }
  std::vector<Emission> out;
  switch (f.kind) {
    case FaultKind::None:
      break;
    case FaultKind::Silent:
      return out;
    case FaultKind::Late:
      out.push_back({f.ms, frame});
      return out;
    case FaultKind::Slow:
      // Jitter from the running count: 0, 37, 74, 111, then 148 % 121 = 27, always within ms to
      // ms+120.
      out.push_back({f.ms + (slowCount_++ * 37) % 121, frame});
      return out;
    case FaultKind::Split: {
      // A 7-byte frame goes out as 3 bytes at once and the other 4 after ms.
      std::size_t half = frame.size() / 2;
      out.push_back({0, frame.substr(0, half)});
      out.push_back({f.ms, frame.substr(half)});
      return out;
    }
    case FaultKind::Dribble:
      // One byte every ms: a 4-byte frame with ms 10 goes out at 0, 10, 20 and 30.
      for (std::size_t i = 0; i < frame.size(); ++i) out.push_back({f.ms * i, frame.substr(i, 1)});
      return out;
    case FaultKind::Garble:
      if (frame.size() >= 2) std::swap(frame[frame.size() - 2], frame[frame.size() - 1]);
      break;
    case FaultKind::Stray:
      frame.insert(0, f.text.empty() ? std::string("*") : f.text);
      break;
    case FaultKind::Trailing:
      frame += f.text.empty() ? std::string("\n") : f.text;
      break;
    case FaultKind::Unknown:
      frame = QL_REPLY_UNKNOWN;
      break;
  }
  out.push_back({0, frame});
  return out;
}

// Bytes collect in pending_ until CR, so a command split across calls is joined. An LF before any
// byte of a command is skipped, and a lone CR is ignored. Each finished command is logged,
// reported to onCommand_, answered and spoiled.
std::vector<Emission> ScaleSimulator::Receive(std::string_view bytes) {
  std::vector<Emission> out;
  for (char c : bytes) {
    if (c != QL_CR) {
      if (c == QL_LF && pending_.empty()) continue;
      // A line that never ends is noise, not a command; keep memory bounded.
      if (pending_.size() < kMaxCommandLength) pending_ += c;
      continue;
    }
    std::string command;
    command.swap(pending_);
    if (command.empty()) continue;
    if (received_.size() < kMaxLogged) received_.push_back(command);
    if (onCommand_) onCommand_(command);
    std::vector<Emission> reply = Spoil(Answer(command));
    // Later commands wait for the earlier replies: the scale answers in order.
    std::uint64_t floor = out.empty() ? 0 : out.back().delayMs;
    for (Emission& e : reply) {
      e.delayMs = std::max(e.delayMs, floor);
      out.push_back(std::move(e));
    }
  }
  return out;
}

// Hands over the log and leaves it empty.
std::vector<std::string> ScaleSimulator::TakeReceived() {
  std::vector<std::string> r;
  r.swap(received_);
  return r;
}

const char* ScaleSimulator::HelpText() {
  return "weight N              the weight on the platter, in units (2.5)\n"
         "unit g|kg|oz|lb       the weight unit\n"
         "decimals 0-3|usual    decimals in the weight field\n"
         "case upper|lower      letter case of the unit\n"
         "capacity N            maximum weight, in whole units (the m reply)\n"
         "motion|under|over|calibration|initzero on|off\n"
         "                      status flags: in motion, under or over capacity,\n"
         "                      calibration error, initial-zero error\n"
         "zeroable on|off       whether Z can zero the scale\n"
         "statuschars auto|2|3  status characters in the status line\n"
         "protocol ecr|opos     the protocol the scale speaks\n"
         "enquiry TEXT          the answer to <ENQ> in OPOS mode\n"
         "attributes TTFTT      the A reply: display, display text, price\n"
         "                      calculating, tare, zero\n"
         "displaychars N        display width (the C reply)\n"
         "unitprice N | tare N  unit price and tare weight\n"
         "fault KIND            misbehave on every reply until \"fault none\";\n"
         "once KIND             misbehave on the next reply only. KIND is one of:\n"
         "                      silent, late MS, split MS (two writes MS apart),\n"
         "                      dribble MS (a byte every MS), garble (<ETX><CR>\n"
         "                      instead of <CR><ETX>), stray [TEXT] (bytes before\n"
         "                      the frame), trailing [TEXT] (bytes after it),\n"
         "                      unknown (<LF>?<CR><ETX> to everything), slow MS\n"
         "                      (each reply MS to MS+120 late, later commands\n"
         "                      still flowing; once: the next eight replies)\n"
         "received              the commands received so far\n"
         "display               the text shown by D\n"
         "state                 the whole state on one line\n"
         "TEXT takes escapes \\r \\n \\t \\\\ \\xHH\n";
}

// Splits on whitespace and returns "ok", sometimes with data, or "error …". The flag names are
// matched first, then the other commands in order.
std::string ScaleSimulator::Control(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string word; in >> word;) w.push_back(word);
  if (w.empty()) return "error empty command";
  const std::string& cmd = w[0];
  ScaleState& s = state_;
  auto need = [&](std::size_t n) { return w.size() == n + 1; };
  const std::string bad = "error bad argument for " + cmd;

  bool flag = false;
  // Flags and names pair up by index, so a new flag needs an entry in both arrays.
  bool* flags[] = {&s.motion,           &s.underCapacity,    &s.overCapacity,
                   &s.calibrationError, &s.initialZeroError, &s.zeroAllowed};
  const char* flagNames[] = {"motion", "under", "over", "calibration", "initzero", "zeroable"};
  for (std::size_t i = 0; i < std::size(flagNames); ++i) {
    if (cmd != flagNames[i]) continue;
    if (!need(1) || !OnOff(w[1], &flag)) return bad;
    *flags[i] = flag;
    return "ok";
  }

  std::int64_t n = 0;
  if (cmd == "weight" || cmd == "tare") {
    // "weight" sets gross to the typed value plus the current tare. Example: tare 0.2 then weight
    // 1 gives gross 1.2. "tare" changes only the tare.
    if (!need(1) || !ParseScaled(w[1], 3, &n)) return bad;
    // "weight" is what the display shows: the load less any tare.
    if (cmd == "weight") {
      s.gross = n + s.tare;
    } else {
      s.tare = n;
    }
    return "ok";
  }
  if (cmd == "unit") {
    if (!need(1) || !ParseUnit(w[1], &s.unit)) return bad;
    return "ok";
  }
  if (cmd == "decimals") {
    // -1 stands for the usual decimals of the unit.
    if (need(1) && w[1] == "usual") return s.decimals = -1, "ok";
    if (!need(1) || !ParseCount(w[1], 0, 3, &n)) return bad;
    s.decimals = static_cast<int>(n);
    return "ok";
  }
  if (cmd == "case") {
    if (!need(1) || (w[1] != "upper" && w[1] != "lower")) return bad;
    s.lowerCaseUnit = w[1] == "lower";
    return "ok";
  }
  if (cmd == "capacity") {
    if (!need(1) || !ParseCount(w[1], 1, 1000000, &s.capacity)) return bad;
    return "ok";
  }
  if (cmd == "statuschars") {
    // 0 stands for auto.
    if (need(1) && w[1] == "auto") return s.statusChars = 0, "ok";
    if (!need(1) || !ParseCount(w[1], 2, 3, &n)) return bad;
    s.statusChars = static_cast<int>(n);
    return "ok";
  }
  if (cmd == "protocol") {
    if (!need(1) || (w[1] != "ecr" && w[1] != "opos")) return bad;
    s.protocol = w[1] == "opos" ? Protocol::Opos : Protocol::Ecr;
    return "ok";
  }
  if (cmd == "enquiry" || cmd == "send") {
    bool ok = false;
    // The text is taken from the raw rest of the line, so it may hold blanks. It must unescape
    // cleanly and must not be empty.
    std::string text = Unescape(Rest(line, 1), &ok);
    if (!ok || text.empty()) return bad;
    if (cmd == "enquiry") s.enquiryAnswer = text;
    // "send" is carried out by whoever owns the line; the engine only checks it.
    return "ok";
  }
  if (cmd == "attributes") {
    if (!need(1) || w[1].size() != 5) return bad;
    s.attributes = w[1];
    return "ok";
  }
  if (cmd == "displaychars") {
    if (!need(1) || !ParseCount(w[1], 0, 1000, &n)) return bad;
    s.maxDisplayChars = static_cast<int>(n);
    return "ok";
  }
  if (cmd == "unitprice") {
    if (!need(1) || !ParseScaled(w[1], 4, &n) || n < 0) return bad;
    s.unitPrice = n;
    return "ok";
  }
  if (cmd == "fault" || cmd == "once") {
    if (w.size() < 2) return bad;
    Fault f;
    const std::string& kind = w[1];
    // The timed kinds need exactly one number of milliseconds, 0 to 600000.
    bool timed = kind == "late" || kind == "split" || kind == "dribble" || kind == "slow";
    if (timed) {
      if (!need(2) || !ParseCount(w[2], 0, 600000, &n)) return bad;
      f.ms = static_cast<std::uint64_t>(n);
    }
    if (kind == "none")
      f.kind = FaultKind::None;
    else if (kind == "silent")
      f.kind = FaultKind::Silent;
    else if (kind == "late")
      f.kind = FaultKind::Late;
    else if (kind == "split")
      f.kind = FaultKind::Split;
    else if (kind == "dribble")
      f.kind = FaultKind::Dribble;
    else if (kind == "garble")
      f.kind = FaultKind::Garble;
    else if (kind == "stray")
      f.kind = FaultKind::Stray;
    else if (kind == "trailing")
      f.kind = FaultKind::Trailing;
    else if (kind == "unknown")
      f.kind = FaultKind::Unknown;
    else if (kind == "slow")
      f.kind = FaultKind::Slow;
    else
      return bad;
    // A one-shot slow fault does not use once_: it makes the next eight otherwise unfaulted
    // replies slow.
    if (f.kind == FaultKind::Slow && cmd == "once") {
      slowLeft_ = 8;
      slowMs_ = f.ms;
      return "ok";
    }
    // Stray and trailing take optional text after the kind. When it is empty, Spoil uses its own
    // default bytes.
    if (!timed && (f.kind == FaultKind::Stray || f.kind == FaultKind::Trailing)) {
      bool ok = true;
      f.text = Unescape(Rest(line, 2), &ok);
      if (!ok) return bad;
    } else if (!timed && !need(1)) {
      return bad;
    }
    if (cmd == "once") {
      once_ = f;
    } else {
      fault_ = f;
      // "fault none" clears everything: the pending one-shot fault and the remaining slow replies
      // as well.
      if (f.kind == FaultKind::None) {
        once_ = f;
        slowLeft_ = 0;
      }
    }
    return "ok";
  }
  if (cmd == "received") {
    std::string out = "ok";
    // Reading the log empties it, so each call reports only the commands received since the last
    // one.
    for (const std::string& c : TakeReceived()) out += " " + Escape(c);
    return out;
  }
  if (cmd == "display") return "ok " + Escape(s.displayText);
  if (cmd == "state") {
    std::ostringstream o;
    o << "ok weight=" << FixedText(s.net(), 3) << " tare=" << FixedText(s.tare, 3)
      << " unit=" << UnitWord(s.unit) << " status=" << StatusLine()
      << " protocol=" << (s.protocol == Protocol::Opos ? "opos" : "ecr")
      << " unitprice=" << FormatPrice(s.unitPrice) << " salesprice=" << FormatPrice(SalesPrice())
      << " display=" << Escape(s.displayText);
    return o.str();
  }
  if (cmd == "help") return "ok see --help";
  return "error unknown command " + cmd;
}

}  // namespace ql::sim
