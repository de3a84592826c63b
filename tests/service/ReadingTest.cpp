// ReadWeight and its two engines: the synchronous loop in each time-out
// mode and the asynchronous sequencer's states and timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "tests/service/ServiceFixture.h"

namespace ql::testing {
namespace {

// port, pump and scale are made public so the free lambdas in the case tables, which only get a
// Reading&, can drive them.
class Reading : public ServiceFixture {
 public:
  // The case tables set the scene through these.
  using ServiceFixture::port;
  using ServiceFixture::pump;
  using ServiceFixture::scale;

 protected:
  int WeightRequests() const {
    // Counts every "W\r" ever written to the port, so callers take differences against an earlier
    // count.
    return static_cast<int>(std::count(port.Written().begin(), port.Written().end(), "W\r"));
  }
  // The simulator's reply must begin with "ok", which catches a mistyped scene line.
  void Scale(const char* line) { ASSERT_EQ(scale.Control(line).rfind("ok", 0), 0u) << line; }
};

struct ReadCase {
  const char* name;
  std::function<void(Reading&)> setup;
  std::int32_t timeout;
  std::int32_t rc, extended;
  // Measured on the fixture pump's simulated clock, so exact bounds such as 1000..1000 are
  // deterministic.
  std::uint64_t minMs, maxMs;  // duration of the call
  int minRequests, maxRequests;
};

// Unlike Scale, ignores the reply, so it can be called from a lambda that has no fixture
// assertions.
void Sim(Reading& r, const char* line) { r.scale.Control(line); }

TEST_F(Reading, SynchronousOutcomesByTimeoutMode) {
  // Starts motion and schedules it to stop after ms on the pump; with settleAt(700) a 1500 ms or
  // forever read succeeds between 700 and 800 ms.
  auto settleAt = [](std::uint64_t ms) {
    return [ms](Reading& r) {
      Sim(r, "motion on");
      r.pump.After(ms, [&r] { Sim(r, "motion off"); });
    };
  };
  // A silent scale takes exactly 1000 ms with one request even in forever mode, so a missing reply
  // is not retried; a reply arriving at 800 ms after a 500 ms time-out still ends in
  // OPOS_E_TIMEOUT, but only after 800 ms.
  const ReadCase cases[] = {
      {"stable, once", [](Reading&) {}, 0, OPOS_SUCCESS, 0, 0, 100, 1, 1},
      {"motion, once", [](Reading& r) { Sim(r, "motion on"); }, 0, OPOS_E_FAILURE,
       QL_ESCAL_NOTSTABLE, 0, 100, 1, 1},
      {"motion, timed", [](Reading& r) { Sim(r, "motion on"); }, 1500, OPOS_E_TIMEOUT,
       QL_ESCAL_READTIMEOUT, 1500, 1600, 10, 1000},
      {"motion until 700 ms, timed", settleAt(700), 1500, OPOS_SUCCESS, 0, 700, 800, 10, 1000},
      {"motion until 700 ms, forever", settleAt(700), -1, OPOS_SUCCESS, 0, 700, 800, 10, 1000},
      {"empty platter, timed", [](Reading& r) { Sim(r, "weight 0"); }, 500, OPOS_E_TIMEOUT,
       QL_ESCAL_READTIMEOUT, 500, 600, 10, 1000},
      {"no reply, forever", [](Reading& r) { Sim(r, "fault silent"); }, -1, OPOS_E_FAILURE,
       QL_ESCAL_RXDTIMEOUT, 1000, 1000, 1, 1},
      {"\"?\" reply, forever", [](Reading& r) { Sim(r, "fault unknown"); }, -1, OPOS_E_FAILURE,
       QL_ESCAL_RXDINVALIDCOMMAND, 0, 100, 1, 1},
      {"stray byte, timed", [](Reading& r) { Sim(r, "fault stray"); }, 2000, OPOS_E_FAILURE,
       QL_ESCAL_RXDBADPACKET, 0, 100, 1, 1},
      {"over capacity and motion, forever",
       [](Reading& r) {
         // Overweight wins over motion: the read ends at once with OPOS_E_EXTENDED and no retry.
         Sim(r, "over on");
         Sim(r, "motion on");
       },
       -1, OPOS_E_EXTENDED, OPOS_ESCAL_OVERWEIGHT, 0, 100, 1, 1},
      {"under capacity, forever", [](Reading& r) { Sim(r, "under on"); }, -1, OPOS_E_FAILURE,
       QL_ESCAL_BELOWZERO, 0, 100, 1, 1},
      {"calibration error, timed", [](Reading& r) { Sim(r, "calibration on"); }, 900,
       OPOS_E_FAILURE, QL_ESCAL_CALIBRATIONERROR, 0, 100, 1, 1},
      {"initial zero error, forever", [](Reading& r) { Sim(r, "initzero on"); }, -1, OPOS_E_FAILURE,
       QL_ESCAL_INITIALZEROERROR, 0, 100, 1, 1},
      {"usable reply after the time-out", [](Reading& r) { Sim(r, "fault late 800"); }, 500,
       OPOS_E_TIMEOUT, QL_ESCAL_READTIMEOUT, 800, 900, 1, 1},
      {"transmission fails", [](Reading& r) { r.port.SetFailWrite(true); }, -1, OPOS_E_FAILURE,
       QL_ESCAL_TXDFAILED, 0, 0, 0, 0},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh simulator and a working port each case, so one case's fault cannot carry into the
    // next.
    scale = sim::ScaleSimulator();
    Scale("weight 2.5");
    port.SetFailWrite(false);
    Ready();
    c.setup(*this);
    const int before = WeightRequests();
    const std::uint64_t start = pump.NowMs();
    // -7 is a sentinel proving a failed read leaves the argument untouched.
    std::int32_t weight = -7;
    MarkResults(*so);
    EXPECT_EQ(so->ReadWeight(weight, c.timeout), c.rc);
    const std::uint64_t took = pump.NowMs() - start;
    EXPECT_GE(took, c.minMs);
    EXPECT_LE(took, c.maxMs);
    EXPECT_EQ(ResultCode(*so), c.rc);
    EXPECT_EQ(Extended(*so), c.extended);
    EXPECT_EQ(weight, c.rc == OPOS_SUCCESS ? 2500 : -7) << "a failed read leaves the argument";
    EXPECT_GE(WeightRequests() - before, c.minRequests);
    EXPECT_LE(WeightRequests() - before, c.maxRequests);
    EXPECT_EQ(State(*so), OPOS_S_IDLE);
    // Only a failed transmission shows a box, with the failing call and the port's message.
    EXPECT_EQ(BoxTexts(), c.extended == QL_ESCAL_TXDFAILED
                              ? std::vector<std::string>{"QL_TransmitToScale failed\nwrite failed"}
                              : std::vector<std::string>{});
    dialogs.Clear();
    // Running on 2000 ms lets any leftover read timer fire, so the count shows it was cancelled.
    pump.Advance(2000);
    EXPECT_EQ(pump.ActiveTimerCount(), 1u) << "only the heartbeat runs on";
  }
}

TEST_F(Reading, ZeroWeightIsUsableOnlyWhenAccepted) {
  Scale("weight 0");
  Ready();
  std::int32_t weight = -1;
  // By default a zero reading fails with QL_ESCAL_WEIGHTISZERO; after QL_DIO_ACCEPTZERO it
  // succeeds.
  EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_E_FAILURE);
  EXPECT_EQ(Extended(*so), QL_ESCAL_WEIGHTISZERO);
  EXPECT_EQ(weight, -1);
  EXPECT_EQ(so->DirectIO(QL_DIO_ACCEPTZERO, 0, ""), OPOS_SUCCESS);
  EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(weight, 0);
}

TEST_F(Reading, TimeoutsBelowMinusOneAreRefusedWithoutAnExchange) {
  Ready();
  so->SetPropertyNumber(pidx::AsyncMode, 0);
  for (bool async : {false, true}) {
    // Covers both modes; the bool converts to 1 or 0.
    so->SetPropertyNumber(pidx::AsyncMode, async);
    std::int32_t weight = 5;
    const std::size_t written = port.Written().size();
    EXPECT_EQ(so->ReadWeight(weight, -2), OPOS_E_ILLEGAL);
    EXPECT_EQ(so->ReadWeight(weight, INT32_MIN), OPOS_E_ILLEGAL);
    // The time lets any deferred asynchronous start send something; no write and a ReadStep of 0
    // show none began.
    pump.Advance(1000);
    EXPECT_EQ(port.Written().size(), written);
    EXPECT_EQ(weight, 5);
    EXPECT_EQ(Peer().ReadStep(), 0);
  }
}

TEST_F(Reading, TheLargestTimeoutIsHonoured) {
  Scale("weight 2.5");
  Scale("motion on");
  Ready();
  pump.After(5000, [this] { scale.Control("motion off"); });
  std::int32_t weight = 0;
  // The largest positive time-out must not finish early: the read keeps trying until motion stops
  // at 5000 ms.
  EXPECT_EQ(so->ReadWeight(weight, 0x7fffffff), OPOS_SUCCESS);
  EXPECT_EQ(weight, 2500);
}

// The application's window stays live during a read, so the device can be
// closed, released or disabled from inside it, just as a reply completes;
// the read ends there and sends nothing more.
TEST_F(Reading, ASynchronousReadEndsWhenTheDeviceGoesAwayUnderIt) {
  struct Case {
    const char* name;
    std::function<void(ServiceObject&)> act;
    std::int32_t rc, state;
  } cases[] = {
      {"closed", [](ServiceObject& s) { s.CloseService(); }, OPOS_E_CLOSED, OPOS_S_CLOSED},
      {"released", [](ServiceObject& s) { s.ReleaseDevice(); }, OPOS_E_NOTCLAIMED, OPOS_S_IDLE},
      {"disabled", [](ServiceObject& s) { s.SetPropertyNumber(pidx::DeviceEnabled, 0); },
       OPOS_E_DISABLED, OPOS_S_IDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scale = sim::ScaleSimulator();
    Scale("motion on");
    Ready();
    // The action falls due with the third request's reply.
    int requests = 0;
    // Each simulated reply is delayed an extra 20 ms; on the third request the action is scheduled
    // 20 ms out, and the nested zero-delay timer runs it as its own callback at that moment, as
    // the reply lands.
    port.SetResponder([&](const std::string& written) {
      std::vector<ScriptedSerialPort::Chunk> chunks;
      for (auto& e : scale.Receive(written)) chunks.push_back({e.delayMs + 20, e.bytes});
      if (++requests == 3) pump.After(20, [&] { pump.After(0, [&] { c.act(*so); }); });
      return chunks;
    });
    const int before = WeightRequests();
    std::int32_t weight = 5;
    // With motion on and a forever time-out, only the action can end this read.
    EXPECT_EQ(so->ReadWeight(weight, OPOS_FOREVER), c.rc);
    // Exactly three requests: nothing is sent after the device goes away.
    EXPECT_EQ(WeightRequests() - before, 3);
    EXPECT_EQ(State(*so), c.state);
    EXPECT_EQ(weight, 5) << "a failed read leaves the caller's weight alone";
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    // The responder captures this iteration's locals by reference, so the object is dropped and
    // AnswerFromScale called before those go out of scope.
    so.reset();
    AnswerFromScale();
  }
}

// ---- Asynchronous sequencer ----

class Async : public Reading {
 protected:
  // An asynchronous ReadWeight returns OPOS_SUCCESS at once, leaving weight at -7 and
  // ResultCodeExtended at 0; start records the pump time for later measurements.
  void StartAsync(std::int32_t timeout) {
    so->SetPropertyNumber(pidx::AsyncMode, 1);
    std::int32_t weight = -7;
    start = pump.NowMs();
    ASSERT_EQ(so->ReadWeight(weight, timeout), OPOS_SUCCESS);
    EXPECT_EQ(Extended(*so), 0);
    EXPECT_EQ(weight, -7);
  }
  std::uint64_t start = 0;
};

TEST_F(Async, StatesAdvanceOnePerTickAndTheDataEventIsQueuedOnTheFifth) {
  Scale("weight 1.25");
  Ready();
  // StartAsync only sets step 1; the first request goes out on the first 100 ms tick.
  StartAsync(0);
  EXPECT_EQ(Peer().ReadStep(), 1);
  EXPECT_EQ(WeightRequests(), 0) << "nothing is sent before the first tick";
  // Expected ReadStep after each 100 ms tick; State is busy through the fourth tick and idle from
  // the fifth.
  const std::int16_t states[] = {2, 3, 4, 100, 0};
  for (int tick = 0; tick < 5; ++tick) {
    // Advancing 99 ms then 1 ms shows each step happens on the tick boundary, not before.
    pump.Advance(99);
    EXPECT_EQ(DataCount(), 0);
    pump.Advance(1);
    SCOPED_TRACE(tick + 1);
    EXPECT_EQ(Peer().ReadStep(), states[tick]);
    EXPECT_EQ(State(*so), tick < 4 ? OPOS_S_BUSY : OPOS_S_IDLE);
  }
  EXPECT_EQ(WeightRequests(), 1);
  EXPECT_EQ(DataCount(), 1);
  EXPECT_EQ(pump.ActiveTimerCount(), 1u) << "only the heartbeat runs on";
  // Enabling data events delivers the queued reading on the next pump cycle, as 1250 from the 1.25
  // scene.
  so->SetPropertyNumber(pidx::DataEventEnabled, 1);
  pump.Advance(100);
  EXPECT_EQ(control.Data(), std::vector<std::int32_t>{1250});
}

struct AsyncCase {
  const char* name;
  std::function<void(Reading&)> setup;
  std::int32_t timeout;
  std::int32_t rc, extended;
  // Resolution is the loop's 10 ms step.
  std::uint64_t earliest, latest;  // when the event is delivered, from ReadWeight
  int minRequests, maxRequests;
};

TEST_F(Async, EachFailureEndsInOneErrorEvent) {
  // Asynchronous outcomes arrive later than their synchronous twins because of the sequencer's
  // ticks: a single motion read is 500-600 ms here against 0-100 ms, a silent scale 1100-1400 ms
  // against 1000 ms.
  const AsyncCase cases[] = {
      {"motion, once", [](Reading& r) { Sim(r, "motion on"); }, 0, OPOS_E_FAILURE,
       QL_ESCAL_NOTSTABLE, 500, 600, 1, 1},
      {"no reply", [](Reading& r) { Sim(r, "fault silent"); }, -1, OPOS_E_FAILURE,
       QL_ESCAL_RXDTIMEOUT, 1100, 1400, 1, 1},
      {"\"?\" reply", [](Reading& r) { Sim(r, "fault unknown"); }, -1, OPOS_E_FAILURE,
       QL_ESCAL_RXDINVALIDCOMMAND, 400, 500, 1, 1},
      {"stray byte", [](Reading& r) { Sim(r, "fault stray"); }, -1, OPOS_E_FAILURE,
       QL_ESCAL_RXDBADPACKET, 400, 500, 1, 1},
      {"over capacity, forever", [](Reading& r) { Sim(r, "over on"); }, -1, OPOS_E_EXTENDED,
       OPOS_ESCAL_OVERWEIGHT, 500, 600, 1, 1},
      {"motion until the time-out", [](Reading& r) { Sim(r, "motion on"); }, 2000, OPOS_E_TIMEOUT,
       QL_ESCAL_READTIMEOUT, 2000, 2600, 4, 6},
      {"empty platter until the time-out", [](Reading& r) { Sim(r, "weight 0"); }, 1000,
       OPOS_E_TIMEOUT, QL_ESCAL_READTIMEOUT, 1000, 1600, 2, 3},
      {"transmission fails", [](Reading& r) { r.port.SetFailWrite(true); }, 0, OPOS_E_FAILURE,
       QL_ESCAL_TXDFAILED, 100, 300, 0, 0},
  };
  for (const AsyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    scale = sim::ScaleSimulator();
    Scale("weight 2.5");
    port.SetFailWrite(false);
    control.ClearErrors();
    Ready();
    c.setup(*this);
    const int before = WeightRequests();
    // Data events are enabled before the read so the error event is delivered as soon as it is
    // raised.
    so->SetPropertyNumber(pidx::DataEventEnabled, 1);
    StartAsync(c.timeout);
    std::uint64_t deliveredAt = 0;
    // Steps 10 ms at a time until the error event arrives, with a 10 s cap so a missing event
    // cannot hang the test.
    while (control.Errors().empty() && pump.NowMs() - start < 10000) {
      pump.Advance(10);
      if (!control.Errors().empty()) deliveredAt = pump.NowMs() - start;
      // Busy from the first step until the error event is delivered.
      if (control.Errors().empty() && pump.NowMs() - start >= 100) {
        EXPECT_EQ(State(*so), OPOS_S_BUSY);
      }
    }
    ASSERT_EQ(control.Errors().size(), 1u);
    // The event carries the result, the extended code, OPOS_EL_INPUT and OPOS_ER_CLEAR as its
    // response.
    EXPECT_EQ(control.Errors()[0],
              (std::vector<std::int32_t>{c.rc, c.extended, OPOS_EL_INPUT, OPOS_ER_CLEAR}));
    EXPECT_GE(deliveredAt, c.earliest);
    EXPECT_LE(deliveredAt, c.latest);
    // After delivery the state is OPOS_S_ERROR; 3000 ms later it is idle, with no data or second
    // error.
    EXPECT_EQ(State(*so), OPOS_S_ERROR);
    EXPECT_GE(WeightRequests() - before, c.minRequests);
    EXPECT_LE(WeightRequests() - before, c.maxRequests);
    EXPECT_EQ(Peer().ReadStep(), 0);
    pump.Advance(3000);
    EXPECT_EQ(State(*so), OPOS_S_IDLE);
    EXPECT_TRUE(control.Data().empty());
    EXPECT_EQ(control.Errors().size(), 1u);
    EXPECT_EQ(pump.ActiveTimerCount(), 1u) << "only the heartbeat runs on";
    EXPECT_EQ(BoxTexts(), c.extended == QL_ESCAL_TXDFAILED
                              ? std::vector<std::string>{"QL_TransmitToScale failed\nwrite failed"}
                              : std::vector<std::string>{});
    dialogs.Clear();
  }
}

TEST_F(Async, ForeverWaitsForTheScaleToSettle) {
  Scale("weight 2.5");
  Scale("motion on");
  Ready();
  so->SetPropertyNumber(pidx::DataEventEnabled, 1);
  // A forever asynchronous read keeps retrying through motion: nothing arrives by 2900 ms, and the
  // 2500 reading arrives after motion stops at 3000.
  StartAsync(-1);
  pump.After(3000, [this] { scale.Control("motion off"); });
  pump.Advance(2900);
  EXPECT_TRUE(control.Data().empty());
  EXPECT_TRUE(control.Errors().empty());
  pump.Advance(1000);
  EXPECT_EQ(control.Data(), std::vector<std::int32_t>{2500});
  EXPECT_GT(WeightRequests(), 5);
}

// Arming the stable-reading timer again for each attempt would push the
// deadline out for ever; it is armed once per read.
TEST_F(Async, TheTimeoutCountsFromTheFirstAttempt) {
  Scale("motion on");
  Ready();
  so->SetPropertyNumber(pidx::DataEventEnabled, 1);
  // With motion on for ever, a 450 ms time-out measured from the first attempt must raise
  // QL_ESCAL_READTIMEOUT well inside 1500 ms.
  StartAsync(450);
  pump.Advance(1500);
  ASSERT_EQ(control.Errors().size(), 1u);
  EXPECT_EQ(control.Errors()[0][1], QL_ESCAL_READTIMEOUT);
}

TEST_F(Async, ASecondReadWeightRestartsTheRead) {
  Scale("weight 2.5");
  Ready();
  so->SetPropertyNumber(pidx::DataEventEnabled, 1);
  StartAsync(0);
  pump.Advance(250);
  // At 250 ms the first read has already sent its request; restarting resets ReadStep to 1, so two
  // requests are sent but only one data event is delivered.
  StartAsync(0);
  EXPECT_EQ(Peer().ReadStep(), 1);
  pump.Advance(1000);
  EXPECT_EQ(control.Data(), std::vector<std::int32_t>{2500});
  EXPECT_EQ(WeightRequests(), 2);
}

TEST_F(Async, TheLatchAnswersWithoutReading) {
  Scale("weight 4.321");
  Ready();
  so->SetPropertyNumber(pidx::AsyncMode, 1);
  // Enabling the latch and taking a transaction stores 4.321; the later weight 1 scene must not
  // show.
  ASSERT_EQ(so->DirectIO(QL_DIO_LATCHENABLE, 0, ""), OPOS_SUCCESS);
  ASSERT_EQ(so->DirectIO(QL_DIO_GETTRANSACTION, 0, ""), OPOS_SUCCESS);
  Scale("weight 1");
  std::int32_t weight = 0;
  // Even -5, which is refused without the latch, succeeds, and in asynchronous mode the latched
  // 4321 comes back at once with no request and no sequencer step.
  EXPECT_EQ(so->ReadWeight(weight, -5), OPOS_SUCCESS) << "the time-out is not looked at";
  EXPECT_EQ(weight, 4321);
  EXPECT_EQ(Extended(*so), QL_MFG_VALIDLATCHEDVALUE);
  pump.Advance(1000);
  EXPECT_EQ(WeightRequests(), 0);
  EXPECT_EQ(Peer().ReadStep(), 0);
}

}  // namespace
}  // namespace ql::testing
