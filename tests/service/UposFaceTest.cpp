// The UnifiedPOS 1.14 face: the release a profile chooses, its properties
// and methods, and live weight with its status events, on the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "tests/service/ServiceFixture.h"

namespace ql::testing {
namespace {

using Events = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Fixture helpers for the 1.14 tests. Live builds a claimed instance that records each status
// event together with the live weight read inside the handler. Take drains those records.
// WeightCommandsSent counts the commands the simulated scale received that start with W.
class UposFace : public ServiceFixture {
 protected:
  // Opened on a 1.14 profile, claimed; enabled with live weight when asked.
  clsQLSCL& Live(bool enable = true) {
    // The profile is added before Ready so the opened instance sees UposVersion 1.14. StatusNotify
    // is set while the device is still disabled, because the service refuses the change once it is
    // enabled, as PropertiesAndMethodsOfTheNewFace checks.
    AddProfile("demo", {{"UposVersion", "1.14"}});
    clsQLSCL& s = Ready(/*claim=*/true, /*enable=*/false);
    s.SetPropertyNumber(pidx::StatusNotify, SCAL_SN_ENABLED);
    EXPECT_EQ(ResultCode(s), OPOS_SUCCESS);
    // Each event is recorded with the live weight it comes with.
    control.onStatus = [this](std::int32_t) {
      // Reading ScaleLiveWeight inside the handler captures the value current when the event is
      // delivered, not when the test inspects it later.
      return so->GetPropertyNumber(pidx::ScaleLiveWeight);
    };
    // Passing enable=false leaves the device disabled, so a test can still change StatusNotify or
    // install its own handler before enabling.
    if (enable) {
      s.SetPropertyNumber(pidx::DeviceEnabled, 1);
      EXPECT_EQ(ResultCode(s), OPOS_SUCCESS);
    }
    return s;
  }
  // The status events since the last call.
  Events Take() {
    // Clearing after the move puts statuses in a known empty state, since a moved-from vector is
    // only valid but unspecified.
    Events e = std::move(control.statuses);
    control.statuses.clear();
    return e;
  }
  std::size_t WeightCommandsSent() {
    std::size_t n = 0;
    // Calling rfind at position 0 tests only for a prefix. Tests call this once to discard earlier
    // commands before the window they measure.
    for (const auto& c : scale.TakeReceived()) n += c.rfind("W", 0) == 0;
    return n;
  }
};

// Only 1.6 and 1.14 are accepted, and a missing value means 1.6. A later release, a three-part
// form or a dotless form fails the open with OPOS_ORS_CONFIG and leaves ServiceObjectVersion at 0.
TEST_F(UposFace, TheProfileChoosesTheRelease) {
  const struct {
    const char* value;  // nullptr: no UposVersion in the profile
    std::int32_t open, openResult, version;
  } cases[] = {
      {nullptr, OPOS_SUCCESS, 0, 1006000},
      {"1.6", OPOS_SUCCESS, 0, 1006000},
      {"1.14", OPOS_SUCCESS, 0, 1014000},
      {"1.15", OPOS_E_ILLEGAL, OPOS_ORS_CONFIG, 0},
      {"1.6.0", OPOS_E_ILLEGAL, OPOS_ORS_CONFIG, 0},
      {"114", OPOS_E_ILLEGAL, OPOS_ORS_CONFIG, 0},
  };
  for (const auto& c : cases) {
    // Each case gets its own profile name, for example "lane1.14" or "lane-none", so the profiles
    // never collide.
    const std::string name = std::string("lane") + (c.value ? c.value : "-none");
    if (c.value)
      AddProfile(name, {{"UposVersion", c.value}});
    else
      AddProfile(name);
    clsQLSCL& s = Make();
    EXPECT_EQ(s.OpenService("Scale", name, &control), c.open) << name;
    EXPECT_EQ(s.GetOpenResult(), c.openResult) << name;
    // Dividing by 1000 compares only the major and minor parts, for example 1014000 / 1000 = 1014,
    // and leaves the build digits free.
    if (c.open == OPOS_SUCCESS)
      EXPECT_EQ(s.GetPropertyNumber(pidx::ServiceObjectVersion) / 1000, c.version / 1000) << name;
    else
      EXPECT_EQ(s.GetPropertyNumber(pidx::ServiceObjectVersion), 0) << name;
  }
  // None of the rejected versions raises a dialog.
  EXPECT_TRUE(dialogs.Shown().empty());
}

TEST_F(UposFace, TheOldFaceAnswersNothingNew) {
  // No profile with UposVersion is added here, so the instance keeps the 1.6 face and each 1.14
  // method answers ILLEGAL.
  clsQLSCL& s = Ready();
  std::string stats;
  std::int32_t unused = 0;
  EXPECT_EQ(s.RetrieveStatistics(stats), OPOS_E_ILLEGAL);
  EXPECT_EQ(s.CompareFirmwareVersion("f", unused), OPOS_E_ILLEGAL);
  EXPECT_EQ(s.SetTarePriority(1), OPOS_E_ILLEGAL);
  // As before the face existed: an index beyond 1.6 is unknown.
  EXPECT_EQ(s.GetPropertyNumber(pidx::StatusNotify), 0);
  // Unlike the version rejections, getting and then setting an unknown index each show one dialog,
  // so the count goes from 1 to 2.
  EXPECT_EQ(dialogs.Shown().size(), 1u);
  s.SetPropertyNumber(pidx::StatusNotify, SCAL_SN_ENABLED);
  EXPECT_EQ(dialogs.Shown().size(), 2u);
  // Two seconds of virtual time prove that the ignored StatusNotify started no live-weight watch.
  pump.Advance(2000);
  EXPECT_TRUE(Take().empty());
}

TEST_F(UposFace, PropertiesAndMethodsOfTheNewFace) {
  clsQLSCL& s = Live(/*enable=*/false);
  const struct {
    std::int32_t index, value;
  } properties[] = {
      {pidx::ScaleLiveWeight, 0},
      {pidx::StatusNotify, SCAL_SN_ENABLED},
      {pidx::ZeroValid, 0},
      {pidx::MinimumWeight, 0},
      {pidx::CapStatusUpdate, OPOS_TRUE},
      {pidx::CapFreezeValue, 0},
      {pidx::CapReadLiveWeightWithTare, 0},
      {pidx::CapSetPriceCalculationMode, 0},
      {pidx::CapSetUnitPriceWithWeightUnit, 0},
      {pidx::CapSpecialTare, 0},
      {pidx::CapTarePriority, 0},
      {pidx::CapCompareFirmwareVersion, 0},
      {pidx::CapUpdateFirmware, 0},
  };
  // Every listed capability is false apart from CapStatusUpdate. Each get must also leave
  // ResultCode at SUCCESS.
  for (const auto& p : properties) {
    EXPECT_EQ(s.GetPropertyNumber(p.index), p.value) << p.index;
    EXPECT_EQ(ResultCode(s), OPOS_SUCCESS) << p.index;
  }
  // StatusNotify takes its two values, and only while disabled.
  s.SetPropertyNumber(pidx::StatusNotify, 3);
  EXPECT_EQ(ResultCode(s), OPOS_E_ILLEGAL);
  s.SetPropertyNumber(pidx::StatusNotify, SCAL_SN_DISABLED);
  EXPECT_EQ(ResultCode(s), OPOS_SUCCESS);
  s.SetPropertyNumber(pidx::DeviceEnabled, 1);
  // Once the device is enabled, the attempt to switch notification back on fails, and the earlier
  // DISABLED value stays.
  s.SetPropertyNumber(pidx::StatusNotify, SCAL_SN_ENABLED);
  EXPECT_EQ(ResultCode(s), OPOS_E_ILLEGAL);
  EXPECT_EQ(s.GetPropertyNumber(pidx::StatusNotify), SCAL_SN_DISABLED);
  // Disabled live weight raises nothing.
  pump.Advance(2000);
  EXPECT_TRUE(Take().empty());

  std::int32_t unused = 0;
  EXPECT_EQ(s.CompareFirmwareVersion("f", unused), OPOS_E_ILLEGAL);
  EXPECT_EQ(s.UpdateFirmware("f"), OPOS_E_ILLEGAL);
  EXPECT_EQ(s.FreezeValue(1, 1), OPOS_E_ILLEGAL);
  EXPECT_EQ(s.ReadLiveWeightWithTare(unused, unused, 0), OPOS_E_ILLEGAL);
  EXPECT_EQ(s.SetPriceCalculationMode(1), OPOS_E_ILLEGAL);
  EXPECT_EQ(s.SetSpecialTare(1, 0), OPOS_E_ILLEGAL);
  EXPECT_EQ(s.SetTarePriority(1), OPOS_E_ILLEGAL);
  EXPECT_EQ(s.SetUnitPriceWithWeightUnit(10000, SCAL_WU_KILOGRAM, 1, 1), OPOS_E_ILLEGAL);
  // While enabled, each unsupported method answers ILLEGAL. Once disabled, SetTarePriority answers
  // DISABLED instead, so the enabled check comes before the capability check.
  s.SetPropertyNumber(pidx::DeviceEnabled, 0);
  EXPECT_EQ(s.SetTarePriority(1), OPOS_E_DISABLED);
  EXPECT_TRUE(dialogs.Shown().empty());
}

TEST_F(UposFace, ZeroValidDecidesWhetherAStableZeroIsAWeight) {
  clsQLSCL& s = Live(/*enable=*/false);
  s.SetPropertyNumber(pidx::StatusNotify, SCAL_SN_DISABLED);
  s.SetPropertyNumber(pidx::DeviceEnabled, 1);
  scale.Control("weight 0");
  // With ZeroValid off, a stable zero is not a weight: ReadWeight fails and leaves the sentinel 77
  // untouched. After ZeroValid is set to 1, it reads back as OPOS_TRUE and the same zero reads as
  // 0.
  std::int32_t weight = 77;
  EXPECT_NE(s.ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(weight, 77);
  s.SetPropertyNumber(pidx::ZeroValid, 1);
  EXPECT_EQ(s.GetPropertyNumber(pidx::ZeroValid), OPOS_TRUE);
  EXPECT_EQ(s.ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(weight, 0);
}

TEST_F(UposFace, DoPriceCalculatingReadsOneWholeTransaction) {
  AddProfile("demo", {{"UposVersion", "1.14"}, {"Initial_CapPriceCalculating", "YES"}});
  clsQLSCL& s = Ready();
  scale.Control("weight 1.250");
  ASSERT_EQ(scale.Control("unitprice 4.00"), "ok");
  // tare and unitPriceX start at -1 so the checks below prove the call wrote 0 to them.
  std::int32_t weight = 0, tare = -1, unitX = 0, num = 0, den = 0;
  Currency unitPrice = 0, unitPriceX = -1, price = 0;
  ASSERT_EQ(s.DoPriceCalculating(weight, tare, unitPrice, unitPriceX, unitX, num, den, price, 0),
            OPOS_SUCCESS);
  // 1.250 kg at 4.00: weight is in thousandths, giving 1250. Currency is scaled by 10000, so the
  // unit price is 40000 and the price 1.25 × 4.00 = 5.00 is 50000.
  EXPECT_EQ(weight, 1250);
  EXPECT_EQ(unitPrice, 40000);
  EXPECT_EQ(price, 50000);
  EXPECT_EQ(tare, 0);
  EXPECT_EQ(unitPriceX, 0);
  EXPECT_EQ(unitX, s.GetPropertyNumber(pidx::WeightUnit));
  EXPECT_EQ(num, 1);
  EXPECT_EQ(den, 1);
}

// The scale moves; each row is what the item on it does, then the events
// the application sees and the live weight each one came with.
TEST_F(UposFace, LiveWeightFollowsTheScale) {
  // Starting at zero makes the first row's event WEIGHT_ZERO.
  scale.Control("weight 0");
  Live();
  // In this table only STABLE_WEIGHT events carry a nonzero live weight. The zero, unstable,
  // overweight, under-zero and not-ready events all come with 0.
  const struct {
    const char* step;
    std::vector<std::string> scaleCommands;
    bool answers;
    Events expected;
  } rows[] = {
      {"enabled on an empty scale", {}, true, {{SCAL_SUE_WEIGHT_ZERO, 0}}},
      {"an item is placed", {"weight 1.100", "motion on"}, true, {{SCAL_SUE_WEIGHT_UNSTABLE, 0}}},
      {"it settles", {"weight 2.500", "motion off"}, true, {{SCAL_SUE_STABLE_WEIGHT, 2500}}},
      {"nothing changes", {}, true, {}},
      {"a second item, settled", {"weight 2.750"}, true, {{SCAL_SUE_STABLE_WEIGHT, 2750}}},
      {"both taken off", {"weight 0"}, true, {{SCAL_SUE_WEIGHT_ZERO, 0}}},
      {"too heavy", {"weight 40", "over on"}, true, {{SCAL_SUE_WEIGHT_OVERWEIGHT, 0}}},
      {"under zero", {"over off", "weight 0", "under on"}, true, {{SCAL_SUE_WEIGHT_UNDER_ZERO, 0}}},
      {"the scale falls silent", {"under off", "weight 1.500"}, false, {{SCAL_SUE_NOT_READY, 0}}},
      {"it answers again", {}, true, {{SCAL_SUE_STABLE_WEIGHT, 1500}}},
      {"calibration error", {"calibration on"}, true, {{SCAL_SUE_NOT_READY, 0}}},
  };
  // Each row applies its commands, sets whether the simulator replies, and lets three seconds
  // pass, which is several looks. A state that repeats unchanged, as in "nothing changes", raises
  // no event.
  for (const auto& r : rows) {
    for (const auto& c : r.scaleCommands) ASSERT_EQ(scale.Control(c), "ok") << r.step << ": " << c;
    scaleAnswers = r.answers;
    pump.Advance(3000);
    EXPECT_EQ(Take(), r.expected) << r.step;
  }
  // Nothing is left owing once the device is disabled: no more looks.
  so->SetPropertyNumber(pidx::DeviceEnabled, 0);
  // This first call discards commands sent before the disable, so the second call counts only
  // those sent in the following three seconds.
  WeightCommandsSent();
  pump.Advance(3000);
  EXPECT_EQ(WeightCommandsSent(), 0u);
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(so->GetPropertyNumber(pidx::ScaleLiveWeight), 0);
}

TEST_F(UposFace, LiveWeightLooksAtAStatedRate) {
  scale.Control("weight 1.000");
  Live();
  // The first 100 ms lets the initial stable event out. Take and WeightCommandsSent then clear
  // everything before the measured ten seconds.
  pump.Advance(100);
  Take();
  WeightCommandsSent();
  pump.Advance(10000);
  // One look every 200 ms.
  const std::size_t looks = WeightCommandsSent();
  // 10000 / 200 gives 50 looks. The 45 to 51 window allows for the timer's phase and the reply
  // times.
  EXPECT_GE(looks, 45u);
  EXPECT_LE(looks, 51u);
  EXPECT_TRUE(Take().empty()) << "an unchanged stable weight is told once";
}

// A read or a transaction the application asks for while a look is still
// owed gets its own answer: here the look's answer (1.000 kg) comes 400 ms
// late, and the item changes to 2.000 kg before the application asks.
TEST_F(UposFace, AReadDuringLiveWeightGetsItsOwnAnswer) {
  const struct {
    const char* name;
    bool transaction;
  } cases[] = {{"ReadWeight", false}, {"get transaction", true}};
  for (const auto& c : cases) {
    scale.Control("weight 0.500");
    scale.Control("unitprice 2.00");
    clsQLSCL& s = Live();
    pump.Advance(1000);
    Take();
    scale.Control("weight 1.000");
    std::int32_t readWeight = 0, readResult = -1;
    std::unique_ptr<Timer> app;
    scale.OnCommand([&](const std::string& command) {
      // Only the first W triggers the hook. Once app exists, later commands are ignored, so just
      // one application read is injected.
      if (command != "W" || app) return;
      // This delays the look's reply by 400 ms, the window in which the 50 ms application timer
      // fires.
      scale.Control("once late 400");
      // The application's window handles a message while the look waits.
      app = pump.CreateTimer([&] {
        // The timer disables itself first so its body runs only once.
        app->SetEnabled(false);
        scale.Control("weight 2.000");
        if (!c.transaction) {
          readResult = s.ReadWeight(readWeight, 0);
          return;
        }
        // The latch is enabled before the transaction is fetched. The following ReadWeight then
        // returns the weight that the transaction latched.
        s.DirectIO(QL_DIO_LATCHENABLE, 0, "");
        readResult = s.DirectIO(QL_DIO_GETTRANSACTION, 0, "");
        s.ReadWeight(readWeight, 0);  // the latched weight
      });
      app->SetInterval(50);
      app->SetEnabled(true);
    });
    pump.Advance(3000);
    // Removing the hook lets the close and the next case send commands unobserved.
    scale.OnCommand({});
    ASSERT_EQ(readResult, OPOS_SUCCESS) << c.name;
    EXPECT_EQ(readWeight, 2000) << c.name;
    if (c.transaction) {
      // 2.000 kg at 2.00 is 4.00, which is 40000 in Currency units.
      EXPECT_EQ(s.get_SalesPrice(), 40000) << c.name;
    }
    // The late look saw 1.000 before the read: it is no one's state now.
    for (const auto& [status, weight] : Take()) {
      EXPECT_EQ(status, SCAL_SUE_STABLE_WEIGHT) << c.name;
      EXPECT_EQ(weight, 2000) << c.name
                              << ": a status event carried a weight older than the read's";
    }
    s.CloseService();
    // A fresh MemoryRegistry lets the second case start without anything the first case stored.
    registry = MemoryRegistry();
  }
}

TEST_F(UposFace, FrozenEventsWaitAndNoHeldWeightGoesOut) {
  scale.Control("weight 1.000");
  clsQLSCL& s = Live();
  pump.Advance(1000);
  // The extra parentheses stop the commas in the braced list from splitting the macro's arguments.
  EXPECT_EQ(Take(), (Events{{SCAL_SUE_STABLE_WEIGHT, 1000}}));
  // While events are frozen the scale still moves: unstable, then a stable 3.000, then zero. Each
  // state is held back rather than delivered.
  s.SetPropertyNumber(pidx::FreezeEvents, 1);
  scale.Control("motion on");
  pump.Advance(1000);
  scale.Control("motion off");
  scale.Control("weight 3.000");
  pump.Advance(1000);
  scale.Control("weight 0");
  pump.Advance(1000);
  EXPECT_TRUE(Take().empty());
  // 4.000 is set before the unfreeze. The held stable 3.000 is therefore out of date and dropped,
  // while the unstable and zero states still arrive.
  scale.Control("weight 4.000");
  s.SetPropertyNumber(pidx::FreezeEvents, 0);
  pump.Advance(1000);
  // The held states in order, but not the 3.000 kg that is gone; then what
  // the scale shows now.
  EXPECT_EQ(Take(), (Events{{SCAL_SUE_WEIGHT_UNSTABLE, 0},
                            {SCAL_SUE_WEIGHT_ZERO, 0},
                            {SCAL_SUE_STABLE_WEIGHT, 4000}}));
}

TEST_F(UposFace, ReleaseAndCloseEndLiveWeight) {
  scale.Control("weight 1.000");
  clsQLSCL& s = Live();
  pump.Advance(1000);
  Take();
  // After the release, no event follows even though the weight changes, and the same holds after
  // the close.
  EXPECT_EQ(s.ReleaseDevice(), OPOS_SUCCESS);
  scale.Control("weight 2.000");
  pump.Advance(2000);
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(s.CloseService(), OPOS_SUCCESS);
  pump.Advance(2000);
  EXPECT_TRUE(Take().empty());
  // Opened again, the release is the profile's and live weight is off.
  EXPECT_EQ(s.OpenService("Scale", "demo", &control), OPOS_SUCCESS);
  EXPECT_EQ(s.GetPropertyNumber(pidx::StatusNotify), SCAL_SN_DISABLED);
  EXPECT_EQ(s.GetPropertyNumber(pidx::ServiceObjectVersion) / 1000, 1014);
}

TEST_F(UposFace, AHandlerThatDisablesStopsTheWatch) {
  scale.Control("weight 1.000");
  clsQLSCL& s = Live(/*enable=*/false);
  // This replaces Live's handler. The first event disables the device from inside the handler, and
  // the silence over the next two seconds shows that the looks stopped.
  control.onStatus = [&](std::int32_t) {
    s.SetPropertyNumber(pidx::DeviceEnabled, 0);
    return 0;
  };
  s.SetPropertyNumber(pidx::DeviceEnabled, 1);
  pump.Advance(1000);
  EXPECT_EQ(Take().size(), 1u);
  scale.Control("weight 2.000");
  pump.Advance(2000);
  EXPECT_TRUE(Take().empty());
}

// The value of one statistic in RetrieveStatistics' XML; "-" when absent.
std::string Statistic(const std::string& xml, const std::string& name) {
  const std::string tag = "<Name>" + name + "</Name>";
  const std::size_t at = xml.find(tag);
  if (at == std::string::npos) return "-";
  // Both tags are searched from the Name match, so the first Value after it is taken. If close
  // comes before open, the text is malformed and "-" is returned.
  const std::size_t open = xml.find("<Value>", at), close = xml.find("</Value>", at);
  if (open == std::string::npos || close == std::string::npos || close < open) return "-";
  // 7 is the length of "<Value>", so "<Value>3</Value>" yields "3".
  return xml.substr(open + 7, close - open - 7);
}

// A known session: two weights, a silent scale, a weight in motion, and an
// asynchronous read; the counts then outlive the instance.
TEST_F(UposFace, StatisticsCountAKnownSessionAndOutliveTheInstance) {
  scale.Control("weight 1.250");
  clsQLSCL& s = Live(/*enable=*/false);
  s.SetPropertyNumber(pidx::StatusNotify, SCAL_SN_DISABLED);
  s.SetPropertyNumber(pidx::DeviceEnabled, 1);
  EXPECT_EQ(s.GetPropertyNumber(pidx::CapStatisticsReporting), OPOS_TRUE);
  EXPECT_EQ(s.GetPropertyNumber(pidx::CapUpdateStatistics), OPOS_TRUE);
  std::int32_t weight = 0;
  EXPECT_EQ(s.ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(s.ReadWeight(weight, 0), OPOS_SUCCESS);
  scaleAnswers = false;
  EXPECT_EQ(s.ReadWeight(weight, 0), OPOS_E_FAILURE);
  scaleAnswers = true;
  pump.Advance(6000);  // the silent read's command is over
  scale.Control("motion on");
  EXPECT_NE(s.ReadWeight(weight, 0), OPOS_SUCCESS);
  scale.Control("motion off");
  s.SetPropertyNumber(pidx::AsyncMode, 1);
  s.SetPropertyNumber(pidx::DataEventEnabled, 1);
  // In async mode ReadWeight returns SUCCESS at once, and the weight 1250 arrives as a data event
  // once the pump runs.
  EXPECT_EQ(s.ReadWeight(weight, 0), OPOS_SUCCESS);
  pump.Advance(1000);
  EXPECT_EQ(control.Data(), (std::vector<std::int32_t>{1250}));

  // An empty input asks for every statistic.
  std::string xml = "";
  ASSERT_EQ(s.RetrieveStatistics(xml), OPOS_SUCCESS);
  EXPECT_NE(xml.find("<UPOSStat"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<DeviceCategory UPOS=\"Scale\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Interface>RS232</Interface>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<ManufacturerName>Quarlon</ManufacturerName>"), std::string::npos) << xml;
  // The expected counts follow the session. Two synchronous reads and the async read make 3 good
  // reads. The silent read gives one communication error and one time-out. The read in motion
  // gives one scale error.
  EXPECT_EQ(Statistic(xml, "GoodWeightReadCount"), "3");
  EXPECT_EQ(Statistic(xml, "CommunicationErrorCount"), "1");
  EXPECT_EQ(Statistic(xml, "ReadTimeoutCount"), "1");
  EXPECT_EQ(Statistic(xml, "ReadScaleErrorCount"), "1");
  EXPECT_EQ(Statistic(xml, "ReadBadReplyCount"), "0");

  // Another instance, as after a restart, reads what this one counted.
  EXPECT_EQ(s.CloseService(), OPOS_SUCCESS);
  clsQLSCL& again = Ready(/*claim=*/true, /*enable=*/false);
  // A name list as input limits the output to those statistics.
  xml = "GoodWeightReadCount";
  ASSERT_EQ(again.RetrieveStatistics(xml), OPOS_SUCCESS);
  EXPECT_EQ(Statistic(xml, "GoodWeightReadCount"), "3");
  EXPECT_EQ(Statistic(xml, "CommunicationErrorCount"), "-") << "only the names asked for";
  // Only the named statistic is reset to 0, and CommunicationErrorCount keeps its 1.
  EXPECT_EQ(again.ResetStatistics("GoodWeightReadCount"), OPOS_SUCCESS);
  xml = "";
  ASSERT_EQ(again.RetrieveStatistics(xml), OPOS_SUCCESS);
  EXPECT_EQ(Statistic(xml, "GoodWeightReadCount"), "0");
  EXPECT_EQ(Statistic(xml, "CommunicationErrorCount"), "1");
  // UpdateStatistics takes name=value pairs, while resetting an unknown name is refused with
  // ILLEGAL.
  EXPECT_EQ(again.UpdateStatistics("CommunicationErrorCount=7"), OPOS_SUCCESS);
  EXPECT_EQ(again.ResetStatistics("NoSuchStatistic"), OPOS_E_ILLEGAL);
  // Statistics need the claim.
  EXPECT_EQ(again.ReleaseDevice(), OPOS_SUCCESS);
  // After the release, statistics answer NOTCLAIMED even though the service is still open.
  EXPECT_EQ(again.RetrieveStatistics(xml), OPOS_E_NOTCLAIMED);
}

}  // namespace
}  // namespace ql::testing
