// Sessions on a timed line: slow and pipelined links, a scale busy and then
// quick, lost answers, answers in pieces, an instance made anew on a port
// an earlier one left owing. Whatever the timing, no call succeeds with a
// value the scale did not show for that call.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "tests/service/ServiceFixture.h"
#include "tests/service/TimedLine.h"

namespace ql::testing {
namespace {

// One step of a session. Items carry their weight and unit so that a value
// from another call is recognisable.
struct Step {
  enum Kind {
    Item,          // the scale now shows text ("9.999 kg")
    Read,          // ReadWeight(n)
    Enable,        // DeviceEnabled = true
    ReleaseClaim,  // ReleaseDevice, ClaimDevice(0)
    Renew,         // the instance goes away; a new one opens, claims and enables
    Prices,        // UnitPrice and SalesPrice read
    Wait,          // n ms pass
    Scale,         // a control line to the scale ("protocol ecr")
    ReadAsync,     // an asynchronous ReadWeight(n) and its event
    Transaction,   // Get Transaction (n) with the latch on, then the latched weight
    Zero,          // ZeroScale
  } kind;
  std::string text = {};
  std::int32_t n = 0;
};

struct Item {
  std::int32_t weight;
  std::int32_t unit;
};

Item ItemOf(const std::string& text) {
  const std::size_t blank = text.find(' ');
  const double value = std::stod(text.substr(0, blank));
  const std::string unit = text.substr(blank + 1);
  const std::int32_t code = unit == "kg"   ? SCAL_WU_KILOGRAM
                            : unit == "lb" ? SCAL_WU_POUND
                            : unit == "g"  ? SCAL_WU_GRAM
                                           : SCAL_WU_OUNCE;
  return {static_cast<std::int32_t>(value * 1000 + 0.5), code};
}

struct Session {
  const char* name;
  TimedScale::Plan plan;
  bool planBeforeEnabling;  // else the session is enabled on a quick line first
  bool ecr;                 // the scale speaks the ECR protocol, else OPOS
  std::vector<Step> steps;
  int successesAtLeast;  // reads that must succeed
};

class TimedLine : public ServiceFixture {
 protected:
  TimedLine() { port.SetLineOutlivesPort(true); }

  void Show(const std::string& text) {
    const std::size_t blank = text.find(' ');
    ASSERT_EQ(scale.Control("unit " + text.substr(blank + 1)).rfind("ok", 0), 0u);
    ASSERT_EQ(scale.Control("weight " + text.substr(0, blank)).rfind("ok", 0), 0u);
  }

  // Plays the session; returns how many reads succeeded. Every success is
  // checked against the item shown for that read.
  int Play(const Session& s) {
    timed.Use({});
    scale.Control(s.ecr ? "protocol ecr" : "protocol opos");
    if (!s.planBeforeEnabling) Ready();
    timed.Use(s.plan);
    if (s.planBeforeEnabling) Ready(true, false);
    int successes = 0;
    Item shown{0, 0};
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
      const Step& step = s.steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1) + " at " + std::to_string(pump.NowMs()) + " ms");
      switch (step.kind) {
        case Step::Item:
          Show(step.text);
          shown = ItemOf(step.text);
          scale.Control("unitprice " + std::to_string(++unitPrice_));
          break;
        case Step::Read: {
          std::int32_t weight = -1;
          if (so->ReadWeight(weight, step.n) == OPOS_SUCCESS) {
            ++successes;
            EXPECT_EQ(weight, shown.weight) << "a value the scale did not show for this read\n"
                                            << timed.Describe();
            EXPECT_EQ(so->get_WeightUnit(), shown.unit);
          }
          break;
        }
        case Step::Enable:
          so->SetPropertyNumber(pidx::DeviceEnabled, 1);
          break;
        case Step::ReleaseClaim:
          so->ReleaseDevice();
          so->ClaimDevice(0);
          break;
        case Step::Renew:
          so.reset();
          Make();
          so->OpenService("Scale", "demo", &control);
          so->ClaimDevice(0);
          so->SetPropertyNumber(pidx::DeviceEnabled, 1);
          EXPECT_EQ(ResultCode(*so), OPOS_SUCCESS) << "enabling on a good scale\n"
                                                   << timed.Describe();
          break;
        case Step::Prices: {
          const Currency unit = so->get_UnitPrice();
          if (ResultCode(*so) == OPOS_SUCCESS) {
            EXPECT_EQ(unit, scale.State().unitPrice) << "another command's price\n"
                                                     << timed.Describe();
          }
          const Currency sales = so->get_SalesPrice();
          if (ResultCode(*so) == OPOS_SUCCESS) {
            EXPECT_EQ(sales, scale.SalesPrice()) << "another command's price\n" << timed.Describe();
          }
          break;
        }
        case Step::Wait:
          pump.Advance(static_cast<std::uint64_t>(step.n));
          break;
        case Step::Scale:
          EXPECT_EQ(scale.Control(step.text).rfind("ok", 0), 0u) << step.text;
          break;
        case Step::ReadAsync: {
          so->SetPropertyNumber(pidx::AsyncMode, 1);
          so->SetPropertyNumber(pidx::DataEventEnabled, 1);
          std::int32_t ignored = 0;
          if (so->ReadWeight(ignored, step.n) == OPOS_SUCCESS) {
            for (int t = 0; t < 300 && control.Data().empty() && control.Errors().empty(); ++t)
              pump.Advance(20);
          }
          for (const std::int32_t weight : control.Data()) {
            ++successes;
            EXPECT_EQ(weight, shown.weight) << "a data event with a value the scale did not show\n"
                                            << timed.Describe();
          }
          control.ClearData();
          control.ClearErrors();
          so->SetPropertyNumber(pidx::AsyncMode, 0);
          break;
        }
        case Step::Transaction: {
          so->DirectIO(QL_DIO_LATCHENABLE, 0, "");
          if (so->DirectIO(QL_DIO_GETTRANSACTION, step.n, "") == OPOS_SUCCESS) {
            std::int32_t weight = -1;
            EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
            ++successes;
            EXPECT_EQ(weight, shown.weight) << "a transaction the scale did not show\n"
                                            << timed.Describe();
          }
          so->DirectIO(QL_DIO_LATCHDISABLE, 0, "");
          break;
        }
        case Step::Zero:
          so->ZeroScale();
          break;
      }
    }
    return successes;
  }

  TimedScale timed{pump, port, scale};

 private:
  int unitPrice_ = 0;
};

Step ItemStep(const char* text) { return {Step::Item, text}; }
Step ReadStep(std::int32_t timeout = 0) { return {Step::Read, "", timeout}; }

TimedScale::Plan Pipelined(std::vector<std::uint64_t> latencies, std::set<int> lost = {}) {
  TimedScale::Plan p;
  p.flow = TimedScale::Flow::Pipelined;
  p.latencies = std::move(latencies);
  p.lost = std::move(lost);
  return p;
}

// A slow link: every answer 1.03 to 1.15 s, later commands still flowing.
std::vector<std::uint64_t> SlowLatencies(int n) {
  const std::uint64_t cycle[] = {1050, 1080, 1030, 1100, 1150, 1060, 1120};
  std::vector<std::uint64_t> l;
  for (int i = 0; i < n; ++i) l.push_back(cycle[i % 7]);
  return l;
}

TEST_F(TimedLine, NoCallSucceedsWithAValueTheScaleDidNotShowForIt) {
  std::vector<Step> retries = {
      ItemStep("9.999 kg"), ReadStep(),           ReadStep(), ItemStep("1.25 lb"), ReadStep(),
      ReadStep(),           ItemStep("2.5 kg"),   ReadStep(), ItemStep("0.75 lb"), ReadStep(),
      ReadStep(),           ItemStep("3.125 kg"), ReadStep(), ReadStep()};

  TimedScale::Plan busyThenQuick;
  busyThenQuick.flow = TimedScale::Flow::Queued;
  busyThenQuick.latencyMs = 50;
  busyThenQuick.busyForMs = 1200;

  TimedScale::Plan quickInPieces = Pipelined({});
  quickInPieces.pieces = 4;
  quickInPieces.lost = {2, 5};

  const Session sessions[] = {
      {"slow pipelined link, the first answer lost, reads retried at once",
       Pipelined(SlowLatencies(60), {1}), false, false, retries, 0},
      {"slow pipelined link, every answer just over the time-out", Pipelined({}, {}), false, false,
       retries, 0},
      {"ECR scale busy for 1.2 s, then answering queued commands 50 ms apart",
       busyThenQuick,
       true,
       true,
       {{Step::Enable},
        {Step::Enable},
        {Step::Enable},
        ItemStep("2.5 kg"),
        ReadStep(),
        ItemStep("1.25 lb"),
        ReadStep(),
        ReadStep(),
        ItemStep("0.5 kg"),
        ReadStep(),
        ReadStep()},
       2},
      {"OPOS scale busy for 1.2 s, then answering queued commands 50 ms apart",
       busyThenQuick,
       true,
       false,
       {{Step::Enable},
        {Step::Enable},
        {Step::Enable},
        ItemStep("2.5 kg"),
        {Step::Prices},
        {Step::Prices},
        ItemStep("1.25 lb"),
        {Step::Prices},
        ReadStep(),
        {Step::Prices}},
       1},
      {"answers in pieces, two of them lost", quickInPieces, false, false, retries, 5},
      {"a reply 1.3 s late, then a new instance on the same port",
       Pipelined({1300}),
       false,
       false,
       {ItemStep("9.999 kg"), ReadStep(), ItemStep("1.25 lb"), {Step::Renew}, ReadStep()},
       1},
  };
  for (const Session& s : sessions) {
    SCOPED_TRACE(s.name);
    Session played = s;
    if (std::string(s.name).find("just over") != std::string::npos) {
      played.plan.latencyMs = 1010;
    }
    EXPECT_GE(Play(played), s.successesAtLeast) << timed.Describe();
    pump.Advance(20000);  // nothing of this session is left on the line
    control.ClearData();
    control.ClearErrors();
  }
}

// Two asynchronous reads with data events held back; the application lets
// them through at some moment during the second read. Each event carries
// its own read's weight.
TEST_F(TimedLine, EachDataEventCarriesItsOwnReadsWeight) {
  for (std::uint64_t moment = 0; moment <= 700; moment += 20) {
    SCOPED_TRACE("events let through " + std::to_string(moment) + " ms into the second read");
    Ready();
    timed.Use({});
    so->SetPropertyNumber(pidx::AsyncMode, 1);
    so->SetPropertyNumber(pidx::DataEventEnabled, 0);
    Show("2.5 kg");
    std::int32_t ignored = 0;
    ASSERT_EQ(so->ReadWeight(ignored, 0), OPOS_SUCCESS);
    pump.Advance(1000);
    Show("1.25 kg");
    ASSERT_EQ(so->ReadWeight(ignored, 0), OPOS_SUCCESS);
    pump.Advance(moment);
    so->SetPropertyNumber(pidx::DataEventEnabled, 1);
    pump.Advance(2000);
    so->SetPropertyNumber(pidx::DataEventEnabled, 1);  // one delivery disables it
    pump.Advance(1000);
    EXPECT_EQ(control.Data(), (std::vector<std::int32_t>{2500, 1250}));
    control.ClearData();
    control.ClearErrors();
  }
}

// The application releases or closes the device from inside a wait (an
// event handler, a window message). The call ends with that state's code,
// quietly, and nothing more goes to the scale or comes as an event.
TEST_F(TimedLine, ReleaseOrCloseFromInsideAWaitEndsItQuietly) {
  enum Wait { Answer, LineInStep, ReadForEver, Transaction, Asynchronous };
  struct Case {
    const char* name;
    Wait wait;
  };
  const Case waits[] = {
      {"a read waiting for its answer", Answer},
      {"a read waiting for the line in step", LineInStep},
      {"a read for ever on a moving scale", ReadForEver},
      {"Get Transaction for ever on a moving scale", Transaction},
      {"an asynchronous read", Asynchronous},
  };
  for (const bool close : {false, true}) {
    for (const Case& c : waits) {
      SCOPED_TRACE(std::string(c.name) + (close ? ", closed" : ", released"));
      scale.Control("motion off");
      Ready();
      Show("2.5 kg");
      TimedScale::Plan slow;
      slow.latencyMs = 400;
      timed.Use(slow);
      std::int32_t weight = -1;
      if (c.wait == LineInStep) {
        timed.LoseNext();
        ASSERT_NE(so->ReadWeight(weight, 0), OPOS_SUCCESS);
      }
      if (c.wait == ReadForEver || c.wait == Transaction) scale.Control("motion on");
      if (c.wait == Transaction) {
        ASSERT_EQ(so->DirectIO(QL_DIO_LATCHENABLE, 0, ""), OPOS_SUCCESS);
      }
      dialogs.Shown();
      dialogs.Clear();
      std::size_t written = 0;
      pump.After(250, [&] {
        close ? so->CloseService() : so->ReleaseDevice();
        written = port.Written().size();
      });
      const std::int32_t expected = close ? OPOS_E_CLOSED : OPOS_E_NOTCLAIMED;
      switch (c.wait) {
        case Transaction:
          EXPECT_EQ(so->DirectIO(QL_DIO_GETTRANSACTION, OPOS_FOREVER, ""), expected);
          break;
        case Asynchronous:
          so->SetPropertyNumber(pidx::AsyncMode, 1);
          so->SetPropertyNumber(pidx::DataEventEnabled, 1);
          EXPECT_EQ(so->ReadWeight(weight, OPOS_FOREVER), OPOS_SUCCESS);
          break;
        default:
          EXPECT_EQ(so->ReadWeight(weight, c.wait == ReadForEver ? OPOS_FOREVER : 0), expected);
          EXPECT_EQ(weight, -1);
      }
      pump.Advance(3000);
      EXPECT_EQ(port.Written().size(), written) << "a command after the release\n"
                                                << timed.Describe();
      EXPECT_TRUE(dialogs.Shown().empty()) << dialogs.Shown()[0].text;
      EXPECT_TRUE(control.Data().empty());
      EXPECT_TRUE(control.Errors().empty());
      so.reset();
      pump.Advance(6000);
    }
  }
}

// Replies that are not answers to what was asked: a price query that gets
// something other than a price fails; a transaction short of its price
// lines ends the read, even one that waits for ever.
TEST_F(TimedLine, RepliesThatAreNotTheAnswerFail) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> replies;
    std::function<std::int32_t(clsQLSCL&)> call;
    std::int32_t rc, extended;
  };
  // A failed price read gives 0.
  const auto unitPrice = [](clsQLSCL& s) {
    const Currency price = s.get_UnitPrice();
    return ResultCode(s) == OPOS_SUCCESS || price == 0 ? ResultCode(s) : -1;
  };
  const auto salesPrice = [](clsQLSCL& s) {
    const Currency price = s.get_SalesPrice();
    return ResultCode(s) == OPOS_SUCCESS || price == 0 ? ResultCode(s) : -1;
  };
  const auto transaction = [](clsQLSCL& s) {
    s.DirectIO(QL_DIO_LATCHENABLE, 0, "");
    return s.DirectIO(QL_DIO_GETTRANSACTION, OPOS_FOREVER, "");
  };
  const std::string weight = "\n 1.250kg\r\nS00\r\x03";
  const Case cases[] = {
      {"ERR to p", {{"p", "\nERR\r\x03"}}, unitPrice, OPOS_E_FAILURE, QL_ESCAL_RXDBADPACKET},
      {"a comma price to s",
       {{"s", "\n1,5\r\x03"}},
       salesPrice,
       OPOS_E_FAILURE,
       QL_ESCAL_RXDBADPACKET},
      {"an acknowledgement to s",
       {{"s", "\n\x06\r\x03"}},
       salesPrice,
       OPOS_E_FAILURE,
       QL_ESCAL_RXDBADPACKET},
      {"a price to p", {{"p", "\n2.99\r\x03"}}, unitPrice, OPOS_SUCCESS, 0},
      {"X cut short by \"not recognised\"",
       {{"X", "\n 1.250kg\r\nS00\r\n2.00\r\n\n?\r\x03"}},
       transaction,
       OPOS_E_FAILURE,
       QL_MFG_INVALIDLATCHEDVALUE},
      {"W cut short by \"not recognised\"",
       {{"W", "\n 1.250kg\n?\r\x03"}},
       [](clsQLSCL& s) {
         std::int32_t read = 0;
         return s.ReadWeight(read, 0);
       },
       OPOS_E_FAILURE,
       QL_ESCAL_RXDINVALIDCOMMAND},
      {"X without its price lines",
       {{"X", weight}},
       transaction,
       OPOS_E_FAILURE,
       QL_MFG_INVALIDLATCHEDVALUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerFromScale();
    Ready();
    MarkResults(*so);
    Replies(c.replies);
    const std::uint64_t start = pump.NowMs();
    EXPECT_EQ(c.call(*so), c.rc);
    if (c.rc != OPOS_SUCCESS) {
      EXPECT_EQ(Extended(*so), c.extended);
    }
    EXPECT_LE(pump.NowMs() - start, 1000u);
    pump.Advance(6000);
  }
}

// Small sessions drawn from a seed: calls of every kind, the item changing
// before each, against latencies just under and over the reply time-out,
// far over it, lost answers, pipelined or queued. No call may succeed with
// a value the scale did not show for it.
TEST_F(TimedLine, SeededSessionsNeverGiveAnotherCallsValue) {
  std::uint64_t state = 0;
  auto next = [&](std::uint64_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % n;
  };
  const std::uint64_t latencies[] = {5, 300, 990, 1010, 1100, 1500, 4000};
  const char* units[] = {"kg", "lb"};
  int successes = 0;
  for (std::uint64_t seed = 1; seed <= 1000; ++seed) {
    state = seed;
    Session s{"seeded", {}, false, false, {}, 0};
    s.plan.flow = next(2) ? TimedScale::Flow::Queued : TimedScale::Flow::Pipelined;
    s.plan.latestMs = kLatestReplyMs;  // what the line model assumes
    for (int i = 0; i < 80; ++i) {
      s.plan.latencies.push_back(next(3) == 0 ? latencies[next(7)] : 5);
      if (next(10) == 0) s.plan.lost.insert(i + 1);
    }
    for (int call = 1; call <= 10; ++call) {
      // Two decimals: a scale shows pounds so.
      s.steps.push_back({Step::Item, std::to_string(call) + "." + std::to_string(10 + seed % 90) +
                                         " " + units[next(2)]});
      switch (next(9)) {
        case 0:
          s.steps.push_back({Step::Read, "", 0});
          s.steps.push_back({Step::Read, "", 0});  // retried at once
          break;
        case 1:
          s.steps.push_back({Step::Read, "", 1500});
          break;
        case 2:
          s.steps.push_back({Step::ReadAsync, "", 0});
          break;
        case 3:
          s.steps.push_back({Step::Transaction, "", 0});
          break;
        case 4:
          s.steps.push_back({Step::Prices});
          break;
        case 5:
          s.steps.push_back({Step::Enable});
          break;
        case 6:
          s.steps.push_back({Step::ReleaseClaim});
          s.steps.push_back({Step::Read, "", 0});
          break;
        case 7:
          s.steps.push_back({Step::Zero});
          break;
        default:
          s.steps.push_back({Step::Read, "", 0});
      }
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    successes += Play(s);
    pump.Advance(20000);
    control.ClearData();
    control.ClearErrors();
  }
  EXPECT_GT(successes, 100) << "the sessions should mostly succeed";
}

}  // namespace
}  // namespace ql::testing
