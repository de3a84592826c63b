// The line's faults, one table: each case drives the service object through
// its public interface against the simulator on a pseudo-terminal, in real
// time, and must end within its bound with sound result codes, leave no
// descriptor behind, and leave an instance that reads the scale again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/MemoryRegistry.h"
#include "common/MessagePump.h"
#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "common/basWinReg.h"
#include "common/posix/PosixSerialPort.h"
#include "common/testing/RecordingDialogs.h"
#include "contract/ServiceObject.h"
#include "service/clsQLSCL.h"
#include "tests/integration/ProcessFigures.h"
#include "tools/SimulatorProcess.h"

namespace ql {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

#if defined(__SANITIZE_ADDRESS__)
// Freed memory waits in the sanitizer's quarantine; its leak check at exit
// stands in for the resident-memory bound.
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif

struct RecordingControl : ControlObject {
  std::vector<std::int32_t> data;
  std::vector<std::pair<std::int32_t, std::int32_t>> errors;
  std::function<void()> onData;
  bool SOData(std::int32_t& status) override {
    data.push_back(status);
    if (onData) onData();
    return true;
  }
  bool SOError(std::int32_t& rc, std::int32_t& extended, std::int32_t&, std::int32_t&) override {
    errors.push_back({rc, extended});
    return true;
  }
};

// The instance, its platform and the simulator as one case sees them.
class Rig {
 public:
  Rig() : sim(dir.Path() + "/com3"), port(dir.Path()) {
    basWinReg reg(registry);
    reg.CreateProfile("Scale", "matrix", 2000000, "16/12/2026");
    reg.SetProfileValue("Scale", "matrix", "SerialPort", "COM3", "");
    so = std::make_unique<clsQLSCL>(ServiceEnvironment{registry, *pump, dialogs, &port, {}});
  }
  ~Rig() { so->CloseService(); }

  std::int32_t Rc() { return so->GetPropertyNumber(pidx::ResultCode); }
  std::int32_t Ext() { return so->GetPropertyNumber(pidx::ResultCodeExtended); }
  bool Is(std::int32_t index) { return so->GetPropertyNumber(index) != 0; }
  void Enable(bool on) { so->SetPropertyNumber(pidx::DeviceEnabled, on ? 1 : 0); }

  void Ready() {
    if (so->GetPropertyNumber(pidx::State) == OPOS_S_CLOSED) {
      ASSERT_EQ(so->OpenService("Scale", "matrix", &control), OPOS_SUCCESS);
    }
    if (!Is(pidx::Claimed)) {
      ASSERT_EQ(so->ClaimDevice(1000), OPOS_SUCCESS) << ::testing::PrintToString(Boxes());
    }
    if (!Is(pidx::DeviceEnabled)) {
      Enable(true);
      ASSERT_EQ(Rc(), OPOS_SUCCESS) << Ext();
    }
  }

  // Gives the line back after a hang-up: a new terminal, the port claimed
  // again.
  void Replug() {
    ASSERT_EQ(sim.Command("reconnect").rfind("ok", 0), 0u);
    Enable(false);
    EXPECT_EQ(so->ReleaseDevice(), OPOS_SUCCESS);
    Ready();
  }

  // Lets the pump run until done() or ms have passed; false on the deadline.
  bool PumpUntil(const std::function<bool()>& done, std::uint32_t ms) {
    return ql::PumpUntil(*pump, done, ms);
  }
  void PumpFor(std::uint32_t ms) {
    PumpUntil([] { return false; }, ms);
  }

  // Runs action every ms while the pump runs, until the returned timer goes.
  std::unique_ptr<Timer> Every(std::uint32_t ms, std::function<void()> action) {
    auto t = pump->CreateTimer(std::move(action));
    t->SetInterval(ms);
    t->SetEnabled(true);
    return t;
  }
  // Runs action once, ms from now.
  std::unique_ptr<Timer> After(std::uint32_t ms, std::function<void()> action) {
    auto fired = std::make_shared<bool>(false);
    return Every(ms, [fired, action = std::move(action)] {
      if (*fired) return;
      *fired = true;
      action();
    });
  }

  // The boxes' first lines; the system's reason follows on the next.
  std::vector<std::string> Boxes() {
    std::vector<std::string> t;
    for (const auto& b : dialogs.Shown()) t.push_back(b.text.substr(0, b.text.find('\n')));
    return t;
  }

  sim::TempDir dir;
  sim::SimulatorProcess sim;
  MemoryRegistry registry;
  RecordingDialogs dialogs;
  std::unique_ptr<MessagePump> pump = CreateSystemMessagePump();
  PosixSerialPort port;
  RecordingControl control;
  std::unique_ptr<ServiceObject> so;
};

struct FaultCase {
  std::string name;
  milliseconds bound;
  std::function<void(Rig&)> run;
};

void StrayBytesBeforeAFrame(Rig& r) {
  r.sim.Set("once stray \\x00\\xff*");
  std::int32_t weight = -1;
  EXPECT_EQ(r.so->ReadWeight(weight, 0), OPOS_E_FAILURE);
  EXPECT_EQ(r.Ext(), QL_ESCAL_RXDBADPACKET);
  EXPECT_EQ(weight, -1);
}

void FrameDribbledByteByByte(Rig& r) {
  r.sim.Set("weight 1.25");
  r.sim.Set("once dribble 40");
  std::int32_t weight = -1;
  EXPECT_EQ(r.so->ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(weight, 1250);
}

void FrameEndingEtxCr(Rig& r) {
  r.sim.Set("once garble");
  std::int32_t weight = -1;
  EXPECT_EQ(r.so->ReadWeight(weight, 0), OPOS_E_FAILURE);
  EXPECT_EQ(r.Ext(), QL_ESCAL_RXDTIMEOUT);
}

void NoReply(Rig& r) {
  r.sim.Set("once silent");
  const auto start = Clock::now();
  std::int32_t weight = -1;
  EXPECT_EQ(r.so->ReadWeight(weight, 0), OPOS_E_FAILURE);
  EXPECT_EQ(r.Ext(), QL_ESCAL_RXDTIMEOUT);
  EXPECT_GE(Clock::now() - start, milliseconds(kRxTimeoutMs - 50));
}

void LateReplyThenTheNextCommand(Rig& r) {
  r.sim.Set("weight 9.999");
  r.sim.Set("once late 1100");
  std::int32_t weight = -1;
  EXPECT_EQ(r.so->ReadWeight(weight, 0), OPOS_E_FAILURE);
  EXPECT_EQ(r.Ext(), QL_ESCAL_RXDTIMEOUT);
  r.sim.Set("weight 1.000");
  EXPECT_EQ(r.so->ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(weight, 1000) << "the late reply was taken for the next one";
}

// What the application does after a read that the scale answered late.
enum class AfterLateReply { ReadAtOnce, ReadAsynchronously, ReleaseClaimRead, Reenable };

// The previous item's weight, answered late, is never a later read's: each
// read after it fails or returns what the scale weighs now, in its unit.
void LateReplyThen(Rig& r, std::uint64_t delayMs, AfterLateReply next, bool silentAfter) {
  r.sim.Set("unit kg");
  r.sim.Set("weight 9.999");
  r.sim.Set("once late " + std::to_string(delayMs));
  std::int32_t weight = -1;
  EXPECT_EQ(r.so->ReadWeight(weight, 0), OPOS_E_FAILURE);
  r.sim.Set("unit lb");
  r.sim.Set("weight 1.25");
  if (silentAfter) r.sim.Set("once silent");
  if (next == AfterLateReply::ReleaseClaimRead) {
    ASSERT_EQ(r.so->ReleaseDevice(), OPOS_SUCCESS);
    ASSERT_EQ(r.so->ClaimDevice(1000), OPOS_SUCCESS);
  }
  if (next == AfterLateReply::Reenable) {
    r.Enable(false);
    r.Enable(true);
    EXPECT_EQ(r.Rc(), OPOS_SUCCESS) << r.Ext();
  }
  const bool async = next == AfterLateReply::ReadAsynchronously;
  r.so->SetPropertyNumber(pidx::AsyncMode, async ? 1 : 0);
  for (int attempt = 1; attempt <= 5; ++attempt) {
    SCOPED_TRACE("read " + std::to_string(attempt) + " after the late reply");
    // Each delivered event turns delivery off.
    r.so->SetPropertyNumber(pidx::DataEventEnabled, 1);
    std::int32_t rc = r.so->ReadWeight(weight, 0);
    if (async) {
      ASSERT_EQ(rc, OPOS_SUCCESS);
      ASSERT_TRUE(
          r.PumpUntil([&] { return !r.control.data.empty() || !r.control.errors.empty(); }, 8000));
      rc = r.control.data.empty() ? r.control.errors.back().first : OPOS_SUCCESS;
      if (rc == OPOS_SUCCESS) weight = r.control.data.back();
      r.control.data.clear();
      r.control.errors.clear();
    }
    if (rc != OPOS_SUCCESS) continue;
    EXPECT_EQ(weight, 1250) << "an earlier weight reported as this read's";
    EXPECT_EQ(r.so->get_WeightUnit(), SCAL_WU_POUND);
    return;
  }
  ADD_FAILURE() << "no read succeeded once the scale answered in time again";
}

std::vector<FaultCase> LateReplyCases() {
  std::vector<FaultCase> cases;
  for (std::uint64_t ms : {1100, 1500, 1520, 1600, 2000, 2500, 5000}) {
    const milliseconds bound(ms + 12000);
    const std::string late = "ReplyLate" + std::to_string(ms) + "Ms";
    cases.push_back({late + "ThenARead", bound,
                     [ms](Rig& r) { LateReplyThen(r, ms, AfterLateReply::ReadAtOnce, false); }});
    cases.push_back({late + "ThenAnAsynchronousRead", bound, [ms](Rig& r) {
                       LateReplyThen(r, ms, AfterLateReply::ReadAsynchronously, false);
                     }});
  }
  const milliseconds bound(14000);
  cases.push_back({"ReplyLate1300MsThenReleaseClaimAndRead", bound, [](Rig& r) {
                     LateReplyThen(r, 1300, AfterLateReply::ReleaseClaimRead, false);
                   }});
  cases.push_back({"ReplyLate1300MsThenReleaseClaimAndReadWithTheScaleSilentOnce", bound,
                   [](Rig& r) { LateReplyThen(r, 1300, AfterLateReply::ReleaseClaimRead, true); }});
  cases.push_back({"ReplyLate1300MsArrivesWhileEnabling", bound,
                   [](Rig& r) { LateReplyThen(r, 1300, AfterLateReply::Reenable, false); }});
  return cases;
}

void HangUpDuringAnExchange(Rig& r) {
  r.sim.Set("once late 600");
  auto unplug = r.After(200, [&] { r.sim.Set("hangup"); });
  std::int32_t weight = -1;
  EXPECT_EQ(r.so->ReadWeight(weight, 0), OPOS_E_FAILURE);
  EXPECT_EQ(r.Ext(), QL_ESCAL_RXDTIMEOUT);
  // The line is gone: the next command cannot be sent.
  EXPECT_EQ(r.so->ReadWeight(weight, 0), OPOS_E_FAILURE);
  EXPECT_EQ(r.Ext(), QL_ESCAL_TXDFAILED);
  EXPECT_EQ(r.Boxes(), std::vector<std::string>{"QL_TransmitToScale failed"});
  r.Replug();
}

void HangUpDuringAnAsynchronousRead(Rig& r) {
  r.so->SetPropertyNumber(pidx::AsyncMode, 1);
  r.so->SetPropertyNumber(pidx::DataEventEnabled, 1);
  r.sim.Set("once late 900");
  std::int32_t weight = -1;
  ASSERT_EQ(r.so->ReadWeight(weight, 0), OPOS_SUCCESS);
  auto unplug = r.After(300, [&] { r.sim.Set("hangup"); });
  ASSERT_TRUE(r.PumpUntil([&] { return !r.control.errors.empty(); }, 3000));
  EXPECT_EQ(
      r.control.errors,
      (std::vector<std::pair<std::int32_t, std::int32_t>>{{OPOS_E_FAILURE, QL_ESCAL_RXDTIMEOUT}}));
  EXPECT_TRUE(r.control.data.empty());
  r.so->SetPropertyNumber(pidx::AsyncMode, 0);
  r.Replug();
}

void EndlessGarbage(Rig& r) {
  r.sim.Set("fault silent");
  r.sim.Set("noise 2 " + std::string(32, 'x'));
  r.PumpFor(200);
  const long before = ResidentKiB();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto start = Clock::now();
    std::int32_t weight = -1;
    EXPECT_EQ(r.so->ReadWeight(weight, 0), OPOS_E_FAILURE);
    EXPECT_EQ(r.Ext(), QL_ESCAL_RXDBADPACKET);
    // The line never comes in step: each command is refused within a bound.
    EXPECT_LT(Clock::now() - start, milliseconds(kLineResyncMaxMs + kRxTimeoutMs));
  }
  if (kMeasuresMemory) {
    EXPECT_LT(ResidentKiB() - before, 1024) << "a buffer grows with the noise";
  }
  r.sim.Set("noise off");
  // The probes it left unanswered keep status commands (enabling) waiting
  // until their latest time.
  r.sim.Set("fault none");
  r.PumpFor(kLatestReplyMs);
}

// A child process that opens COM3 the way this driver does; it reports
// whether it got the port, then holds it until told to let go.
class PortHolder {
 public:
  explicit PortHolder(const std::string& deviceDirectory) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      char got = '0';
      {
        PosixSerialPort port(deviceDirectory);
        try {
          port.SetCommPort(3);
          port.SetPortOpen(true);
          got = '1';
        } catch (const SerialError&) {
        }
        if (write(up[1], &got, 1) != 1) _exit(2);
        char go = 0;
        if (read(down[0], &go, 1) < 0) _exit(2);
      }
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    toChild_ = down[1];
    char got = 0;
    opened_ = read(up[0], &got, 1) == 1 && got == '1';
    close(up[0]);
  }
  ~PortHolder() { LetGo(); }
  bool Opened() const { return opened_; }
  void LetGo() {
    if (pid_ <= 0) return;
    close(toChild_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  bool opened_ = false;
};

void SecondProcessOpensThePort(Rig& r) {
  {
    PortHolder intruder(r.dir.Path());
    EXPECT_FALSE(intruder.Opened()) << "a second process got the claimed port";
  }
  r.Enable(false);
  ASSERT_EQ(r.so->ReleaseDevice(), OPOS_SUCCESS);
  PortHolder holder(r.dir.Path());
  ASSERT_TRUE(holder.Opened());
  EXPECT_EQ(r.so->ClaimDevice(0), OPOS_E_ILLEGAL);
  EXPECT_EQ(r.Boxes(), std::vector<std::string>{"QL_OpenSerialPort failed to open COM: 3"});
  holder.LetGo();
  EXPECT_EQ(r.so->ClaimDevice(1000), OPOS_SUCCESS);
}

void DeviceVanishesBetweenClaimAndEnable(Rig& r) {
  r.Enable(false);
  r.sim.Set("hangup");
  r.Enable(true);
  EXPECT_EQ(r.Rc(), OPOS_E_TIMEOUT);
  EXPECT_EQ(r.Ext(), QL_ESCAL_RXDTIMEOUT);
  EXPECT_FALSE(r.Is(pidx::DeviceEnabled));
  EXPECT_EQ(r.Boxes(), std::vector<std::string>{"QL_TransmitToScale failed"});
  r.Replug();
}

void ReadFromInsideADataEventHandler(Rig& r) {
  r.sim.Set("weight 0.75");
  r.so->SetPropertyNumber(pidx::AsyncMode, 1);
  r.so->SetPropertyNumber(pidx::DataEventEnabled, 1);
  std::int32_t inner = -1, innerRc = -1;
  r.control.onData = [&] {
    if (innerRc != -1) return;
    r.sim.Set("weight 1.5");
    r.so->SetPropertyNumber(pidx::AsyncMode, 0);
    innerRc = r.so->ReadWeight(inner, 0);
  };
  std::int32_t weight = -1;
  ASSERT_EQ(r.so->ReadWeight(weight, 0), OPOS_SUCCESS);
  ASSERT_TRUE(r.PumpUntil([&] { return innerRc != -1; }, 3000));
  EXPECT_EQ(r.control.data, std::vector<std::int32_t>{750});
  EXPECT_EQ(innerRc, OPOS_SUCCESS);
  EXPECT_EQ(inner, 1500);
  r.control.onData = nullptr;
}

[[maybe_unused]] void MoreThan101EventsWhileDataEventsAreOff(Rig& r) {
  r.so->SetPropertyNumber(pidx::AsyncMode, 1);
  r.so->SetPropertyNumber(pidx::DataEventEnabled, 0);
  // The quickest read to end: an error event on its fourth step. (A "?"
  // would leave the line to be checked before every read.)
  r.sim.Set("motion on");
  constexpr std::int32_t kRing = kEventQueueLast + 1;
  for (std::int32_t n = 1; n <= kRing + 1; ++n) {
    std::int32_t weight = -1;
    ASSERT_EQ(r.so->ReadWeight(weight, 0), OPOS_SUCCESS) << n;
    const std::int32_t want = std::min(n, kRing);
    if (n <= kRing) {
      ASSERT_TRUE(
          r.PumpUntil([&] { return r.so->GetPropertyNumber(pidx::DataCount) == want; }, 2000))
          << "event " << n;
    } else {
      r.PumpFor(700);  // a full ring loses the event; the read ends all the same
    }
  }
  EXPECT_EQ(r.so->GetPropertyNumber(pidx::DataCount), kRing);
  EXPECT_TRUE(r.control.errors.empty());
  r.sim.Set("motion off");
  // Each delivery turns data events off; the application turns them on again.
  for (std::size_t n = 1; n <= 3; ++n) {
    r.so->SetPropertyNumber(pidx::DataEventEnabled, 1);
    ASSERT_TRUE(r.PumpUntil([&] { return r.control.errors.size() == n; }, 1000)) << n;
  }
  EXPECT_EQ(r.so->GetPropertyNumber(pidx::DataCount), kRing - 3);
  EXPECT_EQ(r.control.errors[0], std::make_pair(OPOS_E_FAILURE, QL_ESCAL_NOTSTABLE));
  EXPECT_EQ(r.so->ClearInput(), OPOS_SUCCESS);
  EXPECT_EQ(r.so->GetPropertyNumber(pidx::DataCount), 0);
  r.so->SetPropertyNumber(pidx::AsyncMode, 0);
}

void TwoThousandOpenCloseCycles(Rig& r) {
  auto cycle = [&] {
    ASSERT_EQ(r.so->CloseService(), OPOS_SUCCESS);
    ASSERT_EQ(r.so->OpenService("Scale", "matrix", &r.control), OPOS_SUCCESS);
    ASSERT_EQ(r.so->ClaimDevice(0), OPOS_SUCCESS);
    ASSERT_EQ(r.so->ReleaseDevice(), OPOS_SUCCESS);
  };
  // Allocations reach their steady size first.
  for (int i = 0; i < 50; ++i) cycle();
  const int fds = OpenDescriptors();
  const long before = ResidentKiB();
  for (int i = 0; i < 2000; ++i) {
    cycle();
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_EQ(OpenDescriptors(), fds);
  if (kMeasuresMemory) {
    EXPECT_LE(ResidentKiB() - before, 256);
  }
}

const std::vector<FaultCase> kCases = [] {
  std::vector<FaultCase> cases = {
      {"StrayBytesBeforeAFrame", milliseconds(1500), StrayBytesBeforeAFrame},
      {"FrameDribbledByteByByte", milliseconds(2000), FrameDribbledByteByByte},
      {"FrameEndingEtxCr", milliseconds(2500), FrameEndingEtxCr},
      {"NoReply", milliseconds(2500), NoReply},
      {"LateReplyThenTheNextCommand", milliseconds(5000), LateReplyThenTheNextCommand},
      {"HangUpDuringAnExchange", milliseconds(5000), HangUpDuringAnExchange},
      {"HangUpDuringAnAsynchronousRead", milliseconds(5000), HangUpDuringAnAsynchronousRead},
      {"EndlessGarbage", milliseconds(12000), EndlessGarbage},
      {"SecondProcessOpensThePort", milliseconds(3000), SecondProcessOpensThePort},
      {"DeviceVanishesBetweenClaimAndEnable", milliseconds(4000),
       DeviceVanishesBetweenClaimAndEnable},
      {"ReadFromInsideADataEventHandler", milliseconds(4000), ReadFromInsideADataEventHandler},
#if !defined(__SANITIZE_ADDRESS__)
      // Forty seconds of ticks over a ring that is a fixed array: the
      // sanitizer build would repeat them and find no allocation to check.
      {"MoreThan101EventsWhileDataEventsAreOff", milliseconds(90000),
       MoreThan101EventsWhileDataEventsAreOff},
#endif
      {"TwoThousandOpenCloseCycles", milliseconds(60000), TwoThousandOpenCloseCycles},
  };
  for (FaultCase& c : LateReplyCases()) cases.push_back(std::move(c));
  return cases;
}();

class FaultMatrixTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrixTest, EndsSoundlyAndLeavesAUsableInstance) {
  const FaultCase& c = GetParam();
  Rig r;
  ASSERT_NO_FATAL_FAILURE(r.Ready());
  const int fds = OpenDescriptors();

  const auto start = Clock::now();
  c.run(r);
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  EXPECT_LE(took, c.bound);
  if (HasFatalFailure()) return;

  // Afterwards: a good reply reads, whatever came before.
  r.sim.Set("fault none");
  r.sim.Set("weight 2.000");
  ASSERT_NO_FATAL_FAILURE(r.Ready());
  r.so->SetPropertyNumber(pidx::AsyncMode, 0);
  std::int32_t weight = -1;
  EXPECT_EQ(r.so->ReadWeight(weight, 0), OPOS_SUCCESS) << r.Ext();
  EXPECT_EQ(weight, 2000);
  EXPECT_EQ(OpenDescriptors(), fds) << "descriptors left behind";
  // Boxes a case did not look at fail it when the recorder goes.
}

INSTANTIATE_TEST_SUITE_P(Line, FaultMatrixTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& param) {
                           return param.param.name;
                         });

}  // namespace
}  // namespace ql
