// A port whose device goes away while claimed (a USB adapter unplugged) and
// comes back: calls fail as documented, the next call after the failure
// opens the port again, the line is checked before a weight is taken, and an
// outage shows one box however many calls fail in it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "tests/service/ServiceFixture.h"

namespace ql::testing {
namespace {

class PortRecovery : public ServiceFixture {
 protected:
  PortRecovery() { Ready(); }

  void Weigh(const std::string& kg) { ASSERT_EQ(scale.Control("weight " + kg), "ok"); }
  // What went out on the line since the mark.
  std::vector<std::string> WrittenSince(std::size_t mark) {
    const auto& w = port.Written();
    return {w.begin() + static_cast<std::ptrdiff_t>(mark), w.end()};
  }
};

TEST_F(PortRecovery, EachOutageShowsOneBoxAndTheFirstCallAfterItReadsAfresh) {
  const std::vector<std::string> kg = {"1.25", "2.5", "0.75"};
  for (std::size_t outage = 0; outage < kg.size(); ++outage) {
    SCOPED_TRACE(outage);
    port.Unplug();
    const int attempts = port.OpenAttempts();
    for (int call = 0; call < 3; ++call) {
      std::int32_t weight = -1;
      EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_E_FAILURE);
      EXPECT_EQ(Extended(*so), QL_ESCAL_TXDFAILED);
    }
    // One attempt to open the port again per call, never a loop of them.
    EXPECT_EQ(port.OpenAttempts() - attempts, 3);
    ASSERT_EQ(dialogs.Shown().size(), outage + 1);
    EXPECT_EQ(dialogs.Shown().back().text.substr(0, 26), "QL_TransmitToScale failed\n");

    port.Replug();
    Weigh(kg[outage]);
    const std::size_t mark = port.Written().size();
    std::int32_t weight = -1;
    EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
    EXPECT_EQ(weight, static_cast<std::int32_t>(std::stod(kg[outage]) * 1000 + 0.5));
    // The reopened line is not trusted until it answers a status probe.
    EXPECT_EQ(WrittenSince(mark), (std::vector<std::string>{"S\r", "W\r"}));
    EXPECT_EQ(port.OpenAttempts() - attempts, 4);
  }
  EXPECT_EQ(dialogs.Shown().size(), kg.size());
}

TEST_F(PortRecovery, UnplugDuringAReadEndsItAtOnceAndReplugReadsTheNewWeight) {
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async ? "asynchronous" : "synchronous");
    Weigh("1.5");
    ASSERT_EQ(scale.Control("once late 600"), "ok");
    pump.After(200, [this] { port.Unplug(); });
    so->SetPropertyNumber(pidx::AsyncMode, async ? 1 : 0);
    so->SetPropertyNumber(pidx::DataEventEnabled, 1);
    const std::uint64_t start = pump.NowMs();
    std::int32_t weight = -1;
    if (async) {
      ASSERT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
      pump.Advance(1500);
      ASSERT_EQ(control.Errors().size(), 1u);
      EXPECT_EQ(control.Errors()[0][0], OPOS_E_FAILURE);
      EXPECT_EQ(control.Errors()[0][1], QL_ESCAL_RXDTIMEOUT);
      control.ClearErrors();
      so->SetPropertyNumber(pidx::AsyncMode, 0);
    } else {
      EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_E_FAILURE);
      EXPECT_EQ(Extended(*so), QL_ESCAL_RXDTIMEOUT);
      // Nothing more can come: the read does not wait out its time-out.
      EXPECT_LT(pump.NowMs() - start, 1000u);
    }
    EXPECT_TRUE(control.Data().empty());
    // A failed reception shows no box, as ever.
    EXPECT_TRUE(dialogs.Shown().empty());

    port.Replug();
    Weigh("3");
    const std::size_t mark = port.Written().size();
    EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
    EXPECT_EQ(weight, 3000);
    EXPECT_EQ(WrittenSince(mark), (std::vector<std::string>{"S\r", "W\r"}));
  }
}

TEST_F(PortRecovery, ClaimingAgainWaitsForTheDeviceAndShowsNoSecondBoxInTheOutage) {
  port.Unplug();
  std::int32_t weight = -1;
  EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_E_FAILURE);
  so->SetPropertyNumber(pidx::DeviceEnabled, 0);
  EXPECT_EQ(so->ReleaseDevice(), OPOS_SUCCESS);
  EXPECT_EQ(so->ClaimDevice(0), OPOS_E_ILLEGAL);
  EXPECT_EQ(so->ClaimDevice(500), OPOS_E_TIMEOUT);
  EXPECT_EQ(dialogs.Shown().size(), 1u) << "one box for the outage";

  // Plugged in while a claim waits for the port: the claim gets it.
  pump.After(300, [this] { port.Replug(); });
  EXPECT_EQ(so->ClaimDevice(2000), OPOS_SUCCESS);
  so->SetPropertyNumber(pidx::DeviceEnabled, 1);
  EXPECT_EQ(ResultCode(*so), OPOS_SUCCESS);
  Weigh("0.5");
  EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(weight, 500);

  // A new outage is a new one: its failure shows again.
  port.Unplug();
  EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_E_FAILURE);
  EXPECT_EQ(dialogs.Shown().size(), 2u);
}

// An old reply that still comes in after the port was opened again (the
// adapter kept it) is never taken for the next read's weight.
TEST_F(PortRecovery, AReplyFromBeforeTheOutageIsNotTheNextWeight) {
  Weigh("1.25");
  port.SetLineOutlivesPort(true);
  ASSERT_EQ(scale.Control("once late 600"), "ok");
  pump.After(200, [this] { port.Unplug(); });
  std::int32_t weight = -1;
  EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_E_FAILURE);
  port.Replug();
  Weigh("2");
  // The old frame is there the moment the port is open again.
  port.SetResponder([this, first = true](const std::string& written) mutable {
    std::vector<ScriptedSerialPort::Chunk> chunks;
    if (first) chunks.push_back({0, "\n 1.250KG\r\nS00\r\x03"});
    first = false;
    for (auto& e : scale.Receive(written)) chunks.push_back({e.delayMs + 20, e.bytes});
    return chunks;
  });
  EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(weight, 2000);
}

}  // namespace
}  // namespace ql::testing
