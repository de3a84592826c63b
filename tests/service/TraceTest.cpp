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

// Where no one can answer a box (no desktop, or the profile says so) the
// box is a record in the log whatever its level, and the call ends as it
// would once the box was dismissed; where someone can, nothing changes.
class UnattendedBoxes : public Trace {
 protected:
  struct Run {
    std::int32_t claim = 0;
    std::size_t boxes = 0;
    std::vector<std::string> records;
    std::vector<std::string> notices;
  };
  Run Claim(bool desktop, const std::string& unattended, const std::string& verbosity) {
    basWinReg store(registry);
    store.CreateProfileKey(profile::kProviderMarker, profile::kProviderName);
    store.SetProfileValue(profile::kProviderMarker, profile::kProviderName, profile::kLogVerbosity,
                          verbosity, "");
    if (store.DeviceExists("Scale", "front1") != 1) AddProfile("front1");
    store.SetProfileValue("Scale", "front1", profile::kUnattended, unattended, "");
    port.SetFailOpen(true);
    dialogs.canAsk = desktop;
    dialogs.notices.clear();
    MemoryTrace log;
    ServiceEnvironment env = Env();
    env.openTraceFile = log.Opener();
    Run run;
    {
      TracedServiceObject s(env);
      EXPECT_EQ(s.OpenService("Scale", "front1", &control), 0);
      run.claim = s.ClaimDevice(0);
      EXPECT_EQ(s.CloseService(), 0);
    }
    run.boxes = dialogs.Shown().size();
    dialogs.Clear();
    run.records = log.records;
    run.notices = dialogs.notices;
    return run;
  }
};

TEST_F(UnattendedBoxes, ABoxNoOneCanAnswerIsARecordAndTheCallGoesOn) {
  const Run shown = Claim(true, "", "0");
  ASSERT_GT(shown.boxes, 0u);
  EXPECT_TRUE(shown.records.empty()) << "level 0 writes nothing where boxes are seen";
  const std::string box = "message box \"Quarlon Scale Service Object Communications Error\"";
  struct Case {
    const char* name;
    bool desktop;
    const char* unattended;
    const char* verbosity;
    bool shown;
  } cases[] = {
      {"desktop, level 1: shown and logged", true, "", "1", true},
      {"no desktop, level 0", false, "", "0", false},
      {"no desktop, level 3", false, "NO", "3", false},
      {"profile says unattended, level 0", true, "YES", "0", false},
      {"the flag is YES exactly", true, "yes", "0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Run run = Claim(c.desktop, c.unattended, c.verbosity);
    EXPECT_EQ(run.claim, shown.claim);
    EXPECT_EQ(run.boxes, c.shown ? shown.boxes : 0u);
    // A box that is shown is logged only from level 1, as before.
    const bool recorded = !c.shown || std::string(c.verbosity) != "0";
    EXPECT_EQ(Has(run.records, "front1: " + box), recorded)
        << ::testing::PrintToString(run.records);
    EXPECT_EQ(Has(run.records, "not shown (no one to answer it)"), !c.shown);
    if (!c.shown) {
      EXPECT_FALSE(run.notices.empty()) << "the text reaches stderr too";
    }
  }
}

// A box before any open (a bad property index) has no device yet: the
// record goes to the provider entry's log all the same.
TEST_F(UnattendedBoxes, ABoxBeforeAnyOpenIsRecordedToo) {
  basWinReg store(registry);
  store.CreateProfileKey(profile::kProviderMarker, profile::kProviderName);
  dialogs.canAsk = false;
  MemoryTrace log;
  ServiceEnvironment env = Env();
  env.openTraceFile = log.Opener();
  TracedServiceObject s(env);
  EXPECT_EQ(s.GetPropertyNumber(15), 0);
  EXPECT_TRUE(dialogs.Shown().empty());
  EXPECT_TRUE(Has(log.records, "Invalid numeric property index: 15")) << log.records.size();
  EXPECT_EQ(log.opens, 1);
  // The open that follows names its device in the records.
  store.SetProfileValue(profile::kProviderMarker, profile::kProviderName, profile::kLogVerbosity,
                        "1", "");
  AddProfile("front1");
  port.SetFailOpen(true);
  ASSERT_EQ(s.OpenService("Scale", "front1", &control), 0);
  EXPECT_NE(s.ClaimDevice(0), 0);
  EXPECT_TRUE(Has(log.records, "front1: ClaimDevice(0) = "))
      << ::testing::PrintToString(log.records);
}

// The unconditional record obeys the log's own rules: never a device,
// and a file that fails is reported once.
TEST(TraceLogAlways, WritesAtLevelZeroButNeverToADeviceAndReportsAFailureOnce) {
  struct Case {
    const char* path;
    bool opens;
    std::size_t records;
    std::size_t notices;
  } cases[] = {{"c:\\OposAdmin.log", true, 2, 0}, {"COM1", false, 0, 1}, {"fail.log", true, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> records, notices;
    int opens = 0;
    TraceFileOpener open = [&](const std::string& path, std::string* why) {
      ++opens;
      struct File : TraceFile {
        explicit File(std::vector<std::string>* out) : out_(out) {}
        bool Append(std::string_view text, std::string*) override {
          out_->emplace_back(text);
          return true;
        }
        std::vector<std::string>* out_;
      };
      if (path == "fail.log") {
        *why = "Permission denied";
        return std::unique_ptr<TraceFile>();
      }
      return std::unique_ptr<TraceFile>(std::make_unique<File>(&records));
    };
    TraceLog log;
    log.Start(open, c.path, 0, "front1", [&](const std::string& t) { notices.push_back(t); });
    log.Write(TraceLevel::Errors, "not at level 0");
    log.WriteAlways("box one");
    log.WriteAlways("box two");
    EXPECT_EQ(opens, c.opens ? 1 : 0);
    EXPECT_EQ(records.size(), c.records);
    if (c.records) {
      EXPECT_EQ(records[0], "front1: box one");
    }
    EXPECT_EQ(notices.size(), c.notices);
  }
}

}  // namespace
}  // namespace ql::testing
