// The randomised soak against the service object itself, natively: the
// simulator on a pseudo-terminal, the operations and faults of the Wine soak
// (SoakPlan.h) at native speed. Every weight that comes with success must be
// the one the scale showed when its read was issued; no call may hang; open
// descriptors and resident memory stay flat after a warm-up.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/MemoryRegistry.h"
#include "common/MessagePump.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "common/basWinReg.h"
#include "common/posix/PosixSerialPort.h"
#include "contract/ServiceObject.h"
#include "service/clsQLSCL.h"
#include "tests/integration/ProcessFigures.h"
#include "tests/soak/SoakPlan.h"
#include "tools/SimulatorProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace ql;

// Boxes are counted, not shown: a failing port is one of the soak's faults.
struct CountingDialogs : Dialogs {
  // Counts every box the service asks for; Finish prints the total next to the tally.
  long shown = 0;
  // Answers at once with the request's own default, so a box raised by a port fault never blocks
  // the loop.
  MsgAnswer MessageBox(const MessageBoxRequest& r) override {
    ++shown;
    return r.defaultAnswer;
  }
  void Notice(const std::string&) override {}
};

// Records every data event's status and every error event's result and extended code, in order of
// arrival; AsyncRead clears both before each read and looks only at the first entry.
struct Events : ControlObject {
  std::vector<std::int32_t> data;
  std::vector<std::pair<std::int32_t, std::int32_t>> errors;
  bool SOData(std::int32_t& status) override {
    data.push_back(status);
    return true;
  }
  bool SOError(std::int32_t& rc, std::int32_t& extended, std::int32_t&, std::int32_t&) override {
    errors.push_back({rc, extended});
    return true;
  }
};

// Owns the simulator, the serial port, the registry, the pump and the service object, and drives
// random operations against them until the deadline. The expected weight and unit are whatever
// scale_ last sent to the simulator, so every read is issued after NewWeight.
class NativeSoak {
 public:
  // The simulator's line is dir_/com3 and the port is given dir_ itself, while the profile names
  // the port COM3; dir_ is declared before sim_ and port_, so its path exists when they are built.
  NativeSoak(long seconds, std::uint64_t seed)
      : seconds_(seconds),
        seed_(seed),
        rng_(seed),
        sim_(dir_.Path() + "/com3"),
        port_(dir_.Path()) {
    basWinReg reg(registry_);
    reg.CreateProfile("Scale", "soak", 2000000, "16/12/2026");
    reg.SetProfileValue("Scale", "soak", "SerialPort", "COM3", "");
    // The service is built only after the profile exists, so OpenService can find "Scale"/"soak".
    so_ = std::make_unique<clsQLSCL>(ServiceEnvironment{registry_, *pump_, dialogs_, &port_, {}});
  }
  // Closes the service explicitly; so_ is also the last resource member, so it is destroyed before
  // the port, pump and simulator it uses.
  ~NativeSoak() { so_->CloseService(); }

  // The simulator gets its decimals, unit and weight before the open, so the first read already
  // has a known expected value; returns Summary's exit code.
  int Run() {
    std::printf("native soak: seed %llu, %ld s\n", static_cast<unsigned long long>(seed_),
                seconds_);
    Set("decimals 3");
    Set(scale_.NextUnit(rng_));
    Set(scale_.NextWeight(rng_, 0));
    // With no open, claimed and enabled device there is nothing to soak, so one failure is
    // reported and the run ends with exit code 1.
    if (so_->OpenService("Scale", "soak", &events_) != OPOS_SUCCESS || !Ready()) {
      Fail("the device does not start; nothing to soak");
      return Summary();
    }
    start_ = Clock::now();
    const auto end = start_ + std::chrono::seconds(seconds_);
    // The warm-up is a fifth of the run, capped at 20 s: 60 s gives 12 s, 300 s gives 20 s; a run
    // under 5 s gives 0, so the baseline is taken after the first operation.
    const auto warm = start_ + std::chrono::seconds(std::min<long>(20, seconds_ / 5));
    auto nextProgress = start_ + std::chrono::seconds(15);
    bool warmed = false;
    while (Clock::now() < end) {
      ++tally_.ops;
      // Each operation's random state comes from the seed and the operation number, the same pair
      // Where() prints in every failure.
      rng_ = soak::Rng::ForOperation(seed_, tally_.ops);
      Step(soak::PickOp(rng_));
      const auto now = Clock::now();
      // The descriptor and memory baseline is taken once; Finish compares the end figures against
      // it.
      if (!warmed && now >= warm) {
        warmed = true;
        fds_ = OpenDescriptors();
        kib_ = ResidentKiB();
        std::printf("native soak: after the warm-up (%ld operations): %d descriptors, %ld KiB\n",
                    tally_.ops, fds_, kib_);
      }
      // Progress is printed every 15 s, measured from when the previous progress line was printed.
      if (now >= nextProgress) {
        nextProgress = now + std::chrono::seconds(15);
        std::printf("native soak: %s; %d descriptors, %ld KiB\n", tally_.Line(Seconds()).c_str(),
                    OpenDescriptors(), ResidentKiB());
        std::fflush(stdout);
      }
    }
    Finish(warmed);
    return Summary();
  }

 private:
  // Seconds since Run took start_, used in progress lines and stale-weight reports.
  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
  std::string Where() const {
    return "seed " + std::to_string(seed_) + ", operation " + std::to_string(tally_.ops);
  }
  // Flushes at once so a failure line is on stdout even if a later call hangs.
  void Fail(const std::string& what) {
    ++failed_;
    std::printf("FAIL %s\n", what.c_str());
    std::fflush(stdout);
  }
  void Pass() { ++passed_; }
  // Exit code 0 only when no check failed.
  int Summary() {
    std::printf("%ld passed, %ld failed\n", passed_, failed_);
    return failed_ == 0 ? 0 : 1;
  }

  // Any simulator answer that does not begin with "ok" counts as a failure and quotes both the
  // command and the answer.
  void Set(const std::string& command) {
    const std::string answer = sim_.Command(command);
    if (answer.rfind("ok", 0) != 0) Fail(command + ": " + answer);
  }
  // Changes the unit on Chance(15) and always sends a new weight tagged with the operation number;
  // scale_ keeps these as the expected values for Verify.
  void NewWeight() {
    if (rng_.Chance(15)) Set(scale_.NextUnit(rng_));
    Set(scale_.NextWeight(rng_, tally_.ops));
  }
  std::int32_t Number(std::int32_t index) { return so_->GetPropertyNumber(index); }
  void Enable(bool on) { so_->SetPropertyNumber(pidx::DeviceEnabled, on ? 1 : 0); }

  // Returns the call's result untouched; a call that takes longer than BoundMs of its timeout
  // counts as slow and as a failure, which is how a hang shows up.
  template <typename Call>
  std::int32_t Timed(const char* what, std::int32_t timeout, Call call) {
    const auto t0 = Clock::now();
    const std::int32_t rc = call();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    if (static_cast<std::uint64_t>(took) > soak::BoundMs(timeout)) {
      ++tally_.slow;
      Fail(Where() + ": " + what + "(" + std::to_string(timeout) + ") took " +
           std::to_string(took) + " ms");
    }
    return rc;
  }
  // An error result from the service is tallied with the extended code read right after the call;
  // it is not a Fail, since faults make such errors expected.
  void Failed(const char* what, std::int32_t rc) {
    tally_.Failure(what, rc, Number(pidx::ResultCodeExtended));
  }

  // A success passes only when both the weight and the service's current unit match what the scale
  // was last told to show.
  void Verify(const char* what, std::int32_t weight) {
    const std::int32_t unit = Number(pidx::WeightUnit);
    if (weight == scale_.weight && unit == scale_.CurrentUnit().code) {
      ++tally_.successes;
      Pass();
      return;
    }
    // The post-increment makes only the first stale weight record its operation and time.
    if (tally_.stale++ == 0) {
      tally_.firstStaleOp = tally_.ops;
      tally_.firstStaleSeconds = Seconds();
    }
    Fail(Where() + " at " + std::to_string(Seconds()) + " s: " + what + " succeeded with weight " +
         std::to_string(weight) + " unit " + std::to_string(unit) + "; the scale showed " +
         std::to_string(scale_.weight) + " unit " + std::to_string(scale_.CurrentUnit().code) +
         " (" + scale_.Origin(weight) + "; last fault: " + lastFault_ + ")");
  }

  // Claims with a 1000 ms timeout and enables only what is not already claimed or enabled; setting
  // DeviceEnabled returns nothing, so its result is read back from ResultCode.
  bool Ready() {
    if (!Number(pidx::Claimed)) {
      const std::int32_t rc = Timed("ClaimDevice", 1000, [&] { return so_->ClaimDevice(1000); });
      if (rc != OPOS_SUCCESS) {
        Failed("claim", rc);
        return false;
      }
    }
    if (!Number(pidx::DeviceEnabled)) {
      const std::int32_t rc = Timed("DeviceEnabled", 0, [&] {
        Enable(true);
        return Number(pidx::ResultCode);
      });
      if (rc != OPOS_SUCCESS) {
        Failed("enable", rc);
        return false;
      }
    }
    return true;
  }

  // Only the three reads pass through Ready first; the other operations run whatever state the
  // device is in.
  void Step(soak::Op op) {
    using soak::Op;
    switch (op) {
      case Op::Read:
        if (Ready()) Read();
        break;
      case Op::AsyncRead:
        if (Ready()) AsyncRead();
        break;
      case Op::Transaction:
        if (Ready()) Transaction();
        break;
      // Release and reclaim; half the reclaims use timeout 0, and any failure is tallied rather
      // than failed.
      case Op::ReleaseClaim: {
        const std::int32_t rc = Timed("ReleaseDevice", 0, [&] { return so_->ReleaseDevice(); });
        if (rc != OPOS_SUCCESS) Failed("release", rc);
        const std::int32_t timeout = rng_.Chance(50) ? 0 : 1000;
        const std::int32_t claim =
            Timed("ClaimDevice", timeout, [&] { return so_->ClaimDevice(timeout); });
        if (claim != OPOS_SUCCESS) Failed("claim", claim);
        break;
      }
      case Op::DisableEnable:
        // Disable first, then enable, so the device is left enabled for the next read.
        for (bool on : {false, true}) {
          const std::int32_t rc = Timed("DeviceEnabled", 0, [&] {
            Enable(on);
            return Number(pidx::ResultCode);
          });
          if (rc != OPOS_SUCCESS) Failed(on ? "enable" : "disable", rc);
        }
        break;
      case Op::ClearInput: {
        const std::int32_t rc = Timed("ClearInput", 0, [&] { return so_->ClearInput(); });
        if (rc != OPOS_SUCCESS) Failed("clear input", rc);
        break;
      }
      // lastFault_ goes into every stale-weight message, naming the fault nearest the failure.
      case Op::Fault: {
        const std::string fault = soak::PickFault(rng_);
        lastFault_ = fault + " at operation " + std::to_string(tally_.ops);
        Set(fault);
        ++tally_.faults;
        break;
      }
      // The predicate is never true, so the pump runs the full random 0 to 3000 ms while the
      // service handles its messages idle.
      case Op::Pause:
        ql::PumpUntil(
            *pump_, [] { return false; }, static_cast<std::uint32_t>(rng_.Range(0, 3000)));
        break;
    }
  }

  // The weight is changed before the read is issued, so the expected weight is the one shown when
  // the read was issued.
  void Read() {
    NewWeight();
    const std::int32_t timeout = soak::PickTimeout(rng_);
    std::int32_t weight = -1;
    const std::int32_t rc =
        Timed("ReadWeight", timeout, [&] { return so_->ReadWeight(weight, timeout); });
    if (rc == OPOS_SUCCESS)
      Verify("ReadWeight", weight);
    else
      Failed("read", rc);
  }

  // The ReadWeight result only says whether the read was queued; the outcome comes as an event,
  // waited for up to BoundMs of the timeout.
  void AsyncRead() {
    so_->SetPropertyNumber(pidx::AsyncMode, 1);
    so_->SetPropertyNumber(pidx::DataEventEnabled, 1);
    events_.data.clear();
    events_.errors.clear();
    NewWeight();
    const std::int32_t timeout = soak::PickTimeout(rng_);
    std::int32_t weight = -1;
    const std::int32_t rc =
        Timed("ReadWeight", timeout, [&] { return so_->ReadWeight(weight, timeout); });
    if (rc != OPOS_SUCCESS) {
      Failed("async read", rc);
    } else if (!ql::PumpUntil(
                   *pump_, [&] { return !events_.data.empty() || !events_.errors.empty(); },
                   static_cast<std::uint32_t>(soak::BoundMs(timeout)))) {
      ++tally_.slow;
      Fail(Where() + ": no event within " + std::to_string(soak::BoundMs(timeout)) +
           " ms of an asynchronous read");
    } else if (!events_.data.empty()) {
      // The first data event's status is checked as the weight.
      Verify("the data event", events_.data.front());
    } else {
      tally_.Failure("async read event", events_.errors.front().first,
                     events_.errors.front().second);
    }
    // Async mode is switched off on every path; DataEventEnabled stays on.
    so_->SetPropertyNumber(pidx::AsyncMode, 0);
  }

  // Enables the latch, sets a new weight, runs Get Transaction with the picked timeout, and then
  // reads with timeout 0 to check the latched weight.
  void Transaction() {
    const std::int32_t latch = so_->DirectIO(QL_DIO_LATCHENABLE, 0, "");
    if (latch != OPOS_SUCCESS) {
      Failed("latch", latch);
    } else {
      NewWeight();
      const std::int32_t timeout = soak::PickTimeout(rng_);
      const std::int32_t rc = Timed("DirectIO(Get Transaction)", timeout, [&] {
        return so_->DirectIO(QL_DIO_GETTRANSACTION, timeout, "");
      });
      if (rc != OPOS_SUCCESS) {
        Failed("transaction", rc);
      } else {
        std::int32_t weight = -1;
        const std::int32_t read = so_->ReadWeight(weight, 0);
        if (read == OPOS_SUCCESS)
          Verify("Get Transaction", weight);
        else
          Failed("latched read", read);
      }
    }
    // The latch is disabled on every path, even when enabling it failed.
    so_->DirectIO(QL_DIO_LATCHDISABLE, 0, "");
  }

  // Clears faults, lets the service pump for 6 s, and then requires one clean 1000 ms read of a
  // fresh weight.
  void Finish(bool warmed) {
    Set("fault none");
    ql::PumpUntil(
        *pump_, [] { return false; }, 6000);
    if (!Ready()) Fail("the device is not ready again at the end");
    NewWeight();
    std::int32_t weight = -1;
    const std::int32_t rc = so_->ReadWeight(weight, 1000);
    if (rc != OPOS_SUCCESS || weight != scale_.weight)
      Fail("a clean read at the end: " + std::to_string(rc) + ", weight " + std::to_string(weight) +
           ", expected " + std::to_string(scale_.weight));
    std::printf("native soak: %s; %ld boxes\n", tally_.Line(Seconds()).c_str(), dialogs_.shown);
    if (tally_.stale)
      std::printf("native soak: first stale weight at operation %ld, %.1f s in (seed %llu)\n",
                  tally_.firstStaleOp, tally_.firstStaleSeconds,
                  static_cast<unsigned long long>(seed_));
    const int fds = OpenDescriptors();
    const long kib = ResidentKiB();
    std::printf("native soak: at the end: %d descriptors, %ld KiB\n", fds, kib);
    // Descriptors may not grow at all, and resident memory may grow by at most 2048 KiB; both are
    // checked only when a baseline was taken.
    if (warmed) {
      if (fds > fds_) Fail("descriptors " + std::to_string(fds_) + " -> " + std::to_string(fds));
      if (kib > kib_ + 2048)
        Fail("resident memory " + std::to_string(kib_) + " -> " + std::to_string(kib) + " KiB");
    }
    // Each stale weight already failed on its own; this adds one failure line with the total.
    if (tally_.stale) Fail(std::to_string(tally_.stale) + " stale weights with success");
  }

  long seconds_;
  std::uint64_t seed_;
  soak::Rng rng_;
  soak::ScaleShows scale_;
  soak::Tally tally_;
  // Declared before sim_ and port_ because both are built from its path.
  sim::TempDir dir_;
  sim::SimulatorProcess sim_;
  MemoryRegistry registry_;
  CountingDialogs dialogs_;
  // Built before port_ and so_, which come later in declaration order and use it.
  std::unique_ptr<MessagePump> pump_ = CreateSystemMessagePump();
  PosixSerialPort port_;
  Events events_;
  std::unique_ptr<ServiceObject> so_;
  Clock::time_point start_;
  // The most recent fault and its operation number, or "none".
  std::string lastFault_ = "none";
  long passed_ = 0, failed_ = 0;
  // The baseline taken after the warm-up; it stays 0 if the run never warms up.
  int fds_ = 0;
  long kib_ = 0;
};

void Usage() {
  std::printf(
      "Usage: ql_native_soak [--seconds S] [--seed N]\n"
      "Random operations and faults against the service object, the scale simulator\n"
      "on a pseudo-terminal, for S seconds (default 60) from the seed N (default: a\n"
      "random one, printed). Every weight read with success must be the one the\n"
      "simulator showed for that read. Prints 'N passed, M failed'; exit code 1 when\n"
      "a check failed.\n");
}

}  // namespace

// Defaults are 60 s and a seed from random_device; --seed is taken only when ParseSeed accepts the
// next argument. Any other argument prints usage and exits with 2, or with 0 for --help.
int main(int argc, char** argv) {
  long seconds = 60;
  std::uint64_t seed = std::random_device{}();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atol(argv[++i]);
    } else if (a == "--seed" && i + 1 < argc && soak::ParseSeed(argv[i + 1], &seed)) {
      ++i;
    } else {
      Usage();
      return a == "--help" ? 0 : 2;
    }
  }
  // Line buffering makes each progress line appear as it is printed, even when stdout is a pipe.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  return NativeSoak(seconds, seed).Run();
}
