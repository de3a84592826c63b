// One reply of the scale as it arrives on the line: where its frame ends and
// what kind of reply it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ql {

// No reply of the protocol is longer than a few dozen characters; a line
// that sends more without ending a frame is sending noise.
inline constexpr std::size_t kMaxReplyLength = 256;

// Collects the pieces of one reply. It keeps at most kMaxReplyLength
// characters and looks at each character once, so a stream of noise costs
// neither memory nor time.
class ReplyAssembler {
 public:
  // Adds what arrived; true once the reply is complete or has overrun.
  bool Append(std::string_view bytes);
  void Clear();

  // <CR><ETX> has arrived.
  bool Complete() const { return complete_; }
  // kMaxReplyLength characters and still no frame end.
  bool Overrun() const { return !complete_ && text_.size() >= kMaxReplyLength; }
  bool Ended() const { return complete_ || Overrun(); }
  // Everything kept, including what came after the frame end in the same
  // pieces.
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
  bool complete_ = false;
};

// Complete, and beginning with <LF> as every reply of the scale does.
bool IsFramed(const ReplyAssembler& reply);

// What a reply's text is: 0 for a usable reply, else the vendor's extended
// code (bad packet, command not recognised, time-out). The unrecognised
// answer is a valid reply to the enquiry command.
//
// The protocol numbers nothing, so a reply is also judged by its shape: the
// commands with a fixed layout take only a frame of their number of lines,
// only the status commands take a one-line status frame, and a reply with
// the start of another frame behind it is never taken. A late frame of an
// earlier command is thereby refused wherever its shape gives it away.
std::int32_t ClassifyReply(const ReplyAssembler& reply, char command);

// <LF>, "S", two or three status characters, <CR><ETX>: the whole text.
bool IsStatusFrame(std::string_view frame);

}  // namespace ql
