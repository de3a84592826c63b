/*
 * Builds one scale reply from the pieces that arrive and then judges it. Append keeps at most
 * kMaxReplyLength characters and searches only the new ones for <CR><ETX>. Once the reply is
 * complete or overrun, Append ignores further input until Clear is called. ClassifyReply checks,
 * in this order, for overrun, a missing frame end, a missing <LF> start, a frame behind this one,
 * the unknown-command reply, the line count the command needs, and a status frame sent to a
 * command that is not a status command.
 */
#include "common/ScaleReply.h"

#include <algorithm>

#include "common/QLCommands.h"
#include "common/QlScal_h.h"

namespace ql {

bool ReplyAssembler::Append(std::string_view bytes) {
  if (Ended()) return true;
  const std::size_t before = text_.size();
  text_.append(bytes.substr(0, kMaxReplyLength - before));
  // Only the new characters, and the one before them, can end the frame.
  const std::size_t from = before == 0 ? 0 : before - 1;
  complete_ = text_.find(QL_FRAME_END, from) != std::string::npos;
  return Ended();
}

void ReplyAssembler::Clear() {
  text_.clear();
  complete_ = false;
}

bool IsFramed(const ReplyAssembler& reply) {
  return reply.Complete() && reply.Text().front() == QL_LF;
}

namespace {

// Lines of the frames whose layout is fixed; 0 for the others (a
// transaction reply short of a price line is judged by its decoding).
std::size_t LinesOfReply(char command) {
  switch (command) {
    case QL_CMD_WEIGHT:
    case QL_CMD_GETTARE:
      return 2;
    case QL_CMD_STATUS:
    case QL_CMD_ATTRIBUTES:
    case QL_CMD_MAXWEIGHT:
    case QL_CMD_UNITS:
    case QL_CMD_MAXDISPLAYCHARS:
    case QL_CMD_GETUNITPRICE:
    case QL_CMD_GETSALESPRICE:
    case QL_CMD_SETUNITPRICE:
    case QL_CMD_SETTARE:
    case QL_CMD_DISPLAYTEXT:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

bool IsStatusFrame(std::string_view frame) {
  const std::string_view end = QL_FRAME_END;
  if (frame.size() < 6 || frame.size() > 7 || frame[0] != QL_LF || frame[1] != 'S' ||
      frame.substr(frame.size() - end.size()) != end)
    return false;
  const std::string_view status = frame.substr(2, frame.size() - 2 - end.size());
  return status.find_first_of("\r\n\x03") == std::string_view::npos;
}

std::int32_t ClassifyReply(const ReplyAssembler& reply, char command) {
  // Overrun is checked first because an overrun reply is never complete and would otherwise be
  // reported as a time-out.
  if (reply.Overrun()) return QL_ESCAL_RXDBADPACKET;
  if (!reply.Complete()) return QL_ESCAL_RXDTIMEOUT;
  if (!IsFramed(reply)) return QL_ESCAL_RXDBADPACKET;
  const std::string_view text = reply.Text();
  // This find always succeeds, because Complete means the frame end is in the text.
  const std::size_t end = text.find(QL_FRAME_END) + std::string_view(QL_FRAME_END).size();
  const std::string_view frame = text.substr(0, end), behind = text.substr(end);
  if (behind.find(QL_LF) != std::string_view::npos ||
      behind.find(QL_FRAME_END) != std::string_view::npos)
    return QL_ESCAL_RXDBADPACKET;
  if (command != QL_ENQ && frame.find(QL_REPLY_UNKNOWN) != std::string_view::npos)
    return QL_ESCAL_RXDINVALIDCOMMAND;
  const std::size_t lines = LinesOfReply(command);
  if (lines != 0 &&
      static_cast<std::size_t>(std::count(frame.begin(), frame.end(), QL_LF)) != lines)
    return QL_ESCAL_RXDBADPACKET;
  // Z and the enquiry may also be answered with a status frame.
  const bool statusCommand =
      command == QL_CMD_STATUS || command == QL_CMD_ZERO || command == QL_ENQ;
  if (!statusCommand && IsStatusFrame(frame)) return QL_ESCAL_RXDBADPACKET;
  return 0;
}

}  // namespace ql
