// The "Common", "Specific" and "Advanced" pages through the built-in control
// object and the portable service object, with the scale simulator on the
// scripted port and the virtual clock: whole sequences as the installer
// clicks them, read back from the labels, boxes and status bars.
#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>

#include "FakeView.h"
#include "admin/Controls.h"
#include "common/CodeNames.h"
#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "service/InteractiveTestPanel.h"
#include "service/clsQLSCL.h"
#include "tools/ScaleSimulator.h"

namespace ql::admin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs the real clsQLSCL service object behind the built-in control object, its serial port
// answered by the scale simulator on the virtual clock; the helpers click, pick and type as the
// installer would and read results back from the fake view.
class DevicePagesTest : public AdminFixture {
 protected:
  DevicePagesTest() {
    // Each service object created for the profile's ProgID gets a fresh environment: the fixture's
    // registry and pump, its own soDialogs so its boxes are counted apart from the window's, and
    // scalePort.
    factory.Register(ql::profile::kProgId, [this]() -> std::unique_ptr<ql::ServiceObject> {
      ql::ServiceEnvironment env{registry, pump, soDialogs, &scalePort, {}};
      // itPanel stays null until the service object asks for a panel; the CheckHealth test reads
      // it through this pointer.
      env.createInteractiveTestPanel = [this] {
        auto panel = std::make_unique<ql::HeadlessInteractiveTestPanel>(&pump);
        itPanel = panel.get();
        return std::unique_ptr<ql::InteractiveTestPanel>(std::move(panel));
      };
      return std::make_unique<ql::clsQLSCL>(env);
    });
    // Every write to the port goes to the simulator; each reply it gives becomes a chunk 20 ms
    // later than the simulator's own delay, so a reply due at 5 ms arrives at 25 ms on the virtual
    // clock.
    scalePort.SetResponder([this](const std::string& written) {
      std::vector<ql::ScriptedSerialPort::Chunk> chunks;
      for (auto& e : scale.Receive(written)) chunks.push_back({e.delayMs + 20, e.bytes});
      return chunks;
    });
    // The starting weight; reads show it as "1250" and "1.250 kg".
    scale.Control("weight 1.25");
  }
  // The window's service object uses this fixture's port: it goes first.
  ~DevicePagesTest() override { window.reset(); }

  using Changes = std::vector<std::pair<std::string, std::string>>;
  // The window with the profile "scale" selected.
  DevicePages& Load(const Changes& changes = {}) {
    // The profile must be stored before Start so the window finds it when it loads.
    StoreProfile("scale", changes);
    Start();
    return window->device;
  }
  // Open, ClaimDevice (1 Sec), DeviceEnabled, as the installer clicks them.
  DevicePages& Ready(const Changes& changes = {}) {
    // Ready goes through Load, so each call stores the profile and starts the window anew; the
    // status check makes a bad setup fail here, not in the test that follows.
    DevicePages& d = Load(changes);
    Click(ctl::cmdOpen);
    Pick(ctl::lstClaimTimeout, "1 Sec");
    Click(ctl::cmdClaimDevice);
    Click(ctl::chkDeviceEnabled);
    EXPECT_EQ(Status(), "Opened: YES|Claimed: YES|Enabled: YES|RC: OPOS_SUCCESS|RCE: QL_NOERROR");
    return d;
  }

  // An ASSERT inside a helper leaves only the helper; the test goes on after a failed click.
  void Click(std::string_view control) { ASSERT_TRUE(window->UserClicked(control)) << control; }
  // Finds the item's index in the list the view holds and selects it by index; an item text that
  // is not in the list fails with that text.
  void Pick(std::string_view list, const std::string& item) {
    const auto& items = view.items[std::string(list)];
    auto it = std::find(items.begin(), items.end(), item);
    ASSERT_NE(it, items.end()) << item;
    ASSERT_TRUE(window->UserSelected(list, static_cast<int>(it - items.begin())));
  }
  std::string Text(std::string_view control) { return view.text[std::string(control)]; }
  // The index the page selected in a list, -1 for none, as the window shows it.
  int Selected(std::string_view list) {
    auto it = view.selection.find(std::string(list));
    return it == view.selection.end() ? -1 : it->second;
  }
  const std::vector<std::string>& Items(std::string_view list) {
    return view.items[std::string(list)];
  }
  // Text typed into an editable list's field: no item is selected then.
  void Type(std::string_view list, const std::string& text) {
    // The text goes into the view before the selection of -1, because the window reads the typed
    // field when no item is selected.
    view.text[std::string(list)] = text;
    ASSERT_TRUE(window->UserSelected(list, -1));
  }
  bool Checked(std::string_view box) { return view.checked[std::string(box)]; }
  // Panels 1 to 5, the same on the three device pages' bars.
  std::string Status() {
    // Joins panels 1 to 5 of bars 0, 1 and 3 with "|", as in "Opened: YES|Claimed: NO|Enabled:
    // NO|RC: OPOS_SUCCESS|RCE: QL_NOERROR"; any two bars that differ fail the test, and the first
    // one is returned.
    std::string bars[3];
    int i = 0;
    for (int bar : {0, 1, 3}) {
      for (int panel = 1; panel <= 5; ++panel)
        bars[i] += (panel > 1 ? "|" : "") +
                   view.panels[std::string(ctl::sbrStatus[bar]) + "." + std::to_string(panel)];
      ++i;
    }
    EXPECT_EQ(bars[0], bars[1]);
    EXPECT_EQ(bars[0], bars[2]);
    return bars[0];
  }
  // Panels 4 and 5: the codes last shown.
  std::string Codes() {
    const std::string s = Status();
    // Cuts at the "|" before "RC: ": the status above gives "RC: OPOS_SUCCESS|RCE: QL_NOERROR";
    // with no "|RC: " the whole status comes back.
    std::size_t at = s.find("|RC: ");
    return at == std::string::npos ? s : s.substr(at + 1);
  }
  // Titles of the window's boxes in the order shown; the service object's boxes are in soDialogs,
  // not here.
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    for (const auto& box : dialogs.Shown()) titles.push_back(box.title);
    return titles;
  }
  // Dereferences without a check: call it only while the window holds a control object.
  ql::OPOSScale& Co() { return *window->OPOSScale1; }

  // The service object's own message boxes, kept apart from the window's dialogs.
  ql::RecordingDialogs soDialogs;
  // Runs on the fixture's pump, so replies arrive only as the virtual clock advances.
  ql::ScriptedSerialPort scalePort{pump};
  ql::sim::ScaleSimulator scale;
  // Not owned; set when the service object creates its interactive panel.
  ql::HeadlessInteractiveTestPanel* itPanel = nullptr;
};

TEST_F(DevicePagesTest, StartsClosedWithTheListsAsTheWindowLoadsThem) {
  Load();
  // Before any call the code panels are empty.
  EXPECT_EQ(Status(), "Opened: NO|Claimed: NO|Enabled: NO|RC: |RCE: ");
  EXPECT_EQ(Selected(ctl::lstClaimTimeout), -1);
  EXPECT_EQ(Selected(ctl::lstPowerNotify), -1);
  EXPECT_EQ(Selected(ctl::lstBinaryConversion), -1);
  EXPECT_EQ(view.Shown(ctl::lstReadWeightTimeout), "OPOS_FOREVER");
  // The claim list has 21 items, and "0 (immediate)" sits at index 1.
  EXPECT_EQ(Items(ctl::lstClaimTimeout).size(), 21u);
  EXPECT_EQ(Items(ctl::lstClaimTimeout)[1], "0 (immediate)");
  EXPECT_EQ(Items(ctl::lstReadWeightTimeout)[1], "0");
  EXPECT_THAT(Items(ctl::Combo2),
              ElementsAre("OPOS_CH_INTERNAL", "OPOS_CH_EXTERNAL", "OPOS_CH_INTERACTIVE"));
  // The initial-attributes frame can be edited while closed; after Open it is disabled (see the
  // Open test).
  EXPECT_TRUE(view.enabled[std::string(ctl::frmInitialScaleAttributes)]);
  EXPECT_EQ(Text(ctl::lblState), "OPOS_S_CLOSED");
}

// For each method, its parameter list is left with no item selected: the click shows one "Method
// parameter missing" box, sends nothing to the scale and leaves the claim in place.
TEST_F(DevicePagesTest, MethodsWithoutTheirParameterAskForItAndCallNothing) {
  Ready();
  struct Case {
    std::string_view list;
    std::string_view button;
    const char* text;
  } cases[] = {
      {ctl::lstClaimTimeout, ctl::cmdClaimDevice,
       "Please select a 'timeout' duration for this method."},
      {ctl::lstCheckHealth, ctl::cmdCheckHealth, "Please select a test 'level' for this method."},
      {ctl::lstReadWeightTimeout, ctl::cmdReadWeight,
       "Please select a 'timeout' duration for this method."},
      {ctl::lstReadWeightTimeout, ctl::cmdGetTransaction,
       "Please select a 'timeout' duration for this method."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    // Typing into the edit field leaves no item selected.
    ASSERT_TRUE(window->UserSelected(c.list, -1));
    // Drains what the scale has received so far, so the check after the click sees only bytes this
    // click sent.
    scale.TakeReceived();
    Click(c.button);
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].text, c.text);
    EXPECT_EQ(dialogs.Shown()[0].title, "Method parameter missing");
    EXPECT_EQ(dialogs.Shown()[0].icon, ql::MsgIcon::Information);
    dialogs.Clear();
    EXPECT_THAT(scale.TakeReceived(), IsEmpty());
    // Still claimed: the missing time-out did not reach ClaimDevice or a release.
    EXPECT_EQ(Co().Claimed(), ql::kOposTrue);
  }
}

TEST_F(DevicePagesTest, OpenRefreshesEverythingAndKeepsTheOpenCallsResultCode) {
  DevicePages& d = Load();
  Click(ctl::cmdOpen);
  EXPECT_EQ(Status(), "Opened: YES|Claimed: NO|Enabled: NO|RC: OPOS_SUCCESS|RCE: QL_NOERROR");
  EXPECT_EQ(Text(ctl::lblResultCode), "OPOS_SUCCESS");
  // The last result code is the Open's own, though the refresh reads many properties after it.
  EXPECT_EQ(d.LastResultCode(), OPOS_SUCCESS);
  // The refresh shows PowerNotify without writing it; the open call's code
  // is back after the refresh's reads.
  EXPECT_EQ(Selected(ctl::lstPowerNotify), 0);
  EXPECT_EQ(Selected(ctl::lstBinaryConversion), 0);
  EXPECT_EQ(Text(ctl::lblOpenResult), "OPOS_SUCCESS");
  EXPECT_EQ(Text(ctl::lblClaimed), "FALSE");
  // Compared with what the control object reports, not with fixed texts.
  EXPECT_EQ(Text(ctl::lblDeviceName), Co().DeviceName());
  EXPECT_FALSE(Text(ctl::lblServiceObjectDescription).empty());
  EXPECT_EQ(Text(ctl::lblServiceObjectVersion), std::to_string(Co().ServiceObjectVersion()));
  EXPECT_EQ(Text(ctl::lblCapPowerReporting), "OPOS_PR_NONE");
  EXPECT_EQ(Text(ctl::lblDataCount), "0");
  EXPECT_EQ(Text(ctl::txtUnitPrice), "0");
  EXPECT_EQ(Text(ctl::lblSalesPrice), "0");
  // The initial-attributes frame is locked once the device is open.
  EXPECT_FALSE(view.enabled[std::string(ctl::frmInitialScaleAttributes)]);
  // The profile learns which service object answered.
  EXPECT_EQ(Stored("scale", "ServiceObjectDescription"), Text(ctl::lblServiceObjectDescription));
  EXPECT_EQ(Stored("scale", "ServiceObjectVersion"), Text(ctl::lblServiceObjectVersion));
}

TEST_F(DevicePagesTest, AFailedOpenClearsTheRecordsAndStillRewritesTheProfile) {
  // The profile's unnamed value names a service object the factory has no entry for, so Open
  // cannot create one; an old description is stored as well, to see it cleared.
  StoreProfile("scale", {{"", "Other.Scale"}, {"ServiceObjectDescription", "old"}});
  Start();
  Click(ctl::cmdOpen);
  EXPECT_EQ(Status(), "Opened: NO|Claimed: NO|Enabled: NO|RC: OPOS_E_NOSERVICE|RCE: ");
  EXPECT_EQ(Text(ctl::lblOpenResult), "OPOS_OR_CREATE");
  // A failed Open still rewrites the records: empty description, version "0".
  EXPECT_EQ(Stored("scale", "ServiceObjectDescription"), "");
  EXPECT_EQ(Stored("scale", "ServiceObjectVersion"), "0");
}

// Open on an open, claimed and enabled device is refused, and nothing of its state changes.
TEST_F(DevicePagesTest, ASecondOpenFailsButTheDeviceStaysOpenAndClaimed) {
  Ready();
  Click(ctl::cmdOpen);
  EXPECT_EQ(Status(), "Opened: YES|Claimed: YES|Enabled: YES|RC: OPOS_E_ILLEGAL|RCE: ");
  EXPECT_EQ(Text(ctl::lblOpenResult), "OPOS_OR_ALREADYOPEN");
  // The raw test's port guard still knows the port is taken.
  EXPECT_TRUE(window->scaleTest.DeviceHoldsPort());
  Click(ctl::cmdReadWeight);
  // A read after the refused Open still returns the simulator's 1250.
  EXPECT_EQ(Text(ctl::lblWeight), "1250");
}

TEST_F(DevicePagesTest, OpenWithNoProfileSelectedWritesNothing) {
  Start();
  // Writes made while starting are dropped, so only the Open's writes are counted.
  registry.writes.clear();
  Click(ctl::cmdOpen);
  EXPECT_EQ(Text(ctl::lblOpenResult), "OPOS_OR_REGBADNAME");
  EXPECT_EQ(Status(), "Opened: NO|Claimed: NO|Enabled: NO|RC: OPOS_E_NOEXIST|RCE: ");
  EXPECT_THAT(registry.writes, IsEmpty());
}

TEST_F(DevicePagesTest, ClaimReleaseAndCloseFollowTheDevice) {
  Ready();
  Click(ctl::cmdReleaseDevice);
  // The release leaves the enabled record alone.
  EXPECT_EQ(Status(), "Opened: YES|Claimed: NO|Enabled: YES|RC: OPOS_SUCCESS|RCE: QL_NOERROR");
  EXPECT_EQ(Text(ctl::lblClaimed), "FALSE");
  EXPECT_TRUE(Checked(ctl::chkDeviceEnabled));
  Click(ctl::cmdClose);
  EXPECT_EQ(Co().State(), OPOS_S_CLOSED);
  // Through "RC: OP" only: the Close's code may vary, but the records must all read NO.
  EXPECT_EQ(Status().substr(0, 41), "Opened: NO|Claimed: NO|Enabled: NO|RC: OP");
  EXPECT_FALSE(Checked(ctl::chkDeviceEnabled));
  EXPECT_EQ(Text(ctl::lblDeviceName), "");
  EXPECT_EQ(Text(ctl::lblMaximumWeight), "");
  EXPECT_TRUE(view.enabled[std::string(ctl::frmInitialScaleAttributes)]);
}

// Each call shows its own result: a successful Close is no OPOS_E_CLOSED, a
// failure carries no earlier call's no-error code, and a refused claim or
// enable says why in words. Steps run in order on one window.
TEST_F(DevicePagesTest, EachCallShowsItsOwnResultAndARefusalSaysWhy) {
  // One click with the port or scale set up before it, and the codes, reason and service object
  // boxes expected after it; steps share one window and depend on the state the step before left.
  struct Step {
    const char* name;
    const char* scaleOrPort;  // a simulator command, "absent"/"present" for the port
    std::string_view control;
    const char* codes;    // panels 4 and 5 afterwards
    const char* reason;   // the box's first line; nullptr: no box
    std::size_t soBoxes;  // the service object's own boxes
  };
  const Step steps[] = {
      {"enable before claim", "", ctl::chkDeviceEnabled,
       "RC: OPOS_E_NOTCLAIMED|RCE: ", "The device is not claimed: click ClaimDevice first.", 0},
      {"claim on an absent port", "absent", ctl::cmdClaimDevice, "RC: OPOS_E_TIMEOUT|RCE: ",
       "The port or the scale did not answer in time: check that the scale is switched on and "
       "cabled to the profile's port, and the profile's port settings.",
       1},
      {"claim", "present", ctl::cmdClaimDevice, "RC: OPOS_SUCCESS|RCE: QL_NOERROR", nullptr, 0},
      {"enable against a silent scale", "fault silent", ctl::chkDeviceEnabled,
       "RC: OPOS_E_TIMEOUT|RCE: QL_ESCAL_RXDTIMEOUT",
       "The port or the scale did not answer in time: check", 0},
      {"enable", "fault none", ctl::chkDeviceEnabled, "RC: OPOS_SUCCESS|RCE: QL_NOERROR", nullptr,
       0},
      {"close", "", ctl::cmdClose, "RC: OPOS_SUCCESS|RCE: QL_NOERROR", nullptr, 0},
  };
  // The profile uses COM3, so marking port 3 missing makes the claim's port absent.
  Load({{"SerialPort", "COM3"}});
  Click(ctl::cmdOpen);
  Pick(ctl::lstClaimTimeout, "1 Sec");
  // Setup per step: "absent" and "present" switch the port, any other non-empty text goes to the
  // simulator, and an empty one changes nothing.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const std::string setup = s.scaleOrPort;
    if (setup == "absent") {
      scalePort.SetMissingPorts({3});
    } else if (setup == "present") {
      scalePort.SetMissingPorts({});
    } else if (!setup.empty()) {
      scale.Control(setup);
      // A probe the silent scale left unanswered is owed until its latest time.
      if (setup == "fault none") pump.Advance(kLatestReplyMs);
    }
    // Cleared before the click, so the box checks below belong to this step alone.
    dialogs.Clear();
    Click(s.control);
    // On a mismatch the raw codes are printed beside it.
    EXPECT_EQ(Codes(), s.codes) << Co().ResultCode() << " " << Co().ResultCodeExtended();
    // Only the claim on an absent port raises a box of the service object's own.
    EXPECT_EQ(soDialogs.Shown().size(), s.soBoxes);
    soDialogs.Clear();
    // The labels must show the bar's codes: "RC: OPOS_E_TIMEOUT|RCE: QL_ESCAL_RXDTIMEOUT" loses
    // "RC: ", then "|RCE: " becomes "|", giving "OPOS_E_TIMEOUT|QL_ESCAL_RXDTIMEOUT"; an empty
    // extended code gives "OPOS_E_NOTCLAIMED|".
    EXPECT_EQ(Text(ctl::lblResultCode) + "|" + Text(ctl::lblResultCodeExtended),
              Codes().substr(4).replace(Codes().substr(4).find("|RCE: "), 6, "|"));
    if (s.reason == nullptr) {
      EXPECT_THAT(dialogs.Shown(), IsEmpty());
    } else {
      ASSERT_EQ(dialogs.Shown().size(), 1u);
      // rfind at 0 is a starts-with test: the reason only has to open the box text.
      EXPECT_EQ(dialogs.Shown()[0].text.rfind(s.reason, 0), 0u) << dialogs.Shown()[0].text;
    }
  }
  // The final Close leaves every record at NO.
  EXPECT_EQ(Status().substr(0, 35), "Opened: NO|Claimed: NO|Enabled: NO|");
}

TEST_F(DevicePagesTest, EnablingShowsTheScaleAndARefusedEnableShowsItsCodes) {
  Load();
  Click(ctl::cmdOpen);
  // Not claimed: the device refuses and the box flips back; extended code
  // 11 has no name.
  Click(ctl::chkDeviceEnabled);
  EXPECT_FALSE(Checked(ctl::chkDeviceEnabled));
  EXPECT_EQ(Status(), "Opened: YES|Claimed: NO|Enabled: NO|RC: OPOS_E_NOTCLAIMED|RCE: ");
  EXPECT_EQ(Text(ctl::lblResultCodeExtended), "");
  // The box gives the reason, a blank line (two carriage returns), then the failed call with both
  // codes.
  EXPECT_THAT(BoxTexts(), ElementsAre("The device is not claimed: click ClaimDevice first.\r\r"
                                      "DeviceEnabled = TRUE failed: OPOS_E_NOTCLAIMED, extended "
                                      "code 11."));
  dialogs.Clear();
  // A zero time-out claims at once.
  Pick(ctl::lstClaimTimeout, "0 (immediate)");
  Click(ctl::cmdClaimDevice);
  Click(ctl::chkDeviceEnabled);
  EXPECT_TRUE(Checked(ctl::chkDeviceEnabled));
  // Enabling fills the scale's labels from the control object's properties.
  EXPECT_EQ(Text(ctl::lblWeightUnit), "SCAL_WU_KILOGRAM");
  EXPECT_EQ(Text(ctl::lblMaximumWeight), std::to_string(Co().MaximumWeight()));
  EXPECT_EQ(Text(ctl::lblCapDisplayText), "YES");
  EXPECT_EQ(Text(ctl::lblMaxDisplayTextChars), std::to_string(Co().MaxDisplayTextChars()));
}

TEST_F(DevicePagesTest, ResultCodesAreNamedFromTheTableTheCallBelongsTo) {
  // Each case sets a scale condition and gives the codes and the box's last line expected from
  // ReadWeight(0).
  struct Case {
    const char* name;
    const char* scaleState;
    const char* status;
    const char* failedCall;  // the box's last line
  } cases[] = {
      {"overweight", "over on", "RC: OPOS_E_EXTENDED|RCE: OPOS_ESCAL_OVERWEIGHT",
       "ReadWeight(0) failed: OPOS_E_EXTENDED, extended code OPOS_ESCAL_OVERWEIGHT (201)."},
      {"in motion", "motion on", "RC: OPOS_E_FAILURE|RCE: QL_ESCAL_NOTSTABLE",
       "ReadWeight(0) failed: OPOS_E_FAILURE, extended code QL_ESCAL_NOTSTABLE (1)."},
  };
  Ready();
  // A time-out of 0 makes each read fail at once instead of waiting.
  Pick(ctl::lstReadWeightTimeout, "0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scale.Control(c.scaleState);
    Click(ctl::cmdReadWeight);
    EXPECT_EQ(Codes(), c.status);
    // A failed read clears the weight shown.
    EXPECT_EQ(Text(ctl::lblWeight), "");
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(
        dialogs.Shown()[0].text,
        "Error trying to read weight.\rCould not aquire a stable, non-zero weight.\r"
        "Weight may be at zero, behind zero, overcapacity or not-stable.\r"
        "Otherwise, please check the Configuration parameters and the Timeout parameter.\r\r" +
            std::string(c.failedCall));
    EXPECT_EQ(dialogs.Shown()[0].title, "QLBalanceTool");
    dialogs.Clear();
    // Turns "over on" into "over off": " on" is found and its three characters replaced, so the
    // next case starts with a normal scale.
    scale.Control(
        std::string(c.scaleState).replace(std::string(c.scaleState).find(" on"), 3, " off"));
  }
  // A click on the extended code's label names only the overweight code.
  scale.Control("motion on");
  Click(ctl::cmdReadWeight);
  EXPECT_EQ(dialogs.Shown().size(), 1u);
  dialogs.Clear();
  Click(ctl::lblResultCodeExtended);
  // Reread through the label, extended code 1 shows only as a number, in the label and in the bar.
  EXPECT_EQ(Text(ctl::lblResultCodeExtended), "1");
  EXPECT_EQ(Codes(), "RC: OPOS_E_FAILURE|RCE: 1");
}

TEST_F(DevicePagesTest, SettingsListsAndDirectIO) {
  Ready();
  Pick(ctl::lstBinaryConversion, "OPOS_BC_NIBBLE");
  // The device refuses the nibble conversion with no extended code.
  EXPECT_EQ(Codes(), "RC: OPOS_E_ILLEGAL|RCE: ");
  // The list shows the conversion the device kept.
  EXPECT_EQ(Selected(ctl::lstBinaryConversion), 0);
  EXPECT_EQ(view.selection[std::string(ctl::lstBinaryConversion)], 0);
  // Command 0, typed, is no command of the service object's.
  Type(ctl::Combo1, "0");
  Click(ctl::cmdDirectIO);
  EXPECT_EQ(Codes(), "RC: OPOS_E_ILLEGAL|RCE: ");
  // A click on the result code label rereads ResultCode and shows its name.
  Click(ctl::lblResultCode);
  EXPECT_EQ(Text(ctl::lblResultCode), "OPOS_E_ILLEGAL");
}

TEST_F(DevicePagesTest, ReadsWeightsSynchronouslyAndAsynchronously) {
  DevicePages& d = Ready();
  Click(ctl::cmdReadWeight);
  EXPECT_EQ(Text(ctl::lblWeight), "1250");
  EXPECT_EQ(Text(ctl::lblWeightInUnit), "1.250 kg");
  // A weight under one unit is padded to three digits: 0.007 reads as 7 and shows "007".
  scale.Control("weight 0.007");
  Click(ctl::cmdReadWeight);
  EXPECT_EQ(Text(ctl::lblWeight), "007");
  EXPECT_EQ(Text(ctl::lblWeightInUnit), "0.007 kg");
  EXPECT_EQ(d.LastWeight(), 7);

  // In asynchronous mode with data events enabled, ReadWeight returns at once and the weight comes
  // later.
  Click(ctl::chkAsyncMode);
  Click(ctl::chkDataEventEnabled);
  scale.Control("weight 2.5");
  Click(ctl::cmdReadWeight);
  EXPECT_EQ(Text(ctl::lblWeight), "007") << "the weight comes with the data event";
  // The read button stays available while an asynchronous read is pending.
  EXPECT_TRUE(view.IsEnabled(ctl::cmdReadWeight));
  // Two seconds on the virtual clock let the simulator reply and the data event fire.
  pump.Advance(2000);
  EXPECT_EQ(Text(ctl::lblWeight), "2500");
  EXPECT_EQ(Text(ctl::lblWeightInUnit), "2.500 kg");
  EXPECT_EQ(d.LastWeight(), 2500);
  // Delivering the event switched DataEventEnabled off, and the box says so.
  EXPECT_FALSE(Checked(ctl::chkDataEventEnabled));
  // Through "Enabled: YE": the device is still enabled after the event.
  EXPECT_EQ(Status().substr(0, 36), "Opened: YES|Claimed: YES|Enabled: YE");
}

TEST_F(DevicePagesTest, AnAsynchronousErrorIsClearedAndReported) {
  DevicePages& d = Ready();
  // A synchronous read first, so a weight is on show for the error to clear.
  Click(ctl::cmdReadWeight);
  Click(ctl::chkAsyncMode);
  Click(ctl::chkDataEventEnabled);
  // The simulator answers the next read with a fault; the error event brings the box once the
  // clock advances.
  scale.Control("fault unknown");
  Click(ctl::cmdReadWeight);
  pump.Advance(2000);
  ASSERT_THAT(Titles(), ElementsAre("Scale Communication Error"));
  EXPECT_EQ(dialogs.Shown()[0].text,
            "An error occured while attempting to read weight asynchronously from the scale.\n"
            "The scale service object does not support 'retry'. The error state will \n"
            "now be exited.\n\n"
            "Asynchronous ReadWeight failed: OPOS_E_FAILURE, extended code "
            "QL_ESCAL_RXDINVALIDCOMMAND (6).");
  EXPECT_EQ(dialogs.Shown()[0].icon, ql::MsgIcon::Exclamation);
  // The error also sounds one beep, and the weight shown is cleared.
  EXPECT_EQ(view.beeps, 1);
  EXPECT_EQ(Text(ctl::lblWeight), "");
  // The error state was left: the device is idle again.
  EXPECT_EQ(Co().State(), OPOS_S_IDLE);
  // Calls the handler directly: whatever response it is given, it must set OPOS_ER_CLEAR and show
  // a box of its own.
  std::int32_t response = 11;
  d.ErrorEvent(OPOS_E_FAILURE, 6, 2, response);
  EXPECT_EQ(response, OPOS_ER_CLEAR);
  EXPECT_EQ(Titles().size(), 2u);
}

// Claimed but never enabled.
TEST_F(DevicePagesTest, ReadWeightNeedsTheThreeRecords) {
  Load();
  Click(ctl::cmdOpen);
  Pick(ctl::lstClaimTimeout, "1 Sec");
  Click(ctl::cmdClaimDevice);
  scale.TakeReceived();
  Click(ctl::cmdReadWeight);
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].text,
            "Error trying to read weight.\rThe device must be 'Opened', 'Claimed' and 'Enabled' "
            "in order to access the weight.");
  // The refused read sends nothing to the scale.
  EXPECT_THAT(scale.TakeReceived(), IsEmpty());
}

TEST_F(DevicePagesTest, PricesTareAndDisplayText) {
  // Sixteen display characters in the profile let the text command go through.
  Ready({{"Initial_MaxDisplayTextChars", "16"}});
  view.text[std::string(ctl::txtUnitPrice)] = "1.25";
  Click(ctl::cmdWriteUnitPrice);
  // The price is stored in ten-thousandths: "1.25" is 12500.
  EXPECT_EQ(Co().UnitPrice(), 12500);
  Click(ctl::cmdReadUnitPrice);
  EXPECT_EQ(Text(ctl::txtUnitPrice), "1.25");
  Click(ctl::cmdReadSalesPrice);
  EXPECT_EQ(Text(ctl::lblSalesPrice), "1.56");
  // A malformed price beeps, shows 0.00 and writes nothing.
  view.text[std::string(ctl::txtUnitPrice)] = "12.5";
  Click(ctl::cmdWriteUnitPrice);
  EXPECT_EQ(Text(ctl::txtUnitPrice), "0.00");
  EXPECT_EQ(view.beeps, 1);
  EXPECT_EQ(Co().UnitPrice(), 12500);

  Click(ctl::cmdReadTareWeight);
  Click(ctl::cmdWriteTareWeight);
  // Tare read and write each end in a "Not Supported" box.
  EXPECT_THAT(Titles(), ElementsAre("Not Supported", "Not Supported"));
  dialogs.Clear();

  view.text[std::string(ctl::txtDisplayText)] = "HELLO";
  Click(ctl::cmdDisplayText);
  EXPECT_EQ(Codes(), "RC: OPOS_SUCCESS|RCE: QL_NOERROR");
  // The text reaches the simulator's display.
  EXPECT_EQ(scale.State().displayText, "HELLO");
  EXPECT_THAT(dialogs.Shown(), IsEmpty());
}

TEST_F(DevicePagesTest, DisplayTextWithoutTheCapabilityCallsNothing) {
  // The profile says no text display, and the simulator is set by its own attributes command.
  StoreProfile("scale", {{"Initial_CapDisplayText", "NO"}});
  scale.Control("attributes TFTTT");
  Start();
  Click(ctl::cmdOpen);
  Pick(ctl::lstClaimTimeout, "1 Sec");
  Click(ctl::cmdClaimDevice);
  Click(ctl::chkDeviceEnabled);
  scale.TakeReceived();
  Click(ctl::cmdDisplayText);
  // The capability check comes first: the box appears and no bytes go to the scale.
  ASSERT_THAT(Titles(), ElementsAre("Scale Capability Error"));
  EXPECT_EQ(dialogs.Shown()[0].text, "Scale text display capability not currently supported.");
  EXPECT_THAT(scale.TakeReceived(), IsEmpty());
}

TEST_F(DevicePagesTest, ZeroScaleThatFailsLeavesTheWeightShown) {
  Ready();
  // A weight is shown first, so the test can see whether a zero clears it.
  Click(ctl::cmdReadWeight);
  scale.Control("zeroable off");
  Click(ctl::cmdZeroScale);
  EXPECT_NE(Status().substr(37, 16), "RC: OPOS_SUCCESS");
  EXPECT_EQ(Text(ctl::lblWeight), "1250");
  scale.Control("zeroable on");
  Click(ctl::cmdZeroScale);
  // A successful zero clears the weight label.
  EXPECT_EQ(Text(ctl::lblWeight), "");
}

TEST_F(DevicePagesTest, VendorCommands) {
  // The device is never opened here before the protocol query, so the vendor commands run first
  // against a closed device.
  DevicePages& d = Load();
  // Latch on a closed device: the closed code, the box stays as clicked.
  Click(ctl::chkLatch);
  EXPECT_TRUE(Checked(ctl::chkLatch));
  EXPECT_EQ(Codes(), "RC: OPOS_E_CLOSED|RCE: ");
  // The protocol query before enabling: one box, the status bar unchanged.
  const std::string before = Status();
  Click(ctl::cmdProto);
  ASSERT_THAT(Titles(), ElementsAre("Special Quarlon Command"));
  EXPECT_EQ(dialogs.Shown()[0].text,
            "Sorry, this vendor-specific command is only available after the device is \n"
            "Opened, Claimed and Enabled\n\n"
            "DirectIO(QL_DIO_GETPROTOCOL) failed: OPOS_E_CLOSED, extended code 0.");
  EXPECT_EQ(view.beeps, 1);
  dialogs.Clear();
  EXPECT_EQ(Status(), before);
  EXPECT_EQ(Text(ctl::lblProtocol), "");
  // A refused transaction: nothing to show and no weight read.
  Click(ctl::cmdGetTransaction);
  EXPECT_EQ(Text(ctl::lblTransactionWeight), "");
  EXPECT_EQ(Text(ctl::lblTransactionUnitPrice), "");
  EXPECT_EQ(Text(ctl::lblTransactionSalesPrice), "");
  // No transaction is shown and no box is raised.
  EXPECT_THAT(dialogs.Shown(), IsEmpty());

  // The simulator speaks the ECR protocol from here on, and the DirectIO query names it.
  scale.Control("protocol ecr");
  Click(ctl::cmdOpen);
  Pick(ctl::lstClaimTimeout, "1 Sec");
  Click(ctl::cmdClaimDevice);
  Click(ctl::chkDeviceEnabled);
  Click(ctl::cmdProto);
  EXPECT_EQ(Text(ctl::lblProtocol), "QL_MFG_ECRPROTO");
  EXPECT_EQ(Codes(), "RC: OPOS_SUCCESS|RCE: QL_MFG_ECRPROTO");

  Click(ctl::chkMfgAllow0);
  // The allow-zero command succeeds with no extended code.
  EXPECT_EQ(Codes(), "RC: OPOS_SUCCESS|RCE: ");
  // The box is still checked from the click made while closed.
  Click(ctl::chkLatch);  // unchecks: latch off
  Click(ctl::chkLatch);
  // The latch command's extended code confirms it is now on.
  EXPECT_EQ(Codes(), "RC: OPOS_SUCCESS|RCE: QL_MFG_TRANSACTIONLATCHENABLED");
  scale.Control("unitprice 2.00");
  Click(ctl::cmdGetTransaction);
  // Transaction of 1.25 kg at unit price 2.00: weight 1250, unit price shown "2", sales price 2.5,
  // with trailing zeros dropped.
  EXPECT_EQ(Text(ctl::lblTransactionWeight), "1250");
  EXPECT_EQ(Text(ctl::lblTransactionUnitPrice), "2");
  EXPECT_EQ(Text(ctl::lblTransactionSalesPrice), "2.5");
  EXPECT_EQ(d.LastWeight(), 1250);
}

TEST_F(DevicePagesTest, GetTransactionInAsyncModeShowsThePreviousWeight) {
  Ready();
  Click(ctl::cmdReadWeight);
  // The read before this one left 1250 as the latched weight.
  Click(ctl::chkLatch);
  Click(ctl::chkAsyncMode);
  scale.Control("weight 3");
  Click(ctl::cmdGetTransaction);
  // In asynchronous mode the transaction shows the weight read before, not the 3 kg now on the
  // scale.
  EXPECT_EQ(Text(ctl::lblTransactionWeight), "1250");
}

TEST_F(DevicePagesTest, CheckHealthInteractiveOpensTheServiceObjectsPanel) {
  Ready();
  Pick(ctl::lstCheckHealth, "OPOS_CH_INTERACTIVE");
  // Runs during CheckHealth's wait: the panel must be open and visible, and closing it lets the
  // call return.
  pump.After(500, [this] {
    ASSERT_NE(itPanel, nullptr);
    EXPECT_TRUE(itPanel->Visible());
    itPanel->ClickClose();
  });
  Click(ctl::cmdCheckHealth);
  EXPECT_EQ(Codes(), "RC: OPOS_SUCCESS|RCE: QL_NOERROR");
  // The label shows the device's own CheckHealthText, and it is not empty.
  EXPECT_EQ(Text(ctl::lblCheckHealthText), Co().CheckHealthText());
  EXPECT_FALSE(Text(ctl::lblCheckHealthText).empty());
}

TEST_F(DevicePagesTest, DuringAWaitOtherClicksAreIgnoredAndCloseEndsIt) {
  DevicePages& d = Ready();
  scale.Control("motion on");  // never stable: a read for ever never returns
  bool sawCall = false;
  // Fires during the endless read: clicks on Release, AsyncMode and the conversion list must
  // change nothing, and then Close ends the wait.
  pump.After(3000, [&] {
    sawCall = d.InCall();
    Click(ctl::cmdReleaseDevice);
    Click(ctl::chkAsyncMode);
    Pick(ctl::lstBinaryConversion, "OPOS_BC_NIBBLE");
    EXPECT_EQ(Co().Claimed(), ql::kOposTrue);
    EXPECT_FALSE(Checked(ctl::chkAsyncMode));
    EXPECT_EQ(view.selection[std::string(ctl::lstBinaryConversion)], 0);
    Click(ctl::cmdClose);
  });
  Click(ctl::cmdReadWeight);
  // The read was still inside its call when the timer fired.
  EXPECT_TRUE(sawCall);
  EXPECT_EQ(Co().State(), OPOS_S_CLOSED);
  EXPECT_EQ(Status().substr(0, 35), "Opened: NO|Claimed: NO|Enabled: NO|");
  EXPECT_EQ(Text(ctl::lblWeight), "");
  // The installer ended the wait: no read error box.
  EXPECT_THAT(dialogs.Shown(), IsEmpty());
  // Once the wait is over, the read button is available again.
  EXPECT_TRUE(view.IsEnabled(ctl::cmdReadWeight));
}

// While a call waits the pages say what waits and that Close ends it, and
// show every device control but Close unavailable; afterwards they are
// available again and the clicked one has the keyboard focus.
TEST_F(DevicePagesTest, WhileACallWaitsThePagesSaySoAndOnlyCloseIsAvailable) {
  const struct {
    const char* name;
    std::string_view button;
    // The full status bar expected while the call waits.
    std::string waiting;
  } cases[] = {{"a read for ever", ctl::cmdReadWeight,
                "Opened: YES|Claimed: YES|Enabled: YES|Reading...|Esc or Close (Alt+L) ends the "
                "wait"},
               {"a claim for ever", ctl::cmdClaimDevice,
                "Opened: YES|Claimed: NO|Enabled: NO|Claiming...|Esc or Close (Alt+L) ends the "
                "wait"}};
  // The read case runs first and its Close leaves the device closed, which the claim case's Open
  // needs.
  Ready();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.button == ctl::cmdClaimDevice) {
      Click(ctl::cmdOpen);
      // With the port failing to open and OPOS_FOREVER chosen, the claim never returns by itself.
      scalePort.SetFailOpen(true);  // the port is not there
      Pick(ctl::lstClaimTimeout, "OPOS_FOREVER");
    } else {
      scale.Control("motion on");
    }
    std::string during;
    std::vector<std::string> unavailable;
    // Samples the bar and each control's state halfway through the wait, then clicks Close to end
    // it.
    pump.After(3000, [&] {
      during = Status();
      for (std::string_view control :
           {ctl::cmdOpen, ctl::cmdClaimDevice, ctl::cmdReadWeight, ctl::chkDeviceEnabled,
            ctl::cmdGetTransaction, ctl::lstBinaryConversion, ctl::cmdClose})
        if (!view.IsEnabled(control)) unavailable.emplace_back(control);
      Click(ctl::cmdClose);
    });
    // The wait starts from the Common page; focus is cleared so the check after the call shows
    // where the window put it.
    ASSERT_TRUE(window->UserSelected(ctl::SSTab1, static_cast<int>(Page::Common)));
    view.focus.clear();
    Click(c.button);
    EXPECT_EQ(during, c.waiting);
    // Close alone stays available; the others are listed in the order the loop visits them.
    EXPECT_THAT(unavailable,
                ElementsAre("cmdOpen", "cmdClaimDevice", "cmdReadWeight", "chkDeviceEnabled",
                            "cmdGetTransaction", "lstBinaryConversion"));
    EXPECT_EQ(Co().State(), OPOS_S_CLOSED);
    for (std::string_view control : {ctl::cmdOpen, ctl::cmdReadWeight, ctl::chkLatch})
      EXPECT_TRUE(view.IsEnabled(control)) << control;
    // The clicked button gets the focus back.
    EXPECT_EQ(view.focus, c.button);
    EXPECT_THAT(dialogs.Shown(), IsEmpty());
    // Scale and port are reset for the next case.
    scale.Control("motion off");
    scalePort.SetFailOpen(false);
  }
}

// Esc and Alt+L end a claim or a read that waits, whichever page is shown
// (Close lies on "Common" only), as a click on Close would: the device is
// closed, no error box follows and the report has the Close. With nothing
// waiting the key closes nothing and goes on to the window.
TEST_F(DevicePagesTest, EscAndAltLEndAWaitFromEveryPage) {
  Ready();
  // With nothing waiting, the key returns false and does not close the idle device.
  EXPECT_FALSE(window->EndWaitKey());
  EXPECT_EQ(Co().State(), OPOS_S_IDLE);
  // Each of the 5 pages times 2 calls starts from a closed device.
  Click(ctl::cmdClose);
  const Page pages[] = {Page::ScaleProfile, Page::ScaleTest, Page::Common, Page::Specific,
                        Page::Advanced};
  for (Page page : pages) {
    for (std::string_view call : {ctl::cmdClaimDevice, ctl::cmdReadWeight}) {
      SCOPED_TRACE(std::string(call) + " on page " + std::to_string(static_cast<int>(page)));
      Click(ctl::cmdOpen);
      if (call == ctl::cmdReadWeight) {
        Pick(ctl::lstClaimTimeout, "1 Sec");
        Click(ctl::cmdClaimDevice);
        Click(ctl::chkDeviceEnabled);
        scale.Control("motion on");  // never stable: the read waits for ever
      } else {
        scalePort.SetFailOpen(true);  // no port: the claim waits for ever
        Pick(ctl::lstClaimTimeout, "OPOS_FOREVER");
      }
      ASSERT_TRUE(window->UserSelected(ctl::SSTab1, static_cast<int>(page)));
      bool ended = false;
      // The key is sent 3000 ms into the wait, whichever page is shown.
      pump.After(3000, [&] { ended = window->EndWaitKey(); });
      Click(call);
      EXPECT_TRUE(ended);
      EXPECT_EQ(Co().State(), OPOS_S_CLOSED);
      // A claim shows its own end (OPOS_E_CLOSED), a read the Close's codes.
      EXPECT_EQ(Status().substr(0, 35), "Opened: NO|Claimed: NO|Enabled: NO|");
      EXPECT_THAT(dialogs.Shown(), IsEmpty());
      // The Close is recorded before the call it ended, so it is second to last.
      const auto& calls = window->device.Report().Calls();
      ASSERT_GE(calls.size(), 2u);
      EXPECT_EQ(calls[calls.size() - 2].call, "Close");
      // Ended by the installer: no failure of the device.
      EXPECT_EQ(calls.back().shown, "ended by Close");
      // A wait ended by the installer does not count as a failure.
      EXPECT_EQ(window->device.Report().Failures(), 0u);
      EXPECT_FALSE(window->device.InCall());
      scale.Control("motion off");
      scalePort.SetFailOpen(false);
    }
  }
}

// Copy (Ctrl+C on a page, or a context menu on a control) takes the weight
// with its unit, the result codes, or the raw test's response with the port
// it came from; a page with nothing of these copies nothing.
TEST_F(DevicePagesTest, CopyTakesTheWeightTheCodesAndTheResponse) {
  Load();
  ASSERT_TRUE(window->UserSelected(ctl::SSTab1, static_cast<int>(Page::ScaleTest)));
  // The raw test uses the fixture's own port, not the service object's scalePort.
  port.SetResponder([](const std::string&) {
    return std::vector<ql::ScriptedSerialPort::Chunk>{{5, "\n1 kg\r\x03"}};
  });
  window->UserSelected(ctl::lstScaleTestScaleFunction, 0);
  Click(ctl::cmdScaleTestSend);
  // The copy names port and settings, and spells out control characters as <LF>, <SP>, <CR> and
  // <ETX>.
  EXPECT_EQ(window->CopyText(), "From COM1 at 9600,e,7,1:\n<LF>1<SP>kg<CR><ETX>");
  ASSERT_TRUE(window->UserSelected(ctl::SSTab1, static_cast<int>(Page::Specific)));
  EXPECT_EQ(window->CopyText(), "") << "no weight read yet";
  // Ready stores the profile and starts the window again, then reads 1250 for the cases below.
  Ready();
  Click(ctl::cmdReadWeight);
  // Each case picks a page and either Ctrl+C on it (empty control) or a control's context menu,
  // and gives the text expected.
  const struct {
    Page page;
    std::string_view control;  // empty: Ctrl+C on the page
    std::string copied;
  } cases[] = {
      {Page::Specific, {}, "1250 (1.250 kg)"},
      {Page::Specific, ctl::lblWeightInUnit, "1250 (1.250 kg)"},
      {Page::Common, {}, "RC: OPOS_SUCCESS, RCE: QL_NOERROR"},
      {Page::Advanced, {}, "RC: OPOS_SUCCESS, RCE: QL_NOERROR"},
      {Page::Specific, ctl::sbrStatus[1], "RC: OPOS_SUCCESS, RCE: QL_NOERROR"},
      {Page::Common, ctl::lblResultCodeExtended, "RC: OPOS_SUCCESS, RCE: QL_NOERROR"},
      {Page::ScaleProfile, {}, ""},
      {Page::Common, ctl::lblDeviceName, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.control) + " on page " + std::to_string(static_cast<int>(c.page)));
    ASSERT_TRUE(window->UserSelected(ctl::SSTab1, static_cast<int>(c.page)));
    EXPECT_EQ(window->CopyText(c.control), c.copied);
  }
}

// The device pages name the profile under test with its port and settings:
// the open one while the device is open, else the one selected.
TEST_F(DevicePagesTest, TheProfileUnderTestIsNamedWithItsPortAndSettings) {
  // The profile's port settings are all changed, so the line below can be seen taking them from
  // the profile.
  Load({{"SerialPort", "COM4"}, {"BaudRate", "19200"}, {"DataBits", "8"}, {"Parity", "None"}});
  StoreProfile("other", {{"SerialPort", "COM2"}});
  // Refreshing the device names makes the new profile "other" selectable.
  window->mnuRefreshDeviceNames_Click();
  Choose("scale");
  // Labels 0, 1 and 3 must show the same line; the first one's text is returned.
  auto underTest = [this] {
    const std::string line = Text(ctl::lblUnderTest[0]);
    EXPECT_EQ(Text(ctl::lblUnderTest[1]), line);
    EXPECT_EQ(Text(ctl::lblUnderTest[3]), line);
    return line;
  };
  ASSERT_TRUE(window->UserSelected(ctl::SSTab1, static_cast<int>(Page::Common)));
  EXPECT_EQ(underTest(), "Profile scale (not open): COM4, 19200 baud, 8 data bits, parity None");
  Click(ctl::cmdOpen);
  EXPECT_EQ(underTest(), "Profile scale (open): COM4, 19200 baud, 8 data bits, parity None");
  // Choosing another profile while one is open leaves the open one named.
  Choose("other");
  ASSERT_TRUE(window->UserSelected(ctl::SSTab1, static_cast<int>(Page::Specific)));
  EXPECT_EQ(underTest(), "Profile scale (open): COM4, 19200 baud, 8 data bits, parity None");
  Click(ctl::cmdClose);
  // After Close the line follows the selected profile.
  EXPECT_EQ(underTest().substr(0, 28), "Profile other (not open): CO");
  // No registry write starting with "SerialPort": naming the profile writes nothing to it.
  EXPECT_TRUE(registry.writes.empty() ||
              std::none_of(registry.writes.begin(), registry.writes.end(),
                           [](const std::string& w) { return w.rfind("SerialPort", 0) == 0; }))
      << "showing the profile writes nothing to it";
}

// A value stored while the device is open takes effect only with the next
// Open: the line says what is in effect and what is stored.
TEST_F(DevicePagesTest, WhileOpenTheProfileLineShowsTheSettingsInEffect) {
  Load({{"SerialPort", "COM4"}});
  auto underTest = [this] {
    EXPECT_TRUE(window->UserSelected(ctl::SSTab1, static_cast<int>(Page::Common)));
    return Text(ctl::lblUnderTest[0]);
  };
  // Opened at 9600 baud, then 19200 is chosen on the profile page, which stores it at once.
  Click(ctl::cmdOpen);
  ASSERT_TRUE(window->UserSelected(ctl::SSTab1, static_cast<int>(Page::ScaleProfile)));
  ASSERT_TRUE(window->UserSelected(ctl::lstBaudRate, 4));  // 19200
  ASSERT_EQ(Stored("scale", "BaudRate"), "19200");
  EXPECT_EQ(underTest(),
            "Profile scale (open): COM4, 9600 baud (stored 19200, in effect 9600 until Close and "
            "Open), 7 data bits, parity Even");
  Click(ctl::cmdClose);
  // After Close the stored 19200 is shown plainly.
  EXPECT_EQ(underTest(), "Profile scale (not open): COM4, 19200 baud, 7 data bits, parity Even");
  Click(ctl::cmdOpen);
  EXPECT_EQ(underTest(), "Profile scale (open): COM4, 19200 baud, 7 data bits, parity Even");
}

// Read in binary mode with any trailing CR stripped, so a CRLF file gives plain lines; a file that
// cannot be opened gives an empty list.
std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// File > "Save test report...": a session over two profiles with failures on
// the device pages and in the raw test. The report gives a verdict first,
// says which width of the tool ran on which Windows, lists every profile the
// session opened with the values it was opened with, and every call, Close
// and the raw exchanges with the port's reason included. The file name
// offered carries the profile and the time; a cancelled dialog writes
// nothing, a file that cannot be written says so.
TEST_F(DevicePagesTest, TheTestReportRecordsTheWholeSessionLineByLine) {
  // Machine, Windows, time and file stamp are fixed, so every report line can be compared exactly.
  app.machine = "TILL-7";
  app.windowsVersion = "Windows 10.0.19045";
  app.timeOfDay = [] { return std::string("12:34:56"); };
  app.fileStamp = [] { return std::string("20261216-123456"); };
  Ready();
  const std::string so = Co().ServiceObjectDescription();
  Click(ctl::cmdReadWeight);
  // A second claim on a claimed device is refused: one of the failures.
  Click(ctl::cmdClaimDevice);  // already claimed: refused
  EXPECT_THAT(BoxTexts(),
              ElementsAre("The device does not allow this call now.\r\rClaimDevice(1000) "
                          "failed: OPOS_E_ILLEGAL, extended code 0."));
  dialogs.Clear();
  Click(ctl::cmdClose);
  // The second profile, with the scale's port gone.
  StoreProfile("zone2", {{"SerialPort", "COM4"}, {"BaudRate", "19200"}});
  window->mnuRefreshDeviceNames_Click();
  Choose("zone2");
  Click(ctl::cmdOpen);
  // The port fails only after the Open, so ClaimDevice is refused and the service object shows a
  // box of its own.
  scalePort.SetFailOpen(true);
  Pick(ctl::lstClaimTimeout, "0 (immediate)");
  Click(ctl::cmdClaimDevice);
  EXPECT_EQ(soDialogs.Shown().size(), 1u);
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  dialogs.Clear();
  Click(ctl::cmdClose);
  // The raw test: a reply, a port that will not open, a silent scale.
  ASSERT_TRUE(window->UserSelected(ctl::SSTab1, static_cast<int>(Page::ScaleTest)));
  // Three raw sends: a reply, then port 4 missing, then a responder that never answers.
  port.SetResponder([](const std::string&) {
    return std::vector<ql::ScriptedSerialPort::Chunk>{{5, "\n1 kg\r\x03"}};
  });
  window->UserSelected(ctl::lstScaleTestScaleFunction, 0);
  Click(ctl::cmdScaleTestSend);
  port.SetMissingPorts({4});
  Click(ctl::cmdScaleTestSend);
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  dialogs.Clear();
  port.SetMissingPorts({});
  port.SetResponder(
      [](const std::string&) { return std::vector<ql::ScriptedSerialPort::Chunk>{}; });
  Click(ctl::cmdScaleTestSend);

  // An old file from an earlier run is removed, so the cancel check cannot find it.
  const std::string path = ::testing::TempDir() + "qlbalance-report-test.txt";
  std::remove(path.c_str());
  // Three answers, used one per save in turn: cancel, the temporary path, then a folder that does
  // not exist.
  host.saveFileAnswers = {"", path, ::testing::TempDir() + "no-such-dir/x/report.txt"};
  EXPECT_FALSE(window->mnuFileSaveReport_Click());  // cancelled
  EXPECT_FALSE(std::ifstream(path).good());
  EXPECT_TRUE(window->mnuFileSaveReport_Click());
  const std::string co = ql::ScaleControl::kControlObjectDescription;
  // The profile values written after each Open; both profiles give the same list.
  const std::vector<std::string> values = {"  ModelNumber: RXT-41",
                                           "  Initial_WeightUnits: 4",
                                           "  Initial_MaximumWeight: 0",
                                           "  Initial_MaxDisplayTextChars: 0",
                                           "  Initial_CapDisplay: YES",
                                           "  Initial_CapDisplayText: NO",
                                           "  Initial_CapPriceCalculating: NO",
                                           "  Initial_CapTareWeight: NO",
                                           "  Initial_CapZeroScale: YES"};
  // The verdict counts the 12 recorded calls below; the two refused ClaimDevices, the port not
  // opened and the no-reply make 4 failed.
  std::vector<std::string> expected = {
      "QLBalanceTool test report",
      "",
      "Verdict: 4 of 12 calls failed: ClaimDevice (OPOS_E_ILLEGAL, 2 times), Scale Test COM4 "
      "(port not opened), Scale Test COM4 (no reply); passed: Open, ClaimDevice, DeviceEnabled, "
      "ReadWeight, Close, Scale Test COM4",
      "Machine: TILL-7",
      "Windows: Windows 10.0.19045",
      "Date: 12/16/2026 12:34:56",
      "QLBalanceTool version: 2.0.0 (64-bit)",
      "Program width: 64-bit: the 64-bit registry view and control object",
      "Service object: " + so,
      "Service object version: 1006000",
      "Control object: " + co + " (OPOS.Scale)",
      "Control object version: 1006000",
      "Profile: scale (values at Open, 12:34:56)",
      "  SerialPort: COM1",
      "  BaudRate: 9600",
      "  DataBits: 7",
      "  Parity: Even"};
  expected.insert(expected.end(), values.begin(), values.end());
  for (const char* line : {"Profile: zone2 (values at Open, 12:34:56)", "  SerialPort: COM4",
                           "  BaudRate: 19200", "  DataBits: 7", "  Parity: Even"})
    expected.emplace_back(line);
  expected.insert(expected.end(), values.begin(), values.end());
  for (const char* line : {
           "",
           "Device calls (time, call, arguments, result, extended code, shown):",
           "12:34:56  Open(scale)  OPOS_SUCCESS  QL_NOERROR  shown: OPOS_SUCCESS",
           "12:34:56  ClaimDevice(1 Sec)  OPOS_SUCCESS  QL_NOERROR  shown: TRUE",
           "12:34:56  DeviceEnabled =(True)  OPOS_SUCCESS  QL_NOERROR",
           "12:34:56  ReadWeight(OPOS_FOREVER)  OPOS_SUCCESS  QL_NOERROR  shown: 1250 (1.250 kg)",
           "12:34:56  ClaimDevice(1 Sec)  OPOS_E_ILLEGAL    shown: TRUE",
           "12:34:56  Close()  OPOS_SUCCESS  QL_NOERROR",
           "12:34:56  Open(zone2)  OPOS_SUCCESS  QL_NOERROR  shown: OPOS_SUCCESS",
           "12:34:56  ClaimDevice(0 (immediate))  OPOS_E_ILLEGAL    shown: FALSE",
           "12:34:56  Close()  OPOS_SUCCESS  QL_NOERROR",
           "12:34:56  Scale Test COM4(19200,e,7,1, W<CR>)  reply    shown: <LF>1<SP>kg<CR><ETX>",
           "12:34:56  Scale Test COM4(19200,e,7,1, W<CR>)  port not opened  COM4 cannot be opened",
           "12:34:56  Scale Test COM4(19200,e,7,1, W<CR>)  no reply  No reply came from the scale "
           "within 1000 ms.",
       })
    expected.emplace_back(line);
  const std::vector<std::string> lines = FileLines(path);
  EXPECT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < std::max(lines.size(), expected.size()); ++i)
    EXPECT_EQ(i < lines.size() ? lines[i] : "<none>", i < expected.size() ? expected[i] : "<none>")
        << "line " << i + 1;
  // Both dialogs so far offered a name built from the profile chosen last, zone2.
  EXPECT_THAT(host.saveFileInitials, ElementsAre("QLBalanceTool report zone2 20261216-123456.txt",
                                                 "QLBalanceTool report zone2 20261216-123456.txt"));
  // The unwritable path returns false and shows a box naming the path.
  EXPECT_FALSE(window->mnuFileSaveReport_Click());
  EXPECT_THAT(BoxTexts(), ElementsAre("The test report could not be written to " +
                                      ::testing::TempDir() + "no-such-dir/x/report.txt."));
  EXPECT_THAT(host.saveFileTitles,
              ElementsAre("Save test report", "Save test report", "Save test report"));
  std::remove(path.c_str());
}

// Closing the tool with failures that no saved report holds offers to save
// them; saved, or with nothing failed, it closes without asking.
TEST_F(DevicePagesTest, ClosingWithUnsavedFailuresOffersToSaveThem) {
  const std::string path = ::testing::TempDir() + "qlbalance-close-report.txt";
  Load();
  EXPECT_TRUE(window->QueryUnload()) << "nothing failed: no question";
  // A claim with no time-out calls nothing, so nothing has failed yet.
  Click(ctl::cmdClaimDevice);  // no time-out: no call, no failure
  EXPECT_THAT(Titles(), ElementsAre("Method parameter missing"));
  dialogs.Clear();
  EXPECT_TRUE(window->QueryUnload()) << "a call not made is no failure";
  Pick(ctl::lstClaimTimeout, "1 Sec");
  // A claim on a device that is not open is refused: the first failure.
  Click(ctl::cmdClaimDevice);  // not open: refused
  EXPECT_EQ(BoxTexts().size(), 1u);
  dialogs.Clear();
  const std::string question =
      "The test report holds failures that have not been saved.\r\rSave the test report before "
      "closing?";
  // Each closing attempt: the answer to the question, the file dialog's answer, and whether the
  // window may close.
  struct Step {
    ql::MsgAnswer answer;
    const char* savedTo;  // the file dialog's answer; nullptr: not asked
    bool closes;
  } steps[] = {{ql::MsgAnswer::Cancel, nullptr, false},
               {ql::MsgAnswer::Yes, "", false},  // the file dialog cancelled
               {ql::MsgAnswer::No, nullptr, true},
               {ql::MsgAnswer::Yes, "path", true}};
  for (const Step& s : steps) {
    dialogs.answers = {s.answer};
    // "" makes the file dialog answer empty, as a cancel; any other text gives the real path; with
    // nullptr no file dialog is expected.
    if (s.savedTo) host.saveFileAnswers = {std::string(s.savedTo).empty() ? "" : path};
    EXPECT_EQ(window->QueryUnload(), s.closes);
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].text, question);
    EXPECT_EQ(dialogs.Shown()[0].buttons, ql::MsgButtons::YesNoCancel);
    dialogs.Clear();
  }
  // The last step saved the report to the path.
  EXPECT_FALSE(FileLines(path).empty());
  // The failures are now in a saved report, so no question is asked.
  EXPECT_TRUE(window->QueryUnload()) << "saved: no question";
  std::remove(path.c_str());
}

TEST(TestReportTest, KeepsTheLastCallsAndSaysHowManyWentBefore) {
  TestReport report;
  // kMaxCalls + 10 calls go in; the first ten must drop out.
  for (std::size_t i = 0; i < TestReport::kMaxCalls + 10; ++i)
    report.Add({"10:00:00", "State", "", "OPOS_SUCCESS", std::to_string(i), "line\nbreak"});
  EXPECT_EQ(report.Calls().size(), TestReport::kMaxCalls);
  EXPECT_EQ(report.Dropped(), 10u);
  // The oldest call kept is call number 10.
  EXPECT_EQ(report.Calls().front().extended, "10");
  const std::string text = report.Text({{"Machine", "a\r\nb"}});
  // CR and LF inside a value each become a space ("a\r\nb" gives "a  b"), and the report ends its
  // lines with CRLF.
  EXPECT_NE(text.find("Machine: a  b\r\n"), std::string::npos);
  EXPECT_NE(text.find("(10 earlier calls left out; the last 500 follow)"), std::string::npos);
  // The last call, number 509, with "line\nbreak" shown as "line break" and its empty arguments
  // printed as "()".
  EXPECT_NE(text.find("10:00:00  State()  OPOS_SUCCESS  509  shown: line break\r\n"),
            std::string::npos);
  // Title, blank, verdict, header, blank, the calls' heading, the note, the
  // calls.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7 + 500);
}

// An action that calls nothing leaves the last call's codes shown.
TEST_F(DevicePagesTest, AnActionThatCallsNothingKeepsTheCodesShown) {
  Load();
  Click(ctl::cmdOpen);
  const std::string before = Codes();
  // The missing time-out stops the call before it is made.
  Click(ctl::cmdClaimDevice);  // no time-out chosen: a box, no call
  EXPECT_THAT(Titles(), ElementsAre("Method parameter missing"));
  EXPECT_EQ(Codes(), before);
  // The button is still available after the box.
  EXPECT_TRUE(view.IsEnabled(ctl::cmdClaimDevice));
}

TEST_F(DevicePagesTest, ClosingTheWindowDuringAWaitEndsItFirst) {
  DevicePages& d = Ready();
  scale.Control("motion on");
  bool mayGoDuringCall = true;
  // Closing the window during the endless read is refused, and the host is asked to close again
  // once the call has returned.
  pump.After(3000, [&] { mayGoDuringCall = window->QueryUnload(); });
  Click(ctl::cmdReadWeight);
  EXPECT_FALSE(mayGoDuringCall);
  EXPECT_EQ(host.closeRequests, 1) << "asks again once the call has returned";
  EXPECT_FALSE(d.InCall());
  // Now the window may close, and the device is closed.
  EXPECT_TRUE(window->QueryUnload());
  EXPECT_EQ(Co().State(), OPOS_S_CLOSED);
}

TEST_F(DevicePagesTest, ChoosingTheDeviceThroughTheLabelsRereadsProperties) {
  Ready();
  struct Case {
    std::string_view label;
    std::string shown;
  } cases[] = {
      {ctl::lblClaimed, "TRUE"},
      {ctl::lblState, "OPOS_S_IDLE"},
      {ctl::lblDataCount, "0"},
      {ctl::lblPowerState, "OPOS_PS_UNKNOWN"},
      {ctl::lblWeightUnit, "SCAL_WU_KILOGRAM"},
      {ctl::lblOpenResult, "OPOS_SUCCESS"},
  };
  for (const Case& c : cases) {
    // The "?" put in first proves that a value shown afterwards came from a reread.
    view.text[std::string(c.label)] = "?";
    Click(c.label);
    EXPECT_EQ(Text(c.label), c.shown) << c.label;
  }
}

TEST_F(DevicePagesTest, ARefusedBoxShowsTheRefusedCallsCodes) {
  Load();
  Click(ctl::cmdOpen);
  Pick(ctl::lstClaimTimeout, "1 Sec");
  Click(ctl::cmdClaimDevice);
  scale.Control("fault silent");
  Click(ctl::chkDeviceEnabled);
  // Flipping the box back shows the device's value; it writes nothing, so
  // the codes of the refusal stay.
  EXPECT_FALSE(Checked(ctl::chkDeviceEnabled));
  EXPECT_EQ(Status(),
            "Opened: YES|Claimed: YES|Enabled: NO|RC: OPOS_E_TIMEOUT|RCE: QL_ESCAL_RXDTIMEOUT");
  EXPECT_EQ(Text(ctl::lblResultCode), "OPOS_E_TIMEOUT");
  EXPECT_EQ(Text(ctl::lblResultCodeExtended), "QL_ESCAL_RXDTIMEOUT");
  EXPECT_THAT(Titles(), ElementsAre("QLBalanceTool"));
  dialogs.Clear();
  // The device stayed disabled, so no scale values were filled in.
  EXPECT_EQ(Text(ctl::lblWeightUnit), "");
  // Once the scale answers, and the probe it left unanswered is out of time,
  // the same box enables.
  scale.Control("fault none");
  pump.Advance(kLatestReplyMs);
  Click(ctl::chkDeviceEnabled);
  EXPECT_TRUE(Checked(ctl::chkDeviceEnabled));
  EXPECT_EQ(Status(), "Opened: YES|Claimed: YES|Enabled: YES|RC: OPOS_SUCCESS|RCE: QL_NOERROR");
}

TEST_F(DevicePagesTest, TheUnitShownIsTheOneTheWeightWasReadIn) {
  struct Case {
    const char* name;
    const char* protocol;
    const char* unitAtEnable;  // as the label shows it after enabling
    const char* scaleUnit;     // what the scale weighs in when read
    // True turns on asynchronous mode, data events and AutoDisable before the read.
    bool async;
    const char* unitShown;
  } cases[] = {
      // The ECR protocol has no unit query: enabling shows the profile's.
      {"ecr, profile in pounds, scale in kg", "protocol ecr", "SCAL_WU_POUND", "unit kg", false,
       "SCAL_WU_KILOGRAM"},
      {"opos, scale switched to pounds", "protocol opos", "SCAL_WU_KILOGRAM", "unit lb", false,
       "SCAL_WU_POUND"},
      {"ecr, asynchronous read", "protocol ecr", "SCAL_WU_POUND", "unit kg", true,
       "SCAL_WU_KILOGRAM"},
  };
  // Every case calls Ready again, so each starts a new window with its own protocol.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scale.Control(c.protocol);
    // Whatever the case, the scale weighs in kilograms when enabled; the unit it reads in is set
    // afterwards.
    scale.Control("unit kg");
    Ready();
    EXPECT_EQ(Text(ctl::lblWeightUnit), c.unitAtEnable);
    scale.Control(c.scaleUnit);
    if (c.async) {
      Click(ctl::chkAsyncMode);
      Click(ctl::chkDataEventEnabled);
      Click(ctl::chkAutoDisable);
    }
    Click(ctl::cmdReadWeight);
    // The asynchronous read shows only after the data event.
    if (c.async) pump.Advance(2000);
    EXPECT_EQ(Text(ctl::lblWeight), "1250");
    EXPECT_EQ(Text(ctl::lblWeightUnit), c.unitShown);
    // The label must agree with the unit the control object now reports.
    EXPECT_EQ(Text(ctl::lblWeightUnit), GetWeightUnitName(Co().WeightUnit()));
    EXPECT_EQ(Text(ctl::lblWeightInUnit), WeightInUnitText(1250, Co().WeightUnit()));
    EXPECT_THAT(dialogs.Shown(), IsEmpty());
  }
}

TEST_F(DevicePagesTest, TheLabelsShowWhatTheDeviceReports) {
  Load();
  Click(ctl::cmdOpen);
  EXPECT_EQ(Text(ctl::lblState), "OPOS_S_IDLE");
  // The refresh shows PowerNotify as the device has it and writes nothing.
  EXPECT_EQ(view.Shown(ctl::lstPowerNotify), "OPOS_PN_DISABLED");
  EXPECT_EQ(Selected(ctl::lstPowerNotify), 0);
  EXPECT_EQ(Codes(), "RC: OPOS_SUCCESS|RCE: QL_NOERROR");
  Pick(ctl::lstClaimTimeout, "1 Sec");
  Click(ctl::cmdClaimDevice);
  Click(ctl::chkDeviceEnabled);

  // A refused setting shows the refusal and the value the device kept.
  struct Refused {
    // A setting chosen from a list, and the value the device keeps after refusing it.
    std::string_view list;
    const char* chosen;
    const char* kept;
  } refused[] = {
      {ctl::lstBinaryConversion, "OPOS_BC_NIBBLE", "OPOS_BC_NONE"},
      {ctl::lstBinaryConversion, "OPOS_BC_DECIMAL", "OPOS_BC_NONE"},
      {ctl::lstPowerNotify, "OPOS_PN_ENABLED", "OPOS_PN_DISABLED"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.chosen);
    Pick(r.list, r.chosen);
    EXPECT_EQ(Codes(), "RC: OPOS_E_ILLEGAL|RCE: ");
    EXPECT_EQ(view.Shown(r.list), r.kept);
  }

  // A transaction the device refuses has no weight or prices to show.
  Click(ctl::chkLatch);
  Click(ctl::cmdGetTransaction);
  EXPECT_EQ(Text(ctl::lblTransactionWeight), "1250");
  Click(ctl::chkLatch);  // latch off: nothing latched to get
  Click(ctl::cmdGetTransaction);
  EXPECT_NE(Codes().substr(0, 16), "RC: OPOS_SUCCESS");
  for (std::string_view label :
       {ctl::lblTransactionWeight, ctl::lblTransactionUnitPrice, ctl::lblTransactionSalesPrice})
    EXPECT_EQ(Text(label), "") << label;

  // After Close both setting lists show nothing.
  Click(ctl::cmdClose);
  EXPECT_EQ(Text(ctl::lblState), "OPOS_S_CLOSED");
  EXPECT_EQ(view.Shown(ctl::lstPowerNotify), "");
  EXPECT_EQ(view.Shown(ctl::lstBinaryConversion), "");
}

TEST_F(DevicePagesTest, ReadWeightGetsTheFocusBackUnlessTheInstallerWentElsewhere) {
  Ready();
  struct Case {
    const char* name;
    Page page;
    std::string_view button;
    // Run before each case's click; the third one queues a Close on the Common page during the
    // wait.
    std::function<void()> before;
    bool focused;
  } cases[] = {
      {"a read", Page::Specific, ctl::cmdReadWeight, [] {}, true},
      // Get Transaction keeps its own focus: it disables ReadWeight, not itself.
      {"a transaction", Page::Advanced, ctl::cmdGetTransaction, [this] { Click(ctl::chkLatch); },
       false},
      {"a read ended by Close on the Common page", Page::Specific, ctl::cmdReadWeight,
       [this] {
         // This click turns off the latch the case before turned on.
         Click(ctl::chkLatch);  // off again
         scale.Control("motion on");
         // Switching to the Common page and closing there moves the focus away, so the read does
         // not take it back.
         pump.After(3000, [this] {
           ASSERT_TRUE(window->UserSelected(ctl::SSTab1, static_cast<int>(Page::Common)));
           Click(ctl::cmdClose);
         });
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    ASSERT_TRUE(window->UserSelected(ctl::SSTab1, static_cast<int>(c.page)));
    view.focus.clear();
    Click(c.button);
    // Only the plain read ends with focus on ReadWeight.
    EXPECT_EQ(view.focus == ctl::cmdReadWeight, c.focused) << view.focus;
    EXPECT_TRUE(view.IsEnabled(ctl::cmdReadWeight));
  }
  // The transaction's weight from the second case is still shown after the Close.
  EXPECT_EQ(Text(ctl::lblTransactionWeight), "1250");
  EXPECT_EQ(Co().State(), OPOS_S_CLOSED);
}

TEST_F(DevicePagesTest, TimeOutListsTakeATypedNumberOfMilliseconds) {
  Load();
  Click(ctl::cmdOpen);
  // A typed 5000 serves as the claim time-out without any box.
  Type(ctl::lstClaimTimeout, "5000");
  Click(ctl::cmdClaimDevice);
  EXPECT_THAT(dialogs.Shown(), IsEmpty());
  EXPECT_EQ(Text(ctl::lblClaimed), "TRUE");
  Click(ctl::chkDeviceEnabled);
  // The scale never settles, so each read waits out its time-out and fails.
  scale.Control("motion on");
  struct Case {
    const char* typed;
    std::uint64_t waited;  // at least, and less than a second more
  } cases[] = {{"2000", 2000}, {" 3 Sec ", 3000}, {"0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Type(ctl::lstReadWeightTimeout, c.typed);
    const std::uint64_t start = pump.NowMs();
    Click(ctl::cmdReadWeight);
    // At least the time-out must pass on the virtual clock, and under a second more.
    EXPECT_GE(pump.NowMs() - start, c.waited);
    EXPECT_LT(pump.NowMs() - start, c.waited + 1000);
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].text.substr(0, 28), "Error trying to read weight.");
    dialogs.Clear();
  }
}

TEST(DevicePageTexts, TypedNumbers) {
  struct Case {
    const char* text;
    // The number a typed text gives, or nullopt when it gives none.
    std::optional<std::int32_t> number;
  } cases[] = {
      {"5000", 5000},
      {" 250 ", 250},
      {"-1", -1},
      {"5 Sec", 5000},
      {"OPOS_FOREVER", -1},
      {"0", 0},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"'Timeout' parameter", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"5s", std::nullopt},
      {"1.5", std::nullopt},
      {"-", std::nullopt},
      {"+5", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TypedNumber(c.text, ReadWeightTimeoutItems()), c.number) << '"' << c.text << '"';
}

TEST_F(DevicePagesTest, DirectIOSendsTheCommandChosenAndShowsTheResponse) {
  Ready();
  scale.TakeReceived();
  // With no command chosen, DirectIO asks for one and sends nothing.
  Click(ctl::cmdDirectIO);
  ASSERT_THAT(Titles(), ElementsAre("Method parameter missing"));
  EXPECT_EQ(dialogs.Shown()[0].text, "Please select a 'command' for this method.");
  dialogs.Clear();
  EXPECT_THAT(scale.TakeReceived(), IsEmpty());

  struct Case {
    const char* name;
    std::function<void()> choose;
    const char* codes;
    const char* data;
    const char* text;
  } cases[] = {
      {"protocol, chosen", [this] { Pick(ctl::Combo1, "QL_DIO_GETPROTOCOL"); },
       "RC: OPOS_SUCCESS|RCE: QL_MFG_OPOSPROTO", "0", ""},
      {"latch, typed by name with data and text",
       [this] {
         Type(ctl::Combo1, "QL_DIO_LATCHENABLE");
         Type(ctl::Combo2, "123");
         Type(ctl::Combo3, "abc");
       },
       "RC: OPOS_SUCCESS|RCE: QL_MFG_TRANSACTIONLATCHENABLED", "123", "abc"},
      {"transaction, typed as a number with a time-out",
       [this] {
         Type(ctl::Combo1, "6");
         Type(ctl::Combo2, "1000");
         // The prompt text is not taken as data; the text field is empty afterwards.
         Type(ctl::Combo3, "'pString' parameter");  // the field's prompt
       },
       "RC: OPOS_SUCCESS|RCE: QL_MFG_VALIDLATCHEDVALUE", "1000", ""},
      {"an unknown command, data chosen",
       [this] {
         Type(ctl::Combo1, "7");
         // A data item picked from the list is sent as its number, and the field shows 3
         // afterwards; command 7 is refused.
         Pick(ctl::Combo2, "OPOS_CH_INTERACTIVE");
       },
       "RC: OPOS_E_ILLEGAL|RCE: ", "3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.choose();
    Click(ctl::cmdDirectIO);
    EXPECT_EQ(Codes(), c.codes);
    // After the call, the data and text fields show what DirectIO returned.
    EXPECT_EQ(Text(ctl::Combo2), c.data);
    EXPECT_EQ(Text(ctl::Combo3), c.text);
    EXPECT_THAT(dialogs.Shown(), IsEmpty());
  }
}

TEST(DevicePageTexts, CurrencyWeightAndUnitPrice) {
  struct Currency {
    ql::Currency value;
    const char* text;
  } currencies[] = {{15000, "1.5"},   {0, "0"},         {12345, "1.2345"},
                    {-25000, "-2.5"}, {1230000, "123"}, {1, "0.0001"}};
  for (const auto& c : currencies) EXPECT_EQ(CurrencyText(c.value, "."), c.text) << c.value;
  EXPECT_EQ(CurrencyText(15000, ","), "1,5");
  struct Weight {
    std::int32_t value;
    const char* text;
  } weights[] = {{1500, "1500"}, {5, "005"}, {0, "000"}, {70, "070"}, {-5, "-005"}};
  for (const auto& w : weights) EXPECT_EQ(WeightText(w.value), w.text) << w.value;
  struct InUnit {
    std::int32_t value, unit;
    const char* text;
  } inUnits[] = {{2500, SCAL_WU_KILOGRAM, "2.500 kg"},
                 {5, SCAL_WU_POUND, "0.005 lb"},
                 {0, SCAL_WU_GRAM, "0.000 g"},
                 {-1250, SCAL_WU_OUNCE, "-1.250 oz"},
                 {123456, 9, "123.456"},
                 {-7, 0, "-0.007"}};
  for (const auto& w : inUnits)
    EXPECT_EQ(WeightInUnitText(w.value, w.unit), w.text) << w.value << " " << w.unit;
  struct Price {
    const char* typed;
    const char* kept;
  } prices[] = {{"1.23", "1.23"},  {"123.45", "123.45"}, {".99", ".99"},   {"1234.56", "0.00"},
                {"1.5", "0.00"},   {"12", "0.00"},       {"1.2a", "0.00"}, {"", "0.00"},
                {"1.2.3", "0.00"}, {"12.345", "0.00"},   {"-1.00", "0.00"}};
  for (const auto& p : prices) EXPECT_EQ(NormalizeUnitPriceText(p.typed), p.kept) << p.typed;
  // Scaled to ten-thousandths: 123.45 is 1234500.
  EXPECT_EQ(ParseUnitPrice("123.45"), 1234500);
  EXPECT_EQ(ParseUnitPrice(".99"), 9900);
}

// The live weight face: a device profile with UposVersion 1.14.
class LiveWeightTest : public DevicePagesTest {
 protected:
  // The profile change that turns on the live weight controls in these tests.
  const Changes k114 = {{"UposVersion", "1.14"}};
  // The last report line, as the report prints it.
  std::string LastReportLine() {
    // Formats the newest report entry as call(arguments) result shown: text, or "" when none is
    // recorded.
    const auto& calls = window->device.Report().Calls();
    if (calls.empty()) return "";
    const ReportCall& c = calls.back();
    return c.call + "(" + c.arguments + ") " + c.result + " shown: " + c.shown;
  }
  // Whether the fake view shows a control.
  bool Visible(std::string_view control) { return view.visible[std::string(control)]; }
};

TEST_F(LiveWeightTest, StatusNotifyTickedBeforeEnablingShowsTheScalesLiveWeight) {
  Load(k114);
  Click(ctl::cmdOpen);
  Pick(ctl::lstClaimTimeout, "1 Sec");
  Click(ctl::cmdClaimDevice);
  // With UposVersion 1.14, claiming shows the StatusNotify box and live weight label, unticked.
  EXPECT_TRUE(Visible(ctl::chkStatusNotify));
  EXPECT_TRUE(Visible(ctl::lblLiveWeight));
  EXPECT_FALSE(Checked(ctl::chkStatusNotify));
  Click(ctl::chkStatusNotify);
  EXPECT_TRUE(Checked(ctl::chkStatusNotify));
  // Set before enabling, StatusNotify is taken.
  EXPECT_EQ(Co().StatusNotify(), SCAL_SN_ENABLED);
  EXPECT_EQ(Codes(), "RC: OPOS_SUCCESS|RCE: QL_NOERROR");
  Click(ctl::chkDeviceEnabled);
  // A second on the clock brings the scale's stable-weight status event.
  pump.Advance(1000);
  EXPECT_EQ(Text(ctl::lblLiveWeight), "stable weight 1.250 kg");
  EXPECT_EQ(LastReportLine(),
            "StatusUpdateEvent(11) SCAL_SUE_STABLE_WEIGHT shown: stable weight 1.250 kg "
            "(ScaleLiveWeight 1250)");
  scale.Control("weight 2.5");
  pump.Advance(1000);
  EXPECT_EQ(Text(ctl::lblLiveWeight), "stable weight 2.500 kg");

  // Enabled, the device keeps StatusNotify: the box shows the refusal's codes
  // and what the device kept.
  Click(ctl::chkStatusNotify);
  // Once enabled, StatusNotify cannot change: the box stays ticked and the refusal is reported
  // with the value tried.
  EXPECT_TRUE(Checked(ctl::chkStatusNotify));
  EXPECT_EQ(Codes().substr(0, 18), "RC: OPOS_E_ILLEGAL");
  const std::string report = window->device.ReportText();
  EXPECT_NE(report.find("StatusNotify =(SCAL_SN_DISABLED)  OPOS_E_ILLEGAL"), std::string::npos)
      << report;

  // Disabling the device first lets the untick go through.
  Click(ctl::chkDeviceEnabled);
  Click(ctl::chkStatusNotify);
  EXPECT_FALSE(Checked(ctl::chkStatusNotify));
  EXPECT_EQ(Co().StatusNotify(), SCAL_SN_DISABLED);

  Click(ctl::cmdClose);
  EXPECT_EQ(Text(ctl::lblLiveWeight), "");
  // Close clears the live weight and hides both controls.
  EXPECT_FALSE(Visible(ctl::chkStatusNotify));
  EXPECT_FALSE(Visible(ctl::lblLiveWeight));
}

TEST_F(LiveWeightTest, EachStatusEventShowsInWordsAndIsReported) {
  DevicePages& d = Ready(k114);
  struct Case {
    std::int32_t status;
    const char* shown;
    const char* line;
  };
  const Case cases[] = {
      {SCAL_SUE_WEIGHT_UNSTABLE, "unstable",
       "StatusUpdateEvent(12) SCAL_SUE_WEIGHT_UNSTABLE shown: unstable"},
      {SCAL_SUE_WEIGHT_ZERO, "zero", "StatusUpdateEvent(13) SCAL_SUE_WEIGHT_ZERO shown: zero"},
      {SCAL_SUE_WEIGHT_OVERWEIGHT, "over capacity",
       "StatusUpdateEvent(14) SCAL_SUE_WEIGHT_OVERWEIGHT shown: over capacity"},
      {SCAL_SUE_NOT_READY, "not ready",
       "StatusUpdateEvent(15) SCAL_SUE_NOT_READY shown: not ready"},
      {SCAL_SUE_WEIGHT_UNDER_ZERO, "under zero",
       "StatusUpdateEvent(16) SCAL_SUE_WEIGHT_UNDER_ZERO shown: under zero"},
      {OPOS_PS_ONLINE, "status 2001", "StatusUpdateEvent(2001) 2001 shown: status 2001"},
  };
  // Each event is fed straight to the handler; a status the table lacks, like 2001, is shown and
  // reported as its number.
  for (const Case& c : cases) {
    d.StatusUpdateEvent(c.status);
    EXPECT_EQ(Text(ctl::lblLiveWeight), c.shown) << c.status;
    EXPECT_EQ(LastReportLine(), c.line) << c.status;
  }
  // Events are no calls of the installer's: the verdict counts only calls.
  EXPECT_EQ(d.Report().Failures(), 0u);
  EXPECT_EQ(d.Report().Verdict().find("StatusUpdateEvent"), std::string::npos);
}

TEST_F(LiveWeightTest, ADeviceWithoutStatusUpdatesShowsNoStatusNotify) {
  // The default profile, with no UposVersion change, gives a device without status updates.
  Ready();
  EXPECT_EQ(Co().CapStatusUpdate(), ql::kOposFalse);
  EXPECT_FALSE(Visible(ctl::chkStatusNotify));
  EXPECT_FALSE(Visible(ctl::lblLiveWeightCaption));
  EXPECT_FALSE(Visible(ctl::lblLiveWeight));
}

}  // namespace
}  // namespace ql::admin::testing
