#include "common/ScaleReply.h"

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

std::int32_t ClassifyReply(const ReplyAssembler& reply, char command) {
  if (reply.Overrun()) return QL_ESCAL_RXDBADPACKET;
  if (!reply.Complete()) return QL_ESCAL_RXDTIMEOUT;
  if (!IsFramed(reply)) return QL_ESCAL_RXDBADPACKET;
  const std::string& text = reply.Text();
  if (command != QL_ENQ && text.find(QL_REPLY_UNKNOWN) != std::string::npos)
    return QL_ESCAL_RXDINVALIDCOMMAND;
  return 0;
}

}  // namespace ql
