// The trace log the provider entry asks for: what each level writes over one
// scripted session, and that the log never changes what the caller sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/Opos_h.h"
#include "service/TracedServiceObject.h"
#include "tests/service/ServiceFixture.h"

namespace ql::testing {
namespace {

// The log's records, kept in memory.
struct MemoryTrace {
  std::vector<std::string> records;
  int opens = 0;
  TraceFileOpener Opener() {
    return [this](const std::string&, std::string*) -> std::unique_ptr<TraceFile> {
      ++opens;
      struct File : TraceFile {
        explicit File(std::vector<std::string>* out) : out_(out) {}
        bool Append(std::string_view text, std::string*) override {
          out_->emplace_back(text);
          return true;
        }
        std::vector<std::string>* out_;
      };
      return std::make_unique<File>(&records);
    };
  }
};

// What a session looked like from outside: every result and event.
struct Outcome {
  std::vector<std::int32_t> results;
  std::vector<std::int32_t> data;
  std::vector<std::vector<std::int32_t>> errors;
  bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& o, std::ostream* out) {
  *out << "results";
  for (auto r : o.results) *out << " " << r;
  *out << "; data";
  for (auto d : o.data) *out << " " << d;
  *out << "; errors " << o.errors.size();
}

class Trace : public ServiceFixture {
 protected:
  // open, claim, enable, a read that succeeds, one that times out, an
  // asynchronous read with its event, close.
  Outcome Session(const TraceFileOpener& opener, const std::string& verbosity) {
    control.ClearData();
    control.ClearErrors();
    basWinReg store(registry);
    store.CreateProfileKey(profile::kProviderMarker, profile::kProviderName);
    store.SetProfileValue(profile::kProviderMarker, profile::kProviderName, profile::kLogVerbosity,
                          verbosity, "");
    if (store.DeviceExists("Scale", "front1") != 1) AddProfile("front1");
    ServiceEnvironment env = Env();
    env.openTraceFile = opener;
    TracedServiceObject s(env);
    Outcome o;
    o.results.push_back(s.OpenService("Scale", "front1", &control));
    o.results.push_back(s.ClaimDevice(1000));
    s.SetPropertyNumber(pidx::DeviceEnabled, 1);
    o.results.push_back(ResultCode(s));
    scale.Control("weight 1.250");
    std::int32_t weight = 0;
    o.results.push_back(s.ReadWeight(weight, 1000));
    o.results.push_back(weight);
    scaleAnswers = false;
    o.results.push_back(s.ReadWeight(weight, 1000));
    scaleAnswers = true;
    pump.Advance(3000);  // the line settles after the lost reply
    s.SetPropertyNumber(pidx::AsyncMode, 1);
    s.SetPropertyNumber(pidx::DataEventEnabled, 1);
    o.results.push_back(s.ReadWeight(weight, 0));
    pump.Advance(1000);
    o.data = control.Data();
    o.errors = control.Errors();
    o.results.push_back(s.CloseService());
    o.results.push_back(static_cast<std::int32_t>(BoxTexts().size()));
    return o;
  }
};

bool Has(const std::vector<std::string>& records, const std::string& part) {
  return std::any_of(records.begin(), records.end(),
                     [&](const std::string& r) { return r.find(part) != std::string::npos; });
}

TEST_F(Trace, EachLevelAddsItsRecordsAndChangesNothingTheCallerSees) {
  MemoryTrace none;
  const Outcome untraced = Session(none.Opener(), "0");
  EXPECT_EQ(none.opens, 0) << "level 0 opens no file";
  ASSERT_EQ(untraced.data, std::vector<std::int32_t>{1250});

  // What must appear from each level on (the device name leads every record).
  struct Expect {
    int level;
    std::vector<std::string> parts;
  } expects[] = {
      {1, {"front1: ReadWeight(1000) = 112"}},
      {2,
       {"front1: OpenService(\"Scale\", \"front1\") = 0", "ClaimDevice(1000) = 0",
        "SetPropertyNumber(3, 1) = 0", "ReadWeight(1000) = 0, weight 1250", "CloseService() = 0"}},
      {3, {"sent \"W<CR>\", reply \"", "sent \"W<CR>\", no reply after 1000 ms"}},
      {4,
       {"event queued: data 1250", "event delivered: data 1250", "read engine: send -> collect"}},
  };
  std::vector<std::string> below;
  for (int level = 1; level <= 4; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    MemoryTrace log;
    EXPECT_EQ(Session(log.Opener(), std::to_string(level)), untraced);
    EXPECT_EQ(log.opens, 1);
    for (const Expect& e : expects)
      for (const std::string& part : e.parts)
        EXPECT_EQ(Has(log.records, part), e.level <= level) << part;
    // Every record of the level below is here too (the clock is virtual,
    // so even the durations agree).
    for (const std::string& r : below)
      EXPECT_NE(std::find(log.records.begin(), log.records.end(), r), log.records.end()) << r;
    below = log.records;
  }
}

TEST_F(Trace, ALogThatCannotBeOpenedChangesNothingAndIsReportedOnce) {
  MemoryTrace none;
  const Outcome untraced = Session(none.Opener(), "0");
  TraceFileOpener failing = [](const std::string&, std::string* why) {
    *why = "Permission denied";
    return std::unique_ptr<TraceFile>();
  };
  dialogs.notices.clear();
  EXPECT_EQ(Session(failing, "4"), untraced);
  ASSERT_EQ(dialogs.notices.size(), 1u);
  EXPECT_NE(dialogs.notices[0].find("Permission denied"), std::string::npos);
  // A host that gives no opener: no log, no word.
  dialogs.notices.clear();
  EXPECT_EQ(Session({}, "4"), untraced);
  EXPECT_TRUE(dialogs.notices.empty());
}

// A log file naming the scale's own port would send records to the scale.
TEST_F(Trace, ALogFileNamingADeviceIsNeverOpenedAndChangesNothing) {
  MemoryTrace none;
  const Outcome untraced = Session(none.Opener(), "0");
  basWinReg store(registry);
  for (const char* path : {"COM1", "\\\\.\\COM1", "NUL"}) {
    store.SetProfileValue(profile::kProviderMarker, profile::kProviderName, profile::kLogFile, path,
                          "");
    MemoryTrace log;
    dialogs.notices.clear();
    EXPECT_EQ(Session(log.Opener(), "4"), untraced) << path;
    EXPECT_EQ(log.opens, 0) << path;
    ASSERT_EQ(dialogs.notices.size(), 1u) << path;
    EXPECT_NE(dialogs.notices[0].find("a device, not a file"), std::string::npos)
        << dialogs.notices[0];
  }
}

TEST_F(Trace, MessageBoxesAreLoggedWithTheirText) {
  MemoryTrace log;
  basWinReg store(registry);
  store.CreateProfileKey(profile::kProviderMarker, profile::kProviderName);
  store.SetProfileValue(profile::kProviderMarker, profile::kProviderName, profile::kLogVerbosity,
                        "1", "");
  AddProfile("front1", {{"Port", "COM9"}});
  port.SetFailOpen(true);
  ServiceEnvironment env = Env();
  env.openTraceFile = log.Opener();
  TracedServiceObject s(env);
  ASSERT_EQ(s.OpenService("Scale", "front1", &control), 0);
  EXPECT_NE(s.ClaimDevice(0), 0);
  ASSERT_FALSE(BoxTexts().empty());
  EXPECT_TRUE(Has(log.records, "message box \"" + dialogs.Shown()[0].title + "\""))
      << ::testing::PrintToString(log.records);
}

}  // namespace
}  // namespace ql::testing
