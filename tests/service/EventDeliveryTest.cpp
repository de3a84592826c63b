// The event ring, the heartbeat's gates and the callbacks to the control
// object, on the virtual clock.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "tests/service/ServiceFixture.h"

namespace ql::testing {
namespace {

// A control object whose callbacks the test writes.
struct ScriptedControl : ControlObject {
  std::function<bool(std::int32_t&)> onData = [](std::int32_t&) { return true; };
  std::function<bool(std::int32_t&, std::int32_t&, std::int32_t&, std::int32_t&)> onError =
      [](std::int32_t&, std::int32_t&, std::int32_t&, std::int32_t&) { return true; };
  bool SOData(std::int32_t& s) override { return onData(s); }
  bool SOError(std::int32_t& a, std::int32_t& b, std::int32_t& c, std::int32_t& d) override {
    return onError(a, b, c, d);
  }
};

class Events : public ServiceFixture {
 protected:
  // Heartbeat ticks fall on multiples of 100 ms from an open made on one
  // (see AlignToTick); this moves to the next one.
  void NextTick() { pump.Advance(100 - pump.NowMs() % 100); }
  void AlignToTick() {
    if (pump.NowMs() % 100 != 0) NextTick();
  }
  // Weights in thousandths, as the scale shows them in kilograms.
  static std::string Kg(int thousandths) {
    std::string digits = std::to_string(1000 + thousandths % 1000);
    return std::to_string(thousandths / 1000) + "." + digits.substr(1);
  }
  // Opened on control object c, claimed and enabled, on a heartbeat tick.
  void OpenWith(ControlObject* c) {
    if (basWinReg(registry).DeviceExists("Scale", "demo") != 1) AddProfile("demo");
    AlignToTick();
    Make();
    ASSERT_EQ(so->OpenService("Scale", "demo", c), OPOS_SUCCESS);
    ASSERT_EQ(so->ClaimDevice(0), OPOS_SUCCESS);
    so->SetPropertyNumber(pidx::DeviceEnabled, 1);
    ASSERT_EQ(ResultCode(*so), OPOS_SUCCESS);
  }
};

TEST_F(Events, TheRingHolds101EventsAndKeepsTheirOrderAcrossItsEnd) {
  OpenWith(&control);
  for (int i = 1; i <= 101; ++i) {
    QueueReading(Kg(i));
    ASSERT_FALSE(HasFatalFailure()) << i;
  }
  EXPECT_EQ(DataCount(), 101);
  // The ring is full: the next reading is lost.
  scale.Control("weight " + Kg(999));
  std::int32_t weight = 0;
  ASSERT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
  pump.Advance(1000);
  EXPECT_EQ(DataCount(), 101);

  // One out, one more in: the ring goes on past its last slot.
  so->SetPropertyNumber(pidx::DataEventEnabled, 1);
  NextTick();
  EXPECT_EQ(control.Data(), std::vector<std::int32_t>{1});
  QueueReading(Kg(102));
  EXPECT_EQ(DataCount(), 101);

  std::vector<std::int32_t> expected;
  for (int i = 1; i <= 102; ++i) expected.push_back(i);
  for (int i = 2; i <= 102; ++i) {
    so->SetPropertyNumber(pidx::DataEventEnabled, 1);
    NextTick();
    EXPECT_EQ(DataCount(), 102 - i);
  }
  EXPECT_EQ(control.Data(), expected);
  so->SetPropertyNumber(pidx::DataEventEnabled, 1);
  pump.Advance(1000);
  EXPECT_EQ(control.Data().size(), 102u);
}

struct GateCase {
  const char* name;
  std::function<void(clsQLSCL&)> hold, release;
};

TEST_F(Events, EachGateHoldsDeliveryUntilTheTickAfterItOpens) {
  const GateCase cases[] = {
      {"DataEventEnabled", [](clsQLSCL& s) { s.SetPropertyNumber(pidx::DataEventEnabled, 0); },
       [](clsQLSCL& s) { s.SetPropertyNumber(pidx::DataEventEnabled, 1); }},
      {"FreezeEvents", [](clsQLSCL& s) { s.SetPropertyNumber(pidx::FreezeEvents, 1); },
       [](clsQLSCL& s) { s.SetPropertyNumber(pidx::FreezeEvents, 0); }},
      {"COFreezeEvents", [](clsQLSCL& s) { s.COFreezeEvents(1); },
       [](clsQLSCL& s) { s.COFreezeEvents(0); }},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    control.ClearData();
    OpenWith(&control);
    so->SetPropertyNumber(pidx::DataEventEnabled, 1);
    c.hold(*so);
    QueueReading("1.5");
    QueueReading("1.6");
    // Claim and enable are not consulted.
    so->SetPropertyNumber(pidx::DeviceEnabled, 0);
    ASSERT_EQ(so->ReleaseDevice(), OPOS_SUCCESS);
    pump.Advance(1000);
    EXPECT_TRUE(control.Data().empty());
    EXPECT_EQ(so->GetPropertyNumber(pidx::DataCount), 2);

    c.release(*so);
    so->SetPropertyNumber(pidx::DataEventEnabled, 1);
    pump.Advance(99 - pump.NowMs() % 100);
    EXPECT_TRUE(control.Data().empty()) << "nothing before the next tick";
    NextTick();
    EXPECT_EQ(control.Data(), std::vector<std::int32_t>{1500});
    EXPECT_EQ(so->GetPropertyNumber(pidx::DataEventEnabled), 0)
        << "each delivery clears DataEventEnabled";
    EXPECT_EQ(so->GetPropertyNumber(pidx::DataCount), 1);

    pump.Advance(500);
    EXPECT_EQ(control.Data().size(), 1u) << "the next one waits for DataEventEnabled";
    so->SetPropertyNumber(pidx::DataEventEnabled, 1);
    NextTick();
    EXPECT_EQ(control.Data(), (std::vector<std::int32_t>{1500, 1600}));
    so->CloseService();
  }
}

TEST_F(Events, ErrorStateLastsFromSOErrorToTheNextTick) {
  ScriptedControl c;
  std::vector<std::int32_t> seen;
  std::size_t timersDuringCallback = 99;
  OpenWith(&c);
  c.onError = [&](std::int32_t& rc, std::int32_t& rce, std::int32_t& locus, std::int32_t& resp) {
    seen = {rc, rce, locus, resp, State(*so)};
    timersDuringCallback = pump.ActiveTimerCount();
    // Written back: ResultCode, extended code and response land in the
    // properties; the locus is a copy.
    rc = 1;
    rce = 2;
    locus = 3;
    resp = 11;  // retry: has no effect
    return true;
  };
  QueueReadError();
  // The response queued with the event is the one delivered.
  so->put_mlng_pErrorResponse(0);
  so->SetPropertyNumber(pidx::DataEventEnabled, 1);
  const std::size_t written = port.Written().size();
  NextTick();
  EXPECT_EQ(seen, (std::vector<std::int32_t>{OPOS_E_FAILURE, QL_ESCAL_RXDINVALIDCOMMAND,
                                             OPOS_EL_INPUT, OPOS_ER_CLEAR, OPOS_S_ERROR}));
  EXPECT_EQ(timersDuringCallback, 0u) << "the heartbeat pauses during the callback";
  EXPECT_EQ(pump.ActiveTimerCount(), 1u) << "and runs again after it";
  EXPECT_EQ(State(*so), OPOS_S_ERROR);
  EXPECT_EQ(ResultCode(*so), 1);
  EXPECT_EQ(Extended(*so), 2);
  EXPECT_EQ(so->get_mlng_pErrorResponse(), 11);
  pump.Advance(99);
  EXPECT_EQ(State(*so), OPOS_S_ERROR);
  pump.Advance(1);
  EXPECT_EQ(State(*so), OPOS_S_IDLE);
  pump.Advance(2000);
  EXPECT_EQ(port.Written().size(), written) << "no read is retried";
  so->CloseService();
}

// The choice for a callback that cannot be made: the event is used up as if
// delivered, the heartbeat keeps running, and the error state still ends.
TEST_F(Events, FailedCallbacksUseUpTheEventAndKeepTheHeartbeat) {
  struct Case {
    const char* name;
    std::function<bool()> outcome;
  };
  const Case cases[] = {
      {"callback reports failure", [] { return false; }},
      {"callback raises", []() -> bool { throw std::runtime_error("gone"); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptedControl c;
    int calls = 0;
    std::int32_t data = 0;
    c.onData = [&](std::int32_t& status) { return ++calls, data = status, k.outcome(); };
    c.onError = [&](std::int32_t&, std::int32_t&, std::int32_t&, std::int32_t&) {
      return ++calls, k.outcome();
    };
    OpenWith(&c);
    QueueReadError();
    QueueReading("0.7");
    so->SetPropertyNumber(pidx::DataEventEnabled, 1);
    NextTick();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(State(*so), OPOS_S_ERROR);
    EXPECT_EQ(so->GetPropertyNumber(pidx::DataCount), 1);
    EXPECT_EQ(pump.ActiveTimerCount(), 1u) << "the heartbeat";
    NextTick();
    EXPECT_EQ(State(*so), OPOS_S_IDLE);
    EXPECT_EQ(calls, 1) << "not called again without DataEventEnabled";
    so->SetPropertyNumber(pidx::DataEventEnabled, 1);
    NextTick();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(data, 700);
    EXPECT_EQ(so->GetPropertyNumber(pidx::DataCount), 0);
    so->CloseService();
  }
}

TEST_F(Events, AutoDisableActsWhenTheEventIsQueued) {
  Ready();
  so->SetPropertyNumber(pidx::AutoDisable, 1);
  EXPECT_EQ(so->GetPropertyNumber(pidx::DeviceEnabled), -1);
  QueueReading("0.1");
  EXPECT_EQ(so->GetPropertyNumber(pidx::DeviceEnabled), 0);
  EXPECT_TRUE(control.Data().empty());
  EXPECT_EQ(ResultCode(*so), OPOS_SUCCESS);
}

TEST_F(Events, ClearInputGuardsAndEmptiesTheRing) {
  struct Case {
    const char* name;
    bool claimed;
    std::int32_t rc;
  };
  const Case cases[] = {{"opened", false, OPOS_E_NOTCLAIMED}, {"claimed", true, OPOS_SUCCESS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenWith(&control);
    QueueReadError();
    QueueReading("0.001");
    QueueReading("0.002");
    so->SetPropertyNumber(pidx::DeviceEnabled, 0);
    if (!c.claimed) {
      ASSERT_EQ(so->ReleaseDevice(), OPOS_SUCCESS);
    }
    // The error event is delivered: the error state lasts until the tick.
    so->SetPropertyNumber(pidx::DataEventEnabled, 1);
    NextTick();
    ASSERT_EQ(control.Errors().size(), 1u);
    control.ClearErrors();
    ASSERT_EQ(State(*so), OPOS_S_ERROR);

    EXPECT_EQ(so->ClearInput(), c.rc);
    EXPECT_EQ(ResultCode(*so), c.rc);
    const bool cleared = c.rc == OPOS_SUCCESS;
    EXPECT_EQ(DataCount(), cleared ? 0 : 2);
    EXPECT_EQ(State(*so), cleared ? OPOS_S_IDLE : OPOS_S_ERROR);
    // COFreezeEvents has no guard at all.
    MarkResults(*so);
    EXPECT_EQ(so->COFreezeEvents(1), OPOS_SUCCESS);
    EXPECT_EQ(ResultCode(*so), OPOS_SUCCESS);
    so->SetPropertyNumber(pidx::DataEventEnabled, 1);
    pump.Advance(500);
    EXPECT_TRUE(control.Data().empty()) << "frozen";
    so->COFreezeEvents(0);
    pump.Advance(500);
    EXPECT_EQ(control.Data().size(), cleared ? 0u : 1u);
    control.ClearData();
    so->CloseService();
  }
  Make();
  EXPECT_EQ(so->ClearInput(), OPOS_E_CLOSED);
  EXPECT_EQ(so->COFreezeEvents(1), OPOS_SUCCESS);
}

}  // namespace
}  // namespace ql::testing
