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
  // Heartbeat ticks fall on multiples of 100 ms from the open at time 0;
  // this moves to just after the next one.
  void NextTick() { pump.Advance(100 - pump.NowMs() % 100); }
  void QueueData(std::int32_t weight) {
    std::int32_t none = 0;
    EXPECT_TRUE(so->QueueEvent(1, weight, 0, 0, none));
  }
};

TEST_F(Events, RingWrapsFromSlot100ToSlot0AndKeepsItsOrder) {
  clsQLSCL& s = Make();
  std::int32_t none = 0;
  for (int i = 0; i < 101; ++i) ASSERT_TRUE(s.QueueEvent(1, i, 0, 0, none));
  EXPECT_FALSE(s.QueueEvent(2, 999, 0, 0, none)) << "the 102nd is dropped";
  EXPECT_EQ(s.mlng_DataCount, 101);
  EXPECT_TRUE(s.mbln_QueueFull);
  EXPECT_FALSE(s.mbln_QueueEmpty);
  EXPECT_EQ(s.mlng_QueueTail, 0);

  ASSERT_TRUE(s.DequeueEvent());
  EXPECT_EQ(s.mudt_CurrentEvent.value1, 0);
  EXPECT_FALSE(s.mbln_QueueFull);
  ASSERT_TRUE(s.QueueEvent(1, 101, 0, 0, none));
  EXPECT_EQ(s.mudt_EventQueue[0].value1, 101) << "slot 100 is followed by slot 0";
  EXPECT_EQ(s.mlng_QueueTail, 1);
  EXPECT_TRUE(s.mbln_QueueFull);

  for (int expected = 1; expected <= 101; ++expected) {
    ASSERT_TRUE(s.DequeueEvent());
    EXPECT_EQ(s.mudt_CurrentEvent.value1, expected);
    EXPECT_EQ(s.mlng_DataCount, 101 - expected);
  }
  EXPECT_TRUE(s.mbln_QueueEmpty);
  EXPECT_FALSE(s.mbln_QueueFull);
  EXPECT_FALSE(s.DequeueEvent());
  EXPECT_EQ(s.mlng_DataCount, 0);
}

TEST_F(Events, OnlyDataAndErrorKindsAreAccepted) {
  clsQLSCL& s = Make();
  std::int32_t response = 12;
  EXPECT_FALSE(s.QueueEvent(0, 1, 0, 0, response));
  EXPECT_FALSE(s.QueueEvent(3, 1, 0, 0, response));
  EXPECT_TRUE(s.mbln_QueueEmpty);
  EXPECT_TRUE(s.QueueEvent(2, 111, 7, 2, response));
  EXPECT_EQ(s.mudt_EventQueue[0].value4, 12);
  EXPECT_EQ(s.GetPropertyNumber(12), 0) << "DataCount reads 0 while closed";
}

struct GateCase {
  const char* name;
  std::function<void(clsQLSCL&)> hold, release;
};

TEST_F(Events, EachGateHoldsDeliveryUntilTheTickAfterItOpens) {
  const GateCase cases[] = {
      {"DataEventEnabled", [](clsQLSCL& s) { s.SetPropertyNumber(2, 0); },
       [](clsQLSCL& s) { s.SetPropertyNumber(2, 1); }},
      {"FreezeEvents", [](clsQLSCL& s) { s.SetPropertyNumber(4, 1); },
       [](clsQLSCL& s) { s.SetPropertyNumber(4, 0); }},
      {"COFreezeEvents", [](clsQLSCL& s) { s.COFreezeEvents(1); },
       [](clsQLSCL& s) { s.COFreezeEvents(0); }},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    control.ClearData();
    Ready(false, false);  // claim and enable are not consulted
    so->SetPropertyNumber(2, 1);
    c.hold(*so);
    QueueData(1500);
    QueueData(1600);
    pump.Advance(1000);
    EXPECT_TRUE(control.Data().empty());
    EXPECT_EQ(so->GetPropertyNumber(12), 2);

    c.release(*so);
    so->SetPropertyNumber(2, 1);
    pump.Advance(99 - pump.NowMs() % 100);
    EXPECT_TRUE(control.Data().empty()) << "nothing before the next tick";
    NextTick();
    EXPECT_EQ(control.Data(), std::vector<std::int32_t>{1500});
    EXPECT_EQ(so->GetPropertyNumber(2), 0) << "each delivery clears DataEventEnabled";
    EXPECT_EQ(so->GetPropertyNumber(12), 1);
    EXPECT_EQ(so->mlng_WeightData, 1500);

    pump.Advance(500);
    EXPECT_EQ(control.Data().size(), 1u) << "the next one waits for DataEventEnabled";
    so->SetPropertyNumber(2, 1);
    NextTick();
    EXPECT_EQ(control.Data(), (std::vector<std::int32_t>{1500, 1600}));
  }
}

TEST_F(Events, ErrorStateLastsFromSOErrorToTheNextTick) {
  ScriptedControl c;
  std::vector<std::int32_t> seen;
  bool heartbeatDuringCallback = true;
  Ready(true, false);
  so->CloseService();
  ASSERT_EQ(so->OpenService("Scale", "demo", &c), OPOS_SUCCESS);
  ASSERT_EQ(so->ClaimDevice(0), OPOS_SUCCESS);
  c.onError = [&](std::int32_t& rc, std::int32_t& rce, std::int32_t& locus, std::int32_t& resp) {
    seen = {rc, rce, locus, resp, so->mlng_State};
    heartbeatDuringCallback = so->mobj_timStateMachine->Enabled();
    // Written back: ResultCode, extended code and response land in the
    // members; the locus is a copy.
    rc = 1;
    rce = 2;
    locus = 3;
    resp = 11;  // retry: has no effect
    return true;
  };
  so->mlng_pErrorResponse = 12;
  so->QueueEvent(2, OPOS_E_FAILURE, QL_ESCAL_NOTSTABLE, OPOS_EL_INPUT, so->mlng_pErrorResponse);
  so->mlng_pErrorResponse = 0;
  so->SetPropertyNumber(2, 1);
  NextTick();
  EXPECT_EQ(seen, (std::vector<std::int32_t>{111, 1, 2, 12, OPOS_S_ERROR}));
  EXPECT_FALSE(heartbeatDuringCallback);
  EXPECT_TRUE(so->mobj_timStateMachine->Enabled());
  EXPECT_EQ(so->mlng_State, OPOS_S_ERROR);
  EXPECT_EQ(so->mlng_ResultCode, 1);
  EXPECT_EQ(so->mlng_ResultCodeExtended, 2);
  EXPECT_EQ(so->mlng_pErrorResponse, 11);
  pump.Advance(99);
  EXPECT_EQ(so->mlng_State, OPOS_S_ERROR);
  pump.Advance(1);
  EXPECT_EQ(so->mlng_State, OPOS_S_IDLE);
  pump.Advance(2000);
  EXPECT_TRUE(port.Written().empty()) << "no read is retried";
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
    c.onData = [&](std::int32_t&) { return ++calls, k.outcome(); };
    c.onError = [&](std::int32_t&, std::int32_t&, std::int32_t&, std::int32_t&) {
      return ++calls, k.outcome();
    };
    Ready(false, false);
    so->CloseService();
    ASSERT_EQ(so->OpenService("Scale", "demo", &c), OPOS_SUCCESS);
    std::int32_t response = 12;
    so->QueueEvent(2, 111, 7, 2, response);
    so->QueueEvent(1, 700, 0, 0, response);
    so->SetPropertyNumber(2, 1);
    NextTick();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(so->mlng_State, OPOS_S_ERROR);
    EXPECT_EQ(so->GetPropertyNumber(12), 1);
    EXPECT_TRUE(so->mobj_timStateMachine->Enabled());
    NextTick();
    EXPECT_EQ(so->mlng_State, OPOS_S_IDLE);
    EXPECT_EQ(calls, 1) << "not called again without DataEventEnabled";
    so->SetPropertyNumber(2, 1);
    NextTick();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(so->mlng_WeightData, 700);
    EXPECT_TRUE(so->mbln_QueueEmpty);
    EXPECT_EQ(so->GetPropertyNumber(12), 0);
    so->CloseService();
  }
}

TEST_F(Events, AutoDisableActsWhenTheEventIsQueued) {
  Ready();
  so->SetPropertyNumber(10, 1);
  EXPECT_EQ(so->GetPropertyNumber(3), -1);
  QueueData(100);
  EXPECT_EQ(so->GetPropertyNumber(3), 0);
  EXPECT_TRUE(control.Data().empty());
  EXPECT_EQ(so->mlng_ResultCode, OPOS_SUCCESS);
}

TEST_F(Events, ClearInputGuardsAndEmptiesTheRing) {
  struct Case {
    const char* name;
    bool open, claim;
    std::int32_t rc;
  };
  const Case cases[] = {{"never opened", false, false, OPOS_E_CLOSED},
                        {"opened", true, false, OPOS_E_NOTCLAIMED},
                        {"claimed", true, true, OPOS_SUCCESS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.open)
      Ready(c.claim, false);
    else
      Make();
    QueueData(1);
    QueueData(2);
    so->mlng_State = OPOS_S_ERROR;
    so->mbln_ErrorEventDelivered = true;
    EXPECT_EQ(so->ClearInput(), c.rc);
    EXPECT_EQ(so->mlng_ResultCode, c.rc);
    const bool cleared = c.rc == OPOS_SUCCESS;
    EXPECT_EQ(so->mlng_DataCount, cleared ? 0 : 2);
    EXPECT_EQ(so->mbln_QueueEmpty, cleared);
    EXPECT_EQ(so->mlng_State, cleared ? OPOS_S_IDLE : OPOS_S_ERROR);
    EXPECT_EQ(so->mbln_ErrorEventDelivered, !cleared);
    // COFreezeEvents has no guard at all.
    so->mlng_ResultCode = 55;
    EXPECT_EQ(so->COFreezeEvents(1), OPOS_SUCCESS);
    EXPECT_EQ(so->mlng_ResultCode, OPOS_SUCCESS);
    EXPECT_TRUE(so->mbln_COFreezeEvents);
    if (c.open) so->CloseService();
  }
}

}  // namespace
}  // namespace ql::testing
