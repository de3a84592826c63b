// The scale as its serial line sees it: commands in, framed replies out.
//
// The engine knows nothing of devices or clocks. It takes the bytes the
// line delivered and answers with what the scale sends back, each piece
// with its delay from the moment the command ended, so a runner can put it
// on a pseudo-terminal and a test can check it directly. Its state (weight,
// unit, status flags, prices, protocol mode, faults) is changed by text
// control lines, the same ones the simulator program reads on stdin.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ql::sim {

struct Emission {
  std::uint64_t delayMs = 0;
  std::string bytes;
  bool operator==(const Emission&) const = default;
};

enum class Protocol { Ecr, Opos };
enum class Unit { Gram, Kilogram, Ounce, Pound };

// How a reply is spoiled on its way out.
enum class FaultKind {
  None,
  Silent,    // no reply at all
  Late,      // the whole reply after arg ms
  Split,     // two halves, arg ms apart
  Dribble,   // one byte at a time, arg ms apart
  Garble,    // ends <ETX><CR> instead of <CR><ETX>
  Stray,     // a stray byte before the frame
  Trailing,  // extra bytes after the frame
  Unknown,   // the unrecognised-command answer to everything
  Slow,      // a slow link: each reply after arg ms and up to 120 ms more,
             // later commands still flowing (once: the next eight replies)
};

struct Fault {
  FaultKind kind = FaultKind::None;
  std::uint64_t ms = 0;
  std::string text;  // Stray and Trailing: the extra bytes
};

struct ScaleState {
  std::int64_t gross = 0;  // thousandths of the unit
  std::int64_t tare = 0;
  Unit unit = Unit::Kilogram;
  int decimals = -1;  // digits after the point on the weight line; -1: the unit's usual
  bool lowerCaseUnit = false;
  std::int64_t capacity = 30;  // whole units
  bool motion = false;
  bool underCapacity = false;  // forced; a negative net weight sets it anyway
  bool overCapacity = false;   // forced; a net weight above capacity sets it anyway
  bool calibrationError = false;
  bool initialZeroError = false;
  int statusChars = 0;  // 2 or 3; 0: three only while the initial-zero flag is set
  Protocol protocol = Protocol::Opos;
  std::string enquiryAnswer = "OPOS 1.0";
  std::string attributes = "TTTTT";
  int maxDisplayChars = 20;
  std::int64_t unitPrice = 0;  // ten-thousandths
  std::string displayText;
  bool zeroAllowed = true;
  std::int64_t net() const { return gross - tare; }
};

class ScaleSimulator {
 public:
  // Bytes from the line. Commands end with <CR>; a <LF> before a command is
  // ignored, so a terminal sending CR LF works too.
  std::vector<Emission> Receive(std::string_view bytes);

  // One control line ("weight 1.25", "fault late 1200", "help", ...).
  // Returns "ok", "ok <value>" or "error <reason>", never throws.
  std::string Control(const std::string& line);

  // Complete commands received since the last call, without their <CR>.
  std::vector<std::string> TakeReceived();
  // Called with each complete command as it arrives.
  void OnCommand(std::function<void(const std::string&)> hook) { onCommand_ = std::move(hook); }

  ScaleState& State() { return state_; }
  const ScaleState& State() const { return state_; }
  void SetFault(Fault f) { fault_ = std::move(f); }
  void SetNextFault(Fault f) { once_ = std::move(f); }

  // The frame the scale answers a command with, before any fault.
  std::string Answer(const std::string& command);

  std::string StatusLine() const;
  std::string WeightLine(std::int64_t thousandths) const;
  static std::string FormatPrice(std::int64_t tenThousandths);
  std::int64_t SalesPrice() const;

  static const char* HelpText();

 private:
  std::vector<Emission> Spoil(std::string frame);

  ScaleState state_;
  Fault fault_;
  Fault once_;
  int slowLeft_ = 0;  // replies still slow after "once slow"
  std::uint64_t slowMs_ = 0;
  std::uint64_t slowCount_ = 0;  // for the jitter
  std::string pending_;
  std::vector<std::string> received_;
  std::function<void(const std::string&)> onCommand_;
};

// Control-line escapes: \r \n \t \\ \xHH; other bytes stand for themselves.
std::string Unescape(std::string_view text, bool* ok = nullptr);
// Bytes below 0x21 or above 0x7e and the backslash as \xHH, so a command
// with blanks stays one word.
std::string Escape(std::string_view bytes);
// A decimal such as -1.25 as a whole number of 10^-decimals; false on
// anything else, or on more digits after the point than decimals.
bool ParseScaled(std::string_view text, int decimals, std::int64_t* out);

}  // namespace ql::sim
