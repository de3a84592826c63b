// Main window start-up, the profile list, adding and removing profiles.
#include <gmock/gmock.h>

#include <sstream>

#include "FakeView.h"
#include "admin/Controls.h"

namespace ql::admin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tests the administrator's main window: its start-up state, the profile list read from the
// registry, adding profiles through the new-device dialog, removing them after a confirmation,
// refresh, the menus and the About box. Each test stores profiles in the fake registry, opens the
// window with Start and drives it through UserClicked and the menu handlers. The add dialog is
// scripted by pushing callbacks onto host.addScripts, which get the dialog and its form when it
// opens. Answers to confirmations are queued in dialogs.answers, and when none is queued the
// dialog's default answer is taken.
class ProfileListTest : public AdminFixture {};

// With no profiles, only Add and the profile list are usable. Status bars 0, 1 and 3 show the "not
// opened" panels, while bar 2 has no panels and is hidden. Nothing is written and no dialog
// appears.
TEST_F(ProfileListTest, StartsWithNoProfilesOnTheProfilePageWithOnlyAddUsable) {
  Start();
  // rfind with position 0 returning 0 means the caption starts with kMainCaption.
  EXPECT_EQ(view.text[std::string(ctl::winMain)].rfind(kMainCaption, 0), 0u);
  EXPECT_TRUE(view.visible[std::string(ctl::winMain)]);
  EXPECT_EQ(view.selection[std::string(ctl::SSTab1)], 0);
  EXPECT_EQ(view.focus, ctl::btnAdd);
  EXPECT_TRUE(view.IsEnabled(ctl::btnAdd));
  EXPECT_TRUE(view.IsEnabled(ctl::lstProfiles));
  for (auto c : {ctl::btnRemove, ctl::lstSerialPort, ctl::lstBaudRate, ctl::lstDataBits,
                 ctl::lstParity, ctl::btnSetLogFile, ctl::lblLogFile}) {
    EXPECT_FALSE(view.IsEnabled(c)) << c;
  }
  // The page's "no profile" face: first items, boxes cleared, zeros.
  EXPECT_EQ(view.Shown(ctl::lstSerialPort), "COM1");
  EXPECT_EQ(view.Shown(ctl::lstParity), "None");
  EXPECT_EQ(view.Shown(ctl::lstInitialWeightUnits), "Grams");
  EXPECT_FALSE(view.checked[std::string(ctl::chkInitialCapDisplay)]);
  EXPECT_EQ(view.text[std::string(ctl::txtInitialMaximumWeight)], "0");
  EXPECT_EQ(view.text[std::string(ctl::lblLogFile)], "c:\\OposAdmin.log");
  EXPECT_EQ(app.mlng_AdminVersion, 2000000);
  EXPECT_EQ(app.gstr_DeviceClass, "Scale");
  for (int bar : {0, 1, 3}) {
    std::string b(ctl::sbrStatus[bar]);
    EXPECT_EQ(view.panels[b + ".1"], "Opened: NO");
    EXPECT_EQ(view.panels[b + ".2"], "Claimed: NO");
    EXPECT_EQ(view.panels[b + ".3"], "Enabled: NO");
    EXPECT_EQ(view.panels[b + ".4"], "RC: ");
    EXPECT_EQ(view.panels[b + ".5"], "RCE: ");
  }
  EXPECT_EQ(view.panels.count(std::string(ctl::sbrStatus[2]) + ".1"), 0u);
  EXPECT_FALSE(view.visible[std::string(ctl::sbrStatus[2])]);
  EXPECT_THAT(registry.writes, IsEmpty());
  EXPECT_THAT(dialogs.Shown(), IsEmpty());
}

// Each width edits its own registry view: the title and the test report say
// which one runs.
TEST_F(ProfileListTest, TheTitleAndTheTestReportNameTheProgramsWidth) {
  // programBits is set before each Start, so the caption and the report are built from it when the
  // window starts.
  const struct {
    int bits;
    const char* title;
    const char* reportLine;
  } cases[] = {
      {32, "QLBalanceTool - Quarlon Scale OPOS/SO Administrator (32-bit)",
       "QLBalanceTool version: 2.0.0 (32-bit)"},
      {64, "QLBalanceTool - Quarlon Scale OPOS/SO Administrator (64-bit)",
       "QLBalanceTool version: 2.0.0 (64-bit)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    app.programBits = c.bits;
    Start();
    EXPECT_EQ(view.text[std::string(ctl::winMain)], c.title);
    EXPECT_NE(window->device.ReportText().find(c.reportLine), std::string::npos)
        << window->device.ReportText();
  }
}

// "alpha" has only a ServiceObject value and no program id, so it is left out of the list. The
// remaining names are listed in order, and the first gets the focus and enables the device
// controls.
TEST_F(ProfileListTest, StartListsOnlyKeysWithAProgIdSortedAndSelectsTheFirst) {
  StoreProfile("delta");
  StoreProfile("Bravo");
  // The length 2 keeps the trailing NUL that a REG_SZ value stores.
  registry.SetRawValue(DevicePath("alpha"), "ServiceObject", ql::kRegSz, std::string("x\0", 2));
  Start();
  EXPECT_THAT(window->profile.lstProfiles.Items(), ElementsAre("Bravo", "delta"));
  EXPECT_EQ(view.Shown(ctl::lstProfiles), "Bravo");
  EXPECT_EQ(view.focus, ctl::lstProfiles);
  EXPECT_TRUE(view.IsEnabled(ctl::btnRemove));
  EXPECT_TRUE(view.IsEnabled(ctl::lstSerialPort));
}

// Even after a cancel, the list is read again and its first name is selected, not the "beta"
// chosen before. The provider key is never created.
TEST_F(ProfileListTest, CancellingTheNewDeviceDialogStillReloadsAndSelectsTheFirstName) {
  StoreProfile("alpha");
  StoreProfile("beta");
  Start();
  Choose("beta");
  host.addScripts.push_back(CancelAdd());
  window->UserClicked(ctl::btnAdd);
  EXPECT_EQ(view.Shown(ctl::lstProfiles), "alpha");
  EXPECT_THAT(dialogs.Shown(), IsEmpty());
  EXPECT_FALSE(registry.KeyExists(ProviderPath()));
}

// OK with an empty name shows a message and keeps the form open. The script then types a name and
// presses OK again, so the profile is made under the small-letter key "scale1".
TEST_F(ProfileListTest, OkWithAnEmptyNameAsksAgainAndKeepsTheDialogOpen) {
  Start();
  host.addScripts.push_back([](AddInstanceDialog& dialog, FakeView& form) {
    EXPECT_EQ(form.text[std::string(ctl::winAddInstance)], "New Device");
    EXPECT_EQ(form.focus, ctl::txtDevName);
    dialog.Command1_Click();
    EXPECT_FALSE(form.closed);
    EXPECT_EQ(dialog.GetDevName(), "");
    form.text[std::string(ctl::txtDevName)] = "Scale1";
    dialog.Command1_Click();
  });
  window->UserClicked(ctl::btnAdd);
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].text, "Please enter a valid device name.");
  EXPECT_EQ(dialogs.Shown()[0].title, "QLBalanceTool");
  EXPECT_EQ(dialogs.Shown()[0].icon, ql::MsgIcon::None);
  EXPECT_TRUE(registry.KeyExists(DevicePath("scale1")));
}

// A new profile gets its program id as the key's default value, along with AdminVersion and
// Description, and the page shows the values it was created with.
TEST_F(ProfileListTest, ANameWithCapitalsIsStoredAndListedInSmallLettersWithItsValues) {
  Start();
  host.addScripts.push_back(TypeAndOk("Front Scale"));
  window->UserClicked(ctl::btnAdd);
  EXPECT_THAT(window->profile.lstProfiles.Items(), ElementsAre("front scale"));
  EXPECT_EQ(view.Shown(ctl::lstProfiles), "front scale");
  EXPECT_EQ(Stored("front scale", ""), "QLBalanceSvc.clsQLSCL");
  EXPECT_EQ(Stored("front scale", "AdminVersion"), "2000000");
  EXPECT_EQ(Stored("front scale", "Description"),
            "Quarlon Scale OPOS Device Profile, created on 12/16/2026.");
  // A new profile shows the values it was created with.
  EXPECT_EQ(view.Shown(ctl::lstSerialPort), "COM1");
  EXPECT_EQ(view.Shown(ctl::lstBaudRate), "9600");
  EXPECT_EQ(view.Shown(ctl::lstDataBits), "7");
  EXPECT_EQ(view.Shown(ctl::lstParity), "Even");
  EXPECT_EQ(view.Shown(ctl::lstInitialWeightUnits), "Pounds");
  EXPECT_EQ(view.text[std::string(ctl::txtInitialMaximumWeight)], "0");
  EXPECT_EQ(view.text[std::string(ctl::txtInitialMaxDisplayTextChars)], "0");
  EXPECT_TRUE(view.checked[std::string(ctl::chkInitialCapDisplay)]);
  EXPECT_FALSE(view.checked[std::string(ctl::chkInitialCapDisplayText)]);
  EXPECT_FALSE(view.checked[std::string(ctl::chkInitialCapPriceCalculating)]);
  EXPECT_FALSE(view.checked[std::string(ctl::chkInitialCapTareWeight)]);
  EXPECT_TRUE(view.checked[std::string(ctl::chkInitialCapZeroScale)]);
  EXPECT_EQ(view.text[std::string(ctl::lblProgID)], "QLBalanceSvc.clsQLSCL");
  EXPECT_EQ(view.text[std::string(ctl::lblModel)], "RXT-41");
  EXPECT_EQ(view.text[std::string(ctl::lblAdminVersion)], "2000000");
  EXPECT_EQ(view.text[std::string(ctl::lblServiceVer)], "TBD (after Open)");
  EXPECT_TRUE(view.IsEnabled(ctl::btnRemove));
  EXPECT_TRUE(view.IsEnabled(ctl::btnSetLogFile));
  EXPECT_THAT(dialogs.Shown(), IsEmpty());
}

// Add selects the new profile, so a change made right away is written to lane3 while the others
// keep 9600.
TEST_F(ProfileListTest, AnEditRightAfterAddChangesTheNewProfileNotTheFirstOne) {
  StoreProfile("lane1");
  StoreProfile("lane2");
  Start();
  Choose("lane2");
  host.addScripts.push_back(TypeAndOk("Lane3"));
  window->UserClicked(ctl::btnAdd);
  EXPECT_EQ(view.Shown(ctl::lstProfiles), "lane3");
  // Every change is stored at once: it must land on the profile just added.
  window->UserSelected(ctl::lstBaudRate, 4);
  EXPECT_EQ(Stored("lane3", "BaudRate"), "19200");
  EXPECT_EQ(Stored("lane1", "BaudRate"), "9600");
  EXPECT_EQ(Stored("lane2", "BaudRate"), "9600");
}

// A name that differs only in case is refused. The unchanged BaudRate and Description show the
// existing key was neither recreated nor overwritten.
TEST_F(ProfileListTest, ADuplicateNameInAnyCaseIsRefusedAndLeavesTheProfileAlone) {
  StoreProfile("scale1", {{"BaudRate", "19200"}});
  Start();
  registry.writes.clear();
  host.addScripts.push_back(TypeAndOk("SCALE1"));
  window->UserClicked(ctl::btnAdd);
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].text, "A Device Instance with that name already exists.");
  EXPECT_EQ(dialogs.Shown()[0].title, "New Instance Error");
  EXPECT_EQ(dialogs.Shown()[0].icon, ql::MsgIcon::Exclamation);
  EXPECT_EQ(Stored("scale1", "BaudRate"), "19200");
  EXPECT_EQ(Stored("scale1", "Description"),
            "Quarlon Scale OPOS Device Profile, created on 1/1/2026.");
  EXPECT_THAT(window->profile.lstProfiles.Items(), ElementsAre("scale1"));
}

// The registry folds case for every letter, so the store, not an ASCII
// comparison, decides that these name the existing profile.
TEST_F(ProfileListTest, ADuplicateWithAccentedCapitalsIsRefusedAndLeavesTheProfileAlone) {
  const std::string stored =
      "\xe9"
      "chelle";  // échelle in Windows-1252
  StoreProfile(stored, {{"BaudRate", "19200"}});
  Start();
  registry.writes.clear();
  // The same name in capitals of the same code page.
  host.addScripts.push_back(
      TypeAndOk("\xc9"
                "CHELLE"));
  window->UserClicked(ctl::btnAdd);
  EXPECT_THAT(BoxTexts(), ElementsAre("A Device Instance with that name already exists."));
  EXPECT_EQ(Stored(stored, "BaudRate"), "19200");
  EXPECT_EQ(Stored(stored, "Description"),
            "Quarlon Scale OPOS Device Profile, created on 1/1/2026.");
  EXPECT_THAT(window->profile.lstProfiles.Items(), ElementsAre(stored));
}

// Each name runs on a fresh window with the dialogs cleared. A backslash, a tab, 100 characters or
// blanks alone each bring "Invalid Device Name." Not even the class key is created.
TEST_F(ProfileListTest, NamesThatCannotBeKeyNamesAreRefusedWithoutWriting) {
  const std::string tooLong(100, 'a');
  for (const std::string& bad :
       {std::string("front\\back"), std::string("tab\there"), tooLong, std::string("   ")}) {
    SCOPED_TRACE(bad);
    dialogs.Clear();
    AdminFixture::Start();
    host.addScripts.push_back(TypeAndOk(bad));
    window->UserClicked(ctl::btnAdd);
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].text, "Invalid Device Name.");
    EXPECT_EQ(dialogs.Shown()[0].title, "New Instance Error");
    EXPECT_EQ(dialogs.Shown()[0].icon, ql::MsgIcon::Exclamation);
    EXPECT_FALSE(registry.KeyExists(std::string(ql::profile::kClassRoot) + "\\Scale"));
    EXPECT_THAT(registry.writes, IsEmpty());
    EXPECT_THAT(window->profile.lstProfiles.Items(), IsEmpty());
  }
}

// CreateProfile is called directly, and the registry's error code, 5 for access denied, is shown
// in brackets.
TEST_F(ProfileListTest, ACreationFailureReportsTheRegistryCode) {
  Start();
  registry.FailAllWith(ql::regerr::kAccessDenied);
  EXPECT_FALSE(window->profile.CreateProfile("scale1"));
  EXPECT_THAT(BoxTexts(), ElementsAre("Error creating new device instance [5]"));
  EXPECT_EQ(dialogs.Shown()[0].title, "QLBalanceTool");
  EXPECT_EQ(dialogs.Shown()[0].icon, ql::MsgIcon::None);
}

// The confirmation offers Yes and No with No as default. Yes deletes the key, empties the list and
// leaves only Add and the list usable.
TEST_F(ProfileListTest, RemovingTheOnlyProfileLeavesAnEmptyListWithAddOnly) {
  StoreProfile("scale1");
  Start();
  dialogs.answers.push_back(ql::MsgAnswer::Yes);
  window->UserClicked(ctl::btnRemove);
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].text, "Are you sure you want to delete scale1?");
  EXPECT_EQ(dialogs.Shown()[0].title, "Delete Device Instance");
  EXPECT_EQ(dialogs.Shown()[0].buttons, ql::MsgButtons::YesNo);
  EXPECT_EQ(dialogs.Shown()[0].defaultAnswer, ql::MsgAnswer::No);
  EXPECT_FALSE(registry.KeyExists(DevicePath("scale1")));
  EXPECT_THAT(window->profile.lstProfiles.Items(), IsEmpty());
  EXPECT_TRUE(view.IsEnabled(ctl::btnAdd));
  EXPECT_TRUE(view.IsEnabled(ctl::lstProfiles));
  EXPECT_FALSE(view.IsEnabled(ctl::btnRemove));
  EXPECT_FALSE(view.IsEnabled(ctl::lstSerialPort));
}

// After "b" is removed, the last remaining name, "c", is selected rather than the one next to "b".
TEST_F(ProfileListTest, RemovingOneOfSeveralSelectsTheLastRemaining) {
  StoreProfile("a");
  StoreProfile("b");
  StoreProfile("c");
  Start();
  Choose("b");
  dialogs.answers.push_back(ql::MsgAnswer::Yes);
  window->UserClicked(ctl::btnRemove);
  EXPECT_THAT(window->profile.lstProfiles.Items(), ElementsAre("a", "c"));
  EXPECT_EQ(view.Shown(ctl::lstProfiles), "c");
  EXPECT_TRUE(registry.KeyExists(DevicePath("a")));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Are you sure you want to delete b?"});
}

// Answering No still reloads the page from the registry, so the BaudRate changed underneath now
// shows as 1200.
TEST_F(ProfileListTest, AnsweringNoKeepsTheProfileButStillRunsTheSelectionHandler) {
  StoreProfile("scale1");
  Start();
  // Changed behind the window's back: only a new load would show it.
  registry.SetRawValue(DevicePath("scale1"), "BaudRate", ql::kRegSz, std::string("1200\0", 5));
  window->UserClicked(ctl::btnRemove);  // the default answer is No
  EXPECT_TRUE(registry.KeyExists(DevicePath("scale1")));
  EXPECT_THAT(window->profile.lstProfiles.Items(), ElementsAre("scale1"));
  EXPECT_EQ(view.Shown(ctl::lstBaudRate), "1200");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Are you sure you want to delete scale1?"});
}

// A failed delete shows a second dialog after the confirmation, and the list and its selection
// stay as they were.
TEST_F(ProfileListTest, AFailedDeleteIsReportedAndTheListStaysAsItWas) {
  StoreProfile("a");
  StoreProfile("b");
  Start();
  Choose("b");
  registry.failDeleteWith = ql::regerr::kAccessDenied;
  dialogs.answers.push_back(ql::MsgAnswer::Yes);
  window->UserClicked(ctl::btnRemove);
  ASSERT_EQ(dialogs.Shown().size(), 2u);
  EXPECT_EQ(dialogs.Shown()[1].text, "Error trying to delete device b.");
  EXPECT_EQ(dialogs.Shown()[1].title, "Delete Error");
  EXPECT_EQ(dialogs.Shown()[1].icon, ql::MsgIcon::Exclamation);
  EXPECT_THAT(window->profile.lstProfiles.Items(), ElementsAre("a", "b"));
  EXPECT_EQ(view.Shown(ctl::lstProfiles), "b");
  EXPECT_TRUE(view.IsEnabled(ctl::btnRemove));
}

// With no profiles, Remove shows a message instead of the confirmation.
TEST_F(ProfileListTest, RemoveWithAnEmptyListSaysSo) {
  Start();
  window->UserClicked(ctl::btnRemove);
  EXPECT_THAT(BoxTexts(), ElementsAre("No devices to delete."));
  EXPECT_EQ(dialogs.Shown()[0].title, "QLBalanceTool");
}

// Refresh reads the keys again, so a profile stored after Start appears and is selected.
TEST_F(ProfileListTest, RefreshShowsProfilesAddedElsewhere) {
  Start();
  StoreProfile("late");
  window->mnuRefreshDeviceNames_Click();
  EXPECT_EQ(view.Shown(ctl::lstProfiles), "late");
}

// The menu handlers only hand over to the host, which counts each request.
TEST_F(ProfileListTest, MenuExitAndAboutGoToTheirForms) {
  Start();
  window->mnuHelpAbout_Click();
  window->mnuFileExit_Click();
  EXPECT_EQ(host.aboutShown, 1);
  EXPECT_EQ(host.closeRequests, 1);
}

// Form_Load fills every label from the version and fixed texts. The comment label holds four lines
// separated by three '\r', and OK closes the form.
TEST(AboutBoxTest, ShowsTitleVersionAndFixedTexts) {
  ProgramVersion version{2, 0, 0, "Copyright (C) Quarlon"};
  AboutBox about(version, HostedControlObject{});
  FakeView form;
  about.Form_Load(form);
  EXPECT_EQ(form.text["winAbout"], "About QLBalanceTool");
  EXPECT_EQ(form.text["lblVersion"], "Version: 2.0.0");
  EXPECT_EQ(form.text["lblTitle"], "Quarlon Scale OPOS/SO Administrator");
  EXPECT_EQ(form.text["lblPN"].rfind("P/N: ", 0), 0u);
  EXPECT_EQ(form.text["lblLegalNotice"], "Copyright (C) Quarlon");
  EXPECT_EQ(form.text["lblComment"].rfind("Uses Scale-Class Common Control Object\r", 0), 0u);
  EXPECT_EQ(std::count(form.text["lblComment"].begin(), form.text["lblComment"].end(), '\r'), 3);
  EXPECT_EQ(form.text["Label1"],
            "QLBalanceTool is the installation, test and administration program for the Quarlon "
            "QLBalanceSvc.DLL (OPOS Scale-Class Service Object and Common Control Object).");
  about.cmdOK_Click();
  EXPECT_TRUE(form.closed);
}

// The credit names the control object the device pages go through: the
// built-in one, or the standard one with what it reports of itself.
TEST(AboutBoxTest, CreditsTheControlObjectInUse) {
  const ProgramVersion version{2, 0, 0, ""};
  const struct {
    HostedControlObject hosted;
    std::vector<std::string> lines;
  } cases[] = {
      {{true, ql::ScaleControl::kControlObjectDescription, 1006000},
       {"Uses Scale-Class Common Control Object",
        "ScaleControl, the OPOS Scale control object of this package,",
        "written by the Quarlon driver team",
        "after the OPOS Common Control Objects release 1.6 interface."}},
      {{false, "OPOS Scale Control 1.14.001 [Public]", 1014001},
       {"Uses Scale-Class Common Control Object", "OPOS Scale Control 1.14.001 [Public]",
        "version 1.14.1, the standard OPOS Scale control object (OPOS.Scale)",
        "installed on this machine by its own publisher."}},
  };
  for (const auto& c : cases) {
    AboutBox about(version, c.hosted);
    FakeView form;
    about.Form_Load(form);
    std::vector<std::string> lines;
    std::stringstream comment(form.text["lblComment"]);
    for (std::string line; std::getline(comment, line, '\r');) lines.push_back(line);
    EXPECT_EQ(lines, c.lines) << c.hosted.description;
  }
}

// The window records which control object it chose for the About box.
TEST_F(ProfileListTest, TheAboutBoxLearnsWhichControlObjectTheWindowHosts) {
  // Each pass builds a window whose control object ChooseControlObject picks. With builtIn it gets
  // no standard object and a factory that hands over the built-in one, and otherwise it gets that
  // same object as the standard one. Both paths record a ScaleControl, so the description and the
  // version 1006000 are the same and only builtIn differs.
  for (const bool builtIn : {false, true}) {
    controlObjects = [&] {
      auto control = std::make_unique<ql::ScaleControl>(registry, factory);
      return builtIn ? ChooseControlObject(
                           nullptr, "",
                           [&]() -> std::unique_ptr<ql::OPOSScale> { return std::move(control); })
                     : ChooseControlObject(std::move(control), "", nullptr);
    };
    Start();
    EXPECT_EQ(app.controlObject.builtIn, builtIn);
    EXPECT_EQ(app.controlObject.description, ql::ScaleControl::kControlObjectDescription);
    EXPECT_EQ(app.controlObject.version, 1006000);
  }
}

}  // namespace
}  // namespace ql::admin::testing
