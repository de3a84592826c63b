#include <gtest/gtest.h>

#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "tests/service/ServiceFixture.h"

namespace ql::testing {
namespace {

class SerialLink : public ServiceFixture {
 protected:
  SerialLink() { OpenInStep(); }
  // A port just opened may carry an earlier user's answers: the first
  // command goes out after a status probe. The case starts past it.
  void OpenInStep() {
    Make();
    EXPECT_TRUE(Peer().OpenPort(1));
    const std::size_t before = port.Written().size();
    Answer({});
    EXPECT_EQ(Peer().SendCommand("S"), "\nS00\r\x03");
    EXPECT_EQ(port.Written().size() - before, 2u) << "the probe, then the command";
  }
  // The far end answers every write with these chunks, and a status
  // command with a status frame.
  void Answer(std::vector<ScriptedSerialPort::Chunk> chunks) {
    port.SetResponder([chunks](const std::string& written) {
      if (written == "S\r") return std::vector<ScriptedSerialPort::Chunk>{{5, "\nS00\r\x03"}};
      return chunks;
    });
  }
};

struct ReplyCase {
  const char* name;
  std::string command;
  std::vector<ScriptedSerialPort::Chunk> chunks;
  std::string reply;
  std::int32_t status;
  std::uint64_t endsAtMs;
};

TEST_F(SerialLink, ReplyWait) {
  const std::string frame = "\n 2.500kg\r\nS00\r\x03";
  const ReplyCase cases[] = {
      {"whole frame", "W", {{20, frame}}, frame, 0, 20},
      {"split frame", "W", {{10, "\n 2.500kg\r\nS0"}, {600, "0\r"}, {900, "\x03"}}, frame, 0, 900},
      // Noise behind the answer leaves the line to be checked; the answer holds.
      {"bytes after the frame", "W", {{10, frame + "\x03X"}}, frame, 0, 10},
      // Two replies where one was asked for: neither is taken.
      {"another frame begun after the frame",
       "W",
       {{10, frame + "\nX"}},
       "",
       QL_ESCAL_RXDBADPACKET,
       10},
      {"ETX before CR", "W", {{10, "\n 2.500kg\r\nS00\x03\r"}}, "", QL_ESCAL_RXDTIMEOUT, 1000},
      {"silence", "W", {}, "", QL_ESCAL_RXDTIMEOUT, 1000},
      {"stray byte", "W", {{10, "x" + frame}}, "", QL_ESCAL_RXDBADPACKET, 10},
      {"unknown command", "W", {{10, "\n?\r\x03"}}, "", QL_ESCAL_RXDINVALIDCOMMAND, 10},
      {"unknown answer to ENQ", "\x05", {{10, "\n?\r\x03"}}, "\n?\r\x03", 0, 10},
      // One interval for the whole reply, not one per piece.
      {"dribble past one second",
       "W",
       {{300, "\n"}, {600, " 2.500kg"}, {900, "\r\nS00"}, {1200, "\r\x03"}},
       "",
       QL_ESCAL_RXDTIMEOUT,
       1000},
  };
  for (const auto& c : cases) {
    // A fresh instance: after a case that went wrong the next command would
    // check the line first.
    OpenInStep();
    Answer(c.chunks);
    const std::uint64_t start = pump.NowMs();
    EXPECT_EQ(Peer().SendCommand(c.command), c.reply) << c.name;
    EXPECT_EQ(Peer().RxStatus(), c.status) << c.name;
    EXPECT_EQ(pump.NowMs() - start, c.endsAtMs) << c.name;
    EXPECT_LE(pump.ActiveTimerCount(), 1u) << c.name << ": at most the line's settling runs on";
    pump.Advance(2000);  // let late pieces of this case arrive and be discarded
    EXPECT_EQ(pump.ActiveTimerCount(), 0u) << c.name;
  }
}

TEST_F(SerialLink, WaitSleepsInsteadOfPolling) {
  Answer({{900, "\n 2.500kg\r\nS00\r\x03"}});
  const std::uint64_t waitsBefore = pump.WaitCount();
  EXPECT_FALSE(Peer().SendCommand("W").empty());
  EXPECT_LE(pump.WaitCount() - waitsBefore, 3u);

  Answer({});
  const std::uint64_t before = pump.WaitCount();
  EXPECT_EQ(Peer().SendCommand("W"), "");
  EXPECT_LE(pump.WaitCount() - before, 3u);
}

TEST_F(SerialLink, WaitLetsTimersRun) {
  int ticks = 0;
  auto timer = pump.CreateTimer([&] { ++ticks; });
  timer->SetInterval(100);
  timer->SetEnabled(true);
  Answer({{550, "\n 2.500kg\r\nS00\r\x03"}});
  Peer().SendCommand("W");
  EXPECT_EQ(ticks, 5);
}

// A frame that came unasked is nobody's answer: the next command goes out
// after a probe, and gets its own.
TEST_F(SerialLink, StaleInputIsNeverTheNextReply) {
  port.Deliver("\n 9.999kg\r\nS00\r\x03");
  pump.Advance(1);
  Answer({{10, "\n 1.000kg\r\nS00\r\x03"}});
  const std::size_t before = port.Written().size();
  EXPECT_EQ(Peer().SendCommand("W"), "\n 1.000kg\r\nS00\r\x03");
  EXPECT_EQ(std::vector<std::string>(port.Written().begin() + static_cast<std::ptrdiff_t>(before),
                                     port.Written().end()),
            (std::vector<std::string>{"S\r", "W\r"}));
}

TEST_F(SerialLink, SendCommandAppendsCrAndLeavesStateIdle) {
  Answer({{10, "\nS00\r\x03"}});
  Peer().SendCommand("S");
  EXPECT_EQ(port.Written().back(), "S\r");
  EXPECT_EQ(State(*so), OPOS_S_IDLE);
}

TEST_F(SerialLink, FailedTransmitShowsTheBoxAndKeepsTheLastStatus) {
  Answer({});
  Peer().SendCommand("W");
  ASSERT_EQ(Peer().RxStatus(), QL_ESCAL_RXDTIMEOUT);
  port.SetFailWrite(true);
  EXPECT_EQ(Peer().SendCommand("W"), "");
  EXPECT_EQ(Peer().RxStatus(), QL_ESCAL_RXDTIMEOUT);
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].text, "QL_TransmitToScale failed\nwrite failed");
  EXPECT_EQ(dialogs.Shown()[0].title, "Quarlon Scale Service Object Communications Error");
  EXPECT_EQ(dialogs.Shown()[0].icon, MsgIcon::Exclamation);
  EXPECT_EQ(dialogs.Shown()[0].buttons, MsgButtons::Ok);
}

TEST_F(SerialLink, PortClosedDuringTheWaitEndsIt) {
  Answer({});
  pump.After(200, [this] { port.SetPortOpen(false); });
  const std::uint64_t start = pump.NowMs();
  EXPECT_EQ(Peer().SendCommand("W"), "");
  EXPECT_EQ(Peer().RxStatus(), QL_ESCAL_RXDTIMEOUT);
  EXPECT_LT(pump.NowMs() - start, 1000u);
}

// A claim shows this when its port would not open.
TEST(PortMessages, OpenFailureNamesThePortAndTheReason) {
  EXPECT_EQ(OpenPortFailureText(3, "COM3 cannot be opened"),
            "QL_OpenSerialPort failed to open COM: 3\nCOM3 cannot be opened");
  EXPECT_EQ(OpenPortFailureText(-2, "invalid port number -2"),
            "QL_OpenSerialPort failed to open COM:-2\ninvalid port number -2");
  EXPECT_EQ(OpenPortFailureText(4, ""), "QL_OpenSerialPort failed to open COM: 4");
}

TEST_F(SerialLink, OpeningAnOpenPortClosesAndReopensIt) {
  EXPECT_TRUE(Peer().OpenPort(1));
  EXPECT_EQ(port.OpenCount(), 2);
  EXPECT_EQ(port.CloseCount(), 1);
  EXPECT_TRUE(port.PortOpen());
  EXPECT_TRUE(dialogs.Shown().empty());
}

}  // namespace
}  // namespace ql::testing
