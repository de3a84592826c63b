/*
 * Checks how ReplyAssembler gathers received pieces into one reply, how ClassifyReply judges that
 * reply against the command that was sent, and how IsStatusFrame recognises a lone status frame.
 * Each table row is appended piece by piece to a fresh assembler. The test then checks Ended, the
 * status ClassifyReply gives for the row's command, and the kept Text. It finally checks that
 * Clear empties both, so one assembler can serve the next exchange.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/QLCommands.h"
#include "common/QlScal_h.h"
#include "common/ScaleReply.h"

namespace ql {
namespace {

// One row: pieces appended in order, the command the reply answers, the expected Ended flag, the
// expected ClassifyReply status (0 when accepted) and the text the assembler keeps.
struct AssemblyCase {
  const char* name;
  std::vector<std::string> pieces;
  char command;
  bool ended;
  std::int32_t status;
  std::string text;  // what is kept
};

TEST(ReplyAssembler, PiecesAndTheirClass) {
  // A weight line followed by a status line, ended by CR then ETX, so it answers 'W' but is
  // refused as an answer to 'S'.
  const std::string frame = "\n 2.500kg\r\nS00\r\x03";
  // Ten characters past kMaxReplyLength with no frame marks, so only the cap can end the reply;
  // only the first kMaxReplyLength characters are kept, and the reply counts as a bad packet.
  const std::string noise(kMaxReplyLength + 10, 'x');
  // As the rows show, a reply ends only on CR directly followed by ETX, or at the length cap.
  // Bytes after the end in the same piece are kept, but a newline there starts a second frame and
  // makes the reply bad. Pieces appended after the end are dropped. "?" is an invalid command
  // except in answer to QL_ENQ.
  const AssemblyCase cases[] = {
      {"whole frame", {frame}, 'W', true, 0, frame},
      {"frame end split between pieces", {"\nS00\r", "\x03"}, 'S', true, 0, "\nS00\r\x03"},
      {"characters after the end, same piece", {frame + "\x03X"}, 'W', true, 0, frame + "\x03X"},
      // Two frames where one was asked for: neither is an answer.
      {"another frame begun, same piece",
       {frame + "\nX"},
       'W',
       true,
       QL_ESCAL_RXDBADPACKET,
       frame + "\nX"},
      {"a second frame, same piece",
       {frame + frame},
       'W',
       true,
       QL_ESCAL_RXDBADPACKET,
       frame + frame},
      {"a weight frame to the status command", {frame}, 'S', true, QL_ESCAL_RXDBADPACKET, frame},
      {"a status frame to the weight command",
       {"\nS00\r\x03"},
       'W',
       true,
       QL_ESCAL_RXDBADPACKET,
       "\nS00\r\x03"},
      {"a status frame to the price command",
       {"\nS00\r\x03"},
       's',
       true,
       QL_ESCAL_RXDBADPACKET,
       "\nS00\r\x03"},
      {"a status frame to the zero command", {"\nS00\r\x03"}, 'Z', true, 0, "\nS00\r\x03"},
      {"a price frame to the price command", {"\n1.99\r\x03"}, 'p', true, 0, "\n1.99\r\x03"},
      {"piece after the end is not taken", {frame, "\nX"}, 'W', true, 0, frame},
      {"ETX before CR never ends", {"\nS00\x03\r"}, 'S', false, QL_ESCAL_RXDTIMEOUT, "\nS00\x03\r"},
      {"nothing", {}, 'W', false, QL_ESCAL_RXDTIMEOUT, ""},
      {"stray byte before the frame", {"x" + frame}, 'W', true, QL_ESCAL_RXDBADPACKET, "x" + frame},
      {"unknown command", {"\n?\r\x03"}, 'W', true, QL_ESCAL_RXDINVALIDCOMMAND, "\n?\r\x03"},
      {"unknown answer to the enquiry", {"\n?\r\x03"}, QL_ENQ, true, 0, "\n?\r\x03"},
      {"noise overruns",
       {noise},
       'W',
       true,
       QL_ESCAL_RXDBADPACKET,
       noise.substr(0, kMaxReplyLength)},
      {"noise in small pieces overruns", std::vector<std::string>(kMaxReplyLength, "y"), 'W', true,
       QL_ESCAL_RXDBADPACKET, std::string(kMaxReplyLength, 'y')},
      {"frame end beyond the limit is not seen",
       {noise + "\r\x03"},
       'W',
       true,
       QL_ESCAL_RXDBADPACKET,
       noise.substr(0, kMaxReplyLength)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new assembler per row, so no text or ended flag carries over from the previous row.
    ReplyAssembler reply;
    for (const auto& p : c.pieces) reply.Append(p);
    EXPECT_EQ(reply.Ended(), c.ended);
    EXPECT_EQ(ClassifyReply(reply, c.command), c.status);
    EXPECT_EQ(reply.Text(), c.text);
    // Clear must reset the ended flag as well as the text; otherwise the next exchange would look
    // finished before anything arrived.
    reply.Clear();
    EXPECT_FALSE(reply.Ended());
    EXPECT_EQ(reply.Text(), "");
  }
}

// What answers a probe of the line: exactly one status frame.
TEST(ReplyAssembler, StatusFrames) {
  // Per the table, only a newline, S with two or three characters, then CR ETX counts; one or four
  // characters, a missing lead newline or end, a preceding weight line, another letter or an inner
  // newline do not.
  const struct {
    std::string text;
    bool status;
  } cases[] = {
      {"\nS00\r\x03", true},
      {"\nS008\r\x03", true},
      {"\nS0\r\x03", false},
      {"\nS0000\r\x03", false},
      {"S00\r\x03", false},
      {"\nS00\r", false},
      {"\n 1.0kg\r\nS00\r\x03", false},
      {"\nX00\r\x03", false},
      {"\nS\n0\r\x03", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsStatusFrame(c.text), c.status) << c.text;
}

}  // namespace
}  // namespace ql
