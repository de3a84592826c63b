// An application that closes the device from its event handler makes the
// control object let go of the service object while the event is still being
// delivered: the instance must live until the tick that delivers it returns,
// and go as soon as it has.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/Opos_h.h"
#include "tests/service/ServiceFixture.h"

namespace ql::testing {
namespace {

// Drops the last reference to the instance from inside a callback, after
// closing the service when asked to.
struct LettingGoControl : ControlObject {
  std::shared_ptr<clsQLSCL>* owner = nullptr;
  bool closeFirst = false;
  int calls = 0;
  std::int32_t closeResult = -1;
  bool LetGo() {
    ++calls;
    if (*owner && closeFirst) closeResult = (*owner)->CloseService();
    owner->reset();
    return true;
  }
  bool SOData(std::int32_t&) override { return LetGo(); }
  bool SOError(std::int32_t&, std::int32_t&, std::int32_t&, std::int32_t&) override {
    return LetGo();
  }
};

// The instance owned the way the COM object owns it: references that the
// environment's hold adds to.
class HeldInstance : public ServiceFixture {
 protected:
  clsQLSCL& MakeShared() {
    ServiceEnvironment env = Env();
    env.holdInstance = [this] { return InstanceHold(watch_.lock()); };
    owner_ = std::make_shared<clsQLSCL>(env);
    watch_ = owner_;
    letGo_.owner = &owner_;
    return *owner_;
  }
  // Opened with letGo_ as the control object, claimed, enabled, events on.
  clsQLSCL& Opened() {
    AddProfile("demo");
    clsQLSCL& s = MakeShared();
    EXPECT_EQ(s.OpenService("Scale", "demo", &letGo_), OPOS_SUCCESS);
    EXPECT_EQ(s.ClaimDevice(0), OPOS_SUCCESS);
    s.SetPropertyNumber(pidx::DeviceEnabled, 1);
    EXPECT_EQ(ResultCode(s), OPOS_SUCCESS);
    s.SetPropertyNumber(pidx::DataEventEnabled, 1);
    return s;
  }
  void ExpectGoneWithNothingLeftRunning() {
    EXPECT_TRUE(watch_.expired()) << "the instance outlived the tick";
    EXPECT_EQ(pump.ActiveTimerCount(), 0u);
    pump.Advance(1000);  // ticks that would follow, had anything stayed armed
    EXPECT_EQ(letGo_.calls, 1);
  }

  std::shared_ptr<clsQLSCL> owner_;
  std::weak_ptr<clsQLSCL> watch_;
  LettingGoControl letGo_;
};

struct LetGoCase {
  const char* name;
  std::int16_t kind;  // 1 data, 2 error
  bool closeFirst;
};

const LetGoCase kLetGoCases[] = {
    {"DataEventDropsTheLastReference", 1, false},
    {"ErrorEventDropsTheLastReference", 2, false},
    {"DataEventClosesThenDropsIt", 1, true},
    {"ErrorEventClosesThenDropsIt", 2, true},
};

class LetGoInsideEvent : public HeldInstance, public ::testing::WithParamInterface<LetGoCase> {};

TEST_P(LetGoInsideEvent, TheInstanceLivesUntilTheTickReturns) {
  const LetGoCase& c = GetParam();
  clsQLSCL& s = Opened();
  letGo_.closeFirst = c.closeFirst;
  // The event comes from an asynchronous read: a weight, or a reply the
  // scale gives to a command it does not know.
  ASSERT_EQ(scale.Control(c.kind == 1 ? "weight 1.25" : "fault unknown").rfind("ok", 0), 0u);
  s.SetPropertyNumber(pidx::AsyncMode, 1);
  std::int32_t weight = 0;
  ASSERT_EQ(s.ReadWeight(weight, 0), OPOS_SUCCESS);
  pump.Advance(2000);
  EXPECT_EQ(letGo_.calls, 1);
  if (c.closeFirst) {
    EXPECT_EQ(letGo_.closeResult, OPOS_SUCCESS);
  }
  ExpectGoneWithNothingLeftRunning();
}

INSTANTIATE_TEST_SUITE_P(Cases, LetGoInsideEvent, ::testing::ValuesIn(kLetGoCases),
                         [](const ::testing::TestParamInfo<LetGoCase>& param) {
                           return std::string(param.param.name);
                         });

// The whole way: an asynchronous read's timer queues the event, the heartbeat
// delivers it, the handler closes and lets go.
TEST_F(HeldInstance, AnAsynchronousReadWhoseEventHandlerClosesAndLetsGo) {
  ASSERT_EQ(scale.Control("weight 1.5").rfind("ok", 0), 0u);
  clsQLSCL& s = Opened();
  letGo_.closeFirst = true;
  s.SetPropertyNumber(pidx::AsyncMode, 1);
  std::int32_t weight = 0;
  ASSERT_EQ(s.ReadWeight(weight, 2000), OPOS_SUCCESS);
  pump.Advance(5000);
  EXPECT_EQ(letGo_.calls, 1);
  EXPECT_EQ(letGo_.closeResult, OPOS_SUCCESS);
  ExpectGoneWithNothingLeftRunning();
}

// Without a hold function the owner keeps the instance alive by itself.
TEST_F(HeldInstance, NoHoldFunctionMeansNothingIsHeld) {
  struct Counting : ControlObject {
    std::vector<std::int32_t> data;
    bool SOData(std::int32_t& status) override {
      data.push_back(status);
      return true;
    }
    bool SOError(std::int32_t&, std::int32_t&, std::int32_t&, std::int32_t&) override {
      return true;
    }
  } counting;
  AddProfile("demo");
  clsQLSCL& s = Make();
  ASSERT_EQ(s.OpenService("Scale", "demo", &counting), OPOS_SUCCESS);
  ASSERT_EQ(s.ClaimDevice(0), OPOS_SUCCESS);
  s.SetPropertyNumber(pidx::DeviceEnabled, 1);
  s.SetPropertyNumber(pidx::DataEventEnabled, 1);
  s.SetPropertyNumber(pidx::AsyncMode, 1);
  ASSERT_EQ(scale.Control("weight 0.5").rfind("ok", 0), 0u);
  std::int32_t weight = 0;
  ASSERT_EQ(s.ReadWeight(weight, 0), OPOS_SUCCESS);
  pump.Advance(1000);
  EXPECT_EQ(counting.data, std::vector<std::int32_t>{500});
  so.reset();  // before the control object it calls
}

}  // namespace
}  // namespace ql::testing
