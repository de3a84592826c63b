// The line as several callers share it: exchanges that nest inside a reply
// wait, replies that come too late, and noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "tests/service/ServiceFixture.h"

namespace ql::testing {
namespace {

const std::string kWeightFrame = "\n 2.500kg\r\nS00\r\x03";
const std::string kTareFrame = "\n 0.250kg\r\nS00\r\x03";

// A control object whose handlers call back into the service object, as an
// application's event handlers do.
struct ReentrantControl : RecordingControl {
  std::function<void()> onData, onError;
  bool SOData(std::int32_t& status) override {
    RecordingControl::SOData(status);
    if (onData) onData();
    return true;
  }
  bool SOError(std::int32_t& rc, std::int32_t& rce, std::int32_t& locus,
               std::int32_t& response) override {
    RecordingControl::SOError(rc, rce, locus, response);
    if (onError) onError();
    return true;
  }
};

class Exchanges : public ServiceFixture {
 protected:
  // Each command (without its <CR>) is answered by its frame after its delay;
  // commands not in the table get no answer.
  struct Answer {
    std::uint64_t delayMs;
    std::string frame;
  };
  void Answers(std::map<std::string, Answer> table) {
    port.SetResponder([table](const std::string& written) {
      std::vector<ScriptedSerialPort::Chunk> chunks;
      auto it = table.find(written.substr(0, written.size() - 1));
      if (it != table.end()) chunks.push_back({it->second.delayMs, it->second.frame});
      return chunks;
    });
  }
  clsQLSCL& Open(ControlObject* co, bool tare = false) {
    AddProfile("demo", {{"Initial_CapTareWeight", tare ? "YES" : "NO"}});
    Make();
    EXPECT_EQ(so->OpenService("Scale", "demo", co), OPOS_SUCCESS);
    EXPECT_EQ(so->ClaimDevice(0), OPOS_SUCCESS);
    so->SetPropertyNumber(pidx::DeviceEnabled, 1);
    EXPECT_EQ(ResultCode(*so), OPOS_SUCCESS);
    return *so;
  }
};

// An event handler reads the scale while a synchronous call waits for its
// own reply: each gets the reply to its own command.
TEST_F(Exchanges, AReadFromAnEventHandlerInsideASynchronousCall) {
  ReentrantControl co;
  Open(&co, true);
  // A data event waits in the ring until the outer call is under way.
  Answers({{"W", {20, kWeightFrame}}, {"t", {300, kTareFrame}}});
  so->SetPropertyNumber(pidx::AsyncMode, 1);
  std::int32_t weight = 0;
  ASSERT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
  pump.Advance(1000);
  ASSERT_EQ(DataCount(), 1);
  so->SetPropertyNumber(pidx::AsyncMode, 0);

  std::int32_t innerRc = -1, innerWeight = 0;
  co.onData = [&] { innerRc = so->ReadWeight(innerWeight, 0); };
  so->SetPropertyNumber(pidx::DataEventEnabled, 1);
  EXPECT_EQ(so->GetPropertyNumber(pidx::TareWeight), 250);
  EXPECT_EQ(ResultCode(*so), OPOS_SUCCESS);
  EXPECT_EQ(innerRc, OPOS_SUCCESS);
  EXPECT_EQ(innerWeight, 2500);
  EXPECT_EQ(co.Data(), std::vector<std::int32_t>{2500});
  // The inner command went out only once the outer reply was in.
  const auto& written = port.Written();
  ASSERT_GE(written.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(written.end() - 3, written.end()),
            (std::vector<std::string>{"W\r", "t\r", "W\r"}));
}

// A tare read while an asynchronous read collects its reply: the weight
// reply is the read's, the tare reply the tare read's.
TEST_F(Exchanges, ASynchronousCommandWhileAnAsynchronousReadCollects) {
  Open(&control, true);
  Answers({{"W", {300, kWeightFrame}}, {"t", {20, kTareFrame}}});
  so->SetPropertyNumber(pidx::AsyncMode, 1);
  so->SetPropertyNumber(pidx::DataEventEnabled, 1);
  std::int32_t weight = 0;
  ASSERT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
  pump.Advance(150);  // the weight command is out, its reply not yet
  ASSERT_EQ(port.Written().back(), "W\r");

  EXPECT_EQ(so->GetPropertyNumber(pidx::TareWeight), 250);
  EXPECT_EQ(ResultCode(*so), OPOS_SUCCESS);
  pump.Advance(2000);
  EXPECT_EQ(control.Data(), std::vector<std::int32_t>{2500});
  EXPECT_TRUE(control.Errors().empty());
}

// The protocol cannot tell which command a reply answers. A reply that
// missed its time-out must not become the next command's reply: the next
// command goes out once a status probe is answered, and the scale answers
// in order, so the late reply comes first and is dropped.
TEST_F(Exchanges, ALateReplyIsNotTakenForTheNextOne) {
  struct Case {
    const char* name;
    std::vector<ScriptedSerialPort::Chunk> first;  // answers the first W
  };
  const std::string old = "\n 9.999kg\r\nS00\r\x03";
  const Case cases[] = {
      {"whole reply 100 ms after its time-out", {{1100, old}}},
      {"reply cut by the time-out", {{900, old.substr(0, 6)}, {1100, old.substr(6)}}},
      {"reply 400 ms after its time-out", {{1400, old}}},
      {"reply 1500 ms after its time-out", {{2500, old}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    OpenPortInStep();
    const std::size_t mark = port.Written().size();
    int writes = 0;
    std::uint64_t busyUntil = 0;
    port.SetResponder([&](const std::string& written) {
      std::vector<ScriptedSerialPort::Chunk> chunks =
          ++writes == 1 ? c.first
          : written == "S\r"
              ? std::vector<ScriptedSerialPort::Chunk>{{20, "\nS00\r\x03"}}
              : std::vector<ScriptedSerialPort::Chunk>{{20, "\n 1.000kg\r\nS00\r\x03"}};
      for (auto& chunk : chunks) {
        busyUntil = std::max(pump.NowMs() + chunk.delayMs, busyUntil);
        chunk.delayMs = busyUntil - pump.NowMs();
      }
      return chunks;
    });
    EXPECT_EQ(Peer().SendCommand("W"), "");
    EXPECT_EQ(Peer().RxStatus(), QL_ESCAL_RXDTIMEOUT);
    EXPECT_EQ(Peer().SendCommand("W"), "\n 1.000kg\r\nS00\r\x03");
    EXPECT_EQ(port.Written()[mark + 1], "S\r") << "the line was checked first";
    pump.Advance(3000);
  }
}

TEST_F(Exchanges, TheLineCheckCostsNothingOnTheNormalPath) {
  Make();
  OpenPortInStep();
  Answers({{"W", {20, kWeightFrame}}, {"S", {20, "\nS00\r\x03"}}});
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t start = pump.NowMs();
    EXPECT_EQ(Peer().SendCommand("W"), kWeightFrame);
    EXPECT_EQ(pump.NowMs() - start, 20u) << "a read after a good one goes out at once";
  }
  // After a time-out, one status exchange puts the line in step again.
  Answers({});
  EXPECT_EQ(Peer().SendCommand("W"), "");
  Answers({{"W", {20, kWeightFrame}}, {"S", {20, "\nS00\r\x03"}}});
  std::uint64_t start = pump.NowMs();
  EXPECT_EQ(Peer().SendCommand("W"), kWeightFrame);
  EXPECT_EQ(pump.NowMs() - start, 40u);
  start = pump.NowMs();
  EXPECT_EQ(Peer().SendCommand("W"), kWeightFrame);
  EXPECT_EQ(pump.NowMs() - start, 20u);
}

TEST_F(Exchanges, ANoisyLineDelaysTheNextCommandBoundedly) {
  Make();
  OpenPortInStep();
  Answers({});
  EXPECT_EQ(Peer().SendCommand("W"), "");
  // Noise every 100 ms from now on.
  std::function<void()> noise = [&] {
    port.Deliver("~~~~");
    pump.After(100, noise);
  };
  noise();
  Answers({{"W", {20, kWeightFrame}}});
  const std::uint64_t start = pump.NowMs();
  // The probes get noise, never a status frame: the command fails unsent.
  EXPECT_EQ(Peer().SendCommand("W"), "");
  EXPECT_EQ(Peer().RxStatus(), QL_ESCAL_RXDBADPACKET);
  EXPECT_LE(pump.NowMs() - start, kLineResyncMaxMs + 1000);
  EXPECT_GE(pump.NowMs() - start, kLineResyncMaxMs);
  EXPECT_EQ(port.Written().back(), "S\r");
}

// Noise that ends as a frame does is a bad packet however its bytes are
// cut into reads, even with the <CR> and the <ETX> in two of them.
TEST_F(Exchanges, NoiseEndedLikeAFrameIsABadPacketInAnyPieces) {
  Make();
  OpenPortInStep();
  const std::string noise = "$ 2.0000\r\x03";
  for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(piece);
    port.SetResponder([&](const std::string& written) {
      std::vector<ScriptedSerialPort::Chunk> chunks;
      const std::size_t n = piece == 0 ? noise.size() : piece;
      if (written == "W\r")
        for (std::size_t at = 0, i = 0; at < noise.size(); at += n, ++i)
          chunks.push_back({2 + i, noise.substr(at, n)});
      return chunks;
    });
    EXPECT_EQ(Peer().SendCommand("W"), "");
    EXPECT_EQ(Peer().RxStatus(), QL_ESCAL_RXDBADPACKET);
    pump.Advance(kLatestReplyMs + 1000);
  }
}

// Noise is neither kept nor searched without bound: a reply longer than any
// the scale sends ends the wait as a bad packet.
class Noise : public Exchanges {
 protected:
  void NoiseAnswersEveryCommand() {
    port.SetResponder([this](const std::string&) {
      std::vector<ScriptedSerialPort::Chunk> chunks;
      for (std::uint64_t t = 10; t < 1000; t += 10) chunks.push_back({t, noise_});
      return chunks;
    });
  }
  const std::string noise_ = std::string(64 * 1024, 'x');
};

TEST_F(Noise, EndsASynchronousWaitAsABadPacket) {
  Make();
  OpenPortInStep();
  NoiseAnswersEveryCommand();
  const std::uint64_t start = pump.NowMs();
  EXPECT_EQ(Peer().SendCommand("W"), "");
  EXPECT_EQ(Peer().RxStatus(), QL_ESCAL_RXDBADPACKET);
  EXPECT_EQ(pump.NowMs() - start, 10u);
}

TEST_F(Noise, TheAsynchronousReadKeepsNoMoreOfIt) {
  Open(&control);
  NoiseAnswersEveryCommand();
  so->SetPropertyNumber(pidx::AsyncMode, 1);
  so->SetPropertyNumber(pidx::DataEventEnabled, 1);
  std::int32_t weight = 0;
  ASSERT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
  // The port just claimed is checked first, and its probe meets only noise.
  pump.Advance(kLineResyncMaxMs + 1000);
  EXPECT_LE(Peer().AsyncReplyHeld(), kMaxReplyLength);
  ASSERT_EQ(control.Errors().size(), 1u);
  EXPECT_EQ(control.Errors()[0][0], OPOS_E_FAILURE);
  EXPECT_EQ(control.Errors()[0][1], QL_ESCAL_RXDBADPACKET);
}

// A frame begun and never ended within the longest reply is no silence:
// enabling fails as a bad reply, not as a time-out.
TEST_F(Noise, AFrameThatNeverEndsFailsEnablingAsABadPacket) {
  AddProfile("demo", {});
  Make();
  ASSERT_EQ(so->OpenService("Scale", "demo", &control), OPOS_SUCCESS);
  ASSERT_EQ(so->ClaimDevice(0), OPOS_SUCCESS);
  port.SetResponder([](const std::string& written) {
    std::vector<ScriptedSerialPort::Chunk> chunks;
    if (written == "S\r") chunks.push_back({10, "\nS" + std::string(kMaxReplyLength - 2, '0')});
    return chunks;
  });
  so->SetPropertyNumber(pidx::DeviceEnabled, 1);
  EXPECT_EQ(ResultCode(*so), OPOS_E_FAILURE);
  EXPECT_EQ(Extended(*so), QL_ESCAL_RXDBADPACKET);
}

}  // namespace
}  // namespace ql::testing
