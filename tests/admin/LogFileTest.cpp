// The log file frame, its dialog and the stored verbosity.
#include <gmock/gmock.h>

#include "FakeView.h"
#include "admin/Controls.h"

namespace ql::admin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class LogFileTest : public AdminFixture {
 protected:
  // LogFile sits under the provider key, not a device's key, so it is read by raw path.
  std::string StoredLogFile() { return StoredRaw(ProviderPath(), "LogFile"); }
  // Opens the dialog from the frame's button and runs script in it.
  void RunDialog(FakeHost::LogScript script) {
    host.logScripts.push_back(std::move(script));
    // Samples the main window's enabled state while the dialog is up; the host calls it after
    // Form_Load and before the script.
    host.whileLogFileOpen = [this] { mainEnabledWhileOpen = view.IsEnabled(ctl::winMain); };
    window->UserClicked(ctl::btnSetLogFile);
  }
  bool mainEnabledWhileOpen = true;
};

TEST_F(LogFileTest, TheFirstProfileCreatesTheProviderEntryAndLaterOnesKeepIt) {
  Start();
  EXPECT_FALSE(registry.KeyExists(ProviderPath()));
  ASSERT_TRUE(window->profile.CreateProfile("one"));
  // The first profile creates the provider key with the default path.
  EXPECT_EQ(StoredLogFile(), "c:\\OposAdmin.log");
  EXPECT_EQ(view.text[std::string(ctl::lblLogFile)], "c:\\OposAdmin.log");

  // Built with an explicit length so the trailing NUL is kept: 12 path characters plus the
  // terminator.
  registry.SetRawValue(ProviderPath(), "LogFile", ql::kRegSz, std::string("d:\\scale.log\0", 13));
  registry.writes.clear();
  ASSERT_TRUE(window->profile.CreateProfile("two"));
  EXPECT_EQ(StoredLogFile(), "d:\\scale.log");
  EXPECT_EQ(view.text[std::string(ctl::lblLogFile)], "d:\\scale.log");
  // writes holds every string written, so a zero count shows the second CreateProfile kept the
  // existing path instead of rewriting it.
  EXPECT_EQ(std::count(registry.writes.begin(), registry.writes.end(), "LogFile=d:\\scale.log"), 0);
}

TEST_F(LogFileTest, OkStoresTheTypedPathAndShowsItWhileCancelStoresNothing) {
  StoreProfile("scale1");
  Start();
  RunDialog([](LogFileDialog& dialog, FakeView& form) {
    EXPECT_EQ(form.text[std::string(ctl::winLogFile)], "Log File");
    EXPECT_EQ(form.text[std::string(ctl::txtLogFile)], "c:\\OposAdmin.log");
    form.text[std::string(ctl::txtLogFile)] = "e:\\logs\\scale.log";
    dialog.btnOk_Click();
  });
  // False during the run and true afterwards: the window was disabled only while the dialog ran.
  EXPECT_FALSE(mainEnabledWhileOpen);
  EXPECT_TRUE(view.IsEnabled(ctl::winMain));
  EXPECT_EQ(StoredLogFile(), "e:\\logs\\scale.log");
  EXPECT_EQ(view.text[std::string(ctl::lblLogFile)], "e:\\logs\\scale.log");

  // Reset so the second run's sample is not left over from the first.
  mainEnabledWhileOpen = true;
  RunDialog([](LogFileDialog& dialog, FakeView& form) {
    EXPECT_EQ(form.text[std::string(ctl::txtLogFile)], "e:\\logs\\scale.log");
    form.text[std::string(ctl::txtLogFile)] = "f:\\other.log";
    dialog.btnCancel_Click();
  });
  EXPECT_FALSE(mainEnabledWhileOpen);
  EXPECT_TRUE(view.IsEnabled(ctl::winMain));
  EXPECT_EQ(StoredLogFile(), "e:\\logs\\scale.log");
}

TEST_F(LogFileTest, OkWithAnEmptyTextKeepsTheStoredPath) {
  StoreProfile("scale1");
  // 8 path characters plus the terminator.
  registry.SetRawValue(ProviderPath(), "LogFile", ql::kRegSz, std::string("d:\\a.log\0", 9));
  Start();
  registry.writes.clear();
  RunDialog([](LogFileDialog& dialog, FakeView& form) {
    form.text[std::string(ctl::txtLogFile)] = "";
    dialog.btnOk_Click();
  });
  // OK on an empty box writes nothing and the label keeps the stored path.
  EXPECT_THAT(registry.writes, IsEmpty());
  EXPECT_EQ(view.text[std::string(ctl::lblLogFile)], "d:\\a.log");
}

TEST_F(LogFileTest, BrowseTakesTheChosenFileAndIgnoresACancel) {
  StoreProfile("scale1");
  Start();
  // Answers are used in order: the first browse gets a path, the second gets "" and must leave the
  // box unchanged.
  host.saveFileAnswers = {"g:\\chosen.log", ""};
  RunDialog([](LogFileDialog& dialog, FakeView& form) {
    dialog.btnBrowse_Click();
    EXPECT_EQ(form.text[std::string(ctl::txtLogFile)], "g:\\chosen.log");
    dialog.btnBrowse_Click();
    EXPECT_EQ(form.text[std::string(ctl::txtLogFile)], "g:\\chosen.log");
    dialog.btnOk_Click();
  });
  // One title per browse: both opened the save dialog with the same title.
  EXPECT_THAT(host.saveFileTitles, ElementsAre("Select Log File", "Select Log File"));
  EXPECT_EQ(StoredLogFile(), "g:\\chosen.log");
}

// The file dialog takes the keyboard focus; whether a file was chosen or
// not, typing goes on in the path box afterwards, never to a mnemonic.
TEST_F(LogFileTest, AfterBrowseThePathBoxHasTheFocusWhetherAFileWasChosenOrNot) {
  StoreProfile("scale1");
  Start();
  // The cancelled browse comes first, so focus is checked both on a cancel and on a choice.
  host.saveFileAnswers = {"", "g:\\chosen.log"};
  std::vector<std::string> focusAfter;
  RunDialog([&focusAfter](LogFileDialog& dialog, FakeView& form) {
    for (int i = 0; i < 2; ++i) {
      // Cleared before each browse so focus left by the previous click can't pass the check.
      form.focus.clear();
      dialog.btnBrowse_Click();
      focusAfter.push_back(form.focus);
    }
    dialog.btnCancel_Click();
  });
  EXPECT_THAT(focusAfter, ElementsAre(std::string(ctl::txtLogFile), std::string(ctl::txtLogFile)));
}

TEST_F(LogFileTest, AProviderKeyThatCannotBeCreatedIsReportedOnceAndTheLabelStays) {
  Start();
  // After this every registry call fails, so SetLogFile can't create the provider key.
  registry.FailAllWith(ql::regerr::kFileNotFound);
  window->profile.SetLogFile("h:\\x.log");
  EXPECT_THAT(BoxTexts(), ElementsAre("Error trying to set the LogFile path."));
  EXPECT_EQ(dialogs.Shown()[0].title, "QLBalanceTool");
  // A failed store leaves the label at the default path.
  EXPECT_EQ(view.text[std::string(ctl::lblLogFile)], "c:\\OposAdmin.log");
}

TEST_F(LogFileTest, VerbosityIsStoredBesideTheLogFileAndShownAgainAtStart) {
  Start();
  // -1 means no verbosity was stored, so no item is selected.
  EXPECT_EQ(view.selection[std::string(ctl::lstVerbosity)], -1);
  window->UserSelected(ctl::lstVerbosity, 2);
  // Index 2 is stored as the text "2" beside LogFile under the provider key.
  EXPECT_EQ(StoredRaw(ProviderPath(), "LogVerbosity"), "2");
  EXPECT_EQ(StoredLogFile(), "c:\\OposAdmin.log");  // the key came with its path
  registry.writes.clear();
  // A fresh window selects the stored level from the registry without writing anything.
  AdminFixture::Start();
  EXPECT_EQ(view.Shown(ctl::lstVerbosity), "2 - Calls");
  EXPECT_THAT(registry.writes, IsEmpty());
}

}  // namespace
}  // namespace ql::admin::testing

namespace ql::admin::testing {
namespace {

// name labels the instantiation, length is the whole path's length in characters, and stored says
// whether OK accepts it.
struct PathCase {
  const char* name;
  std::size_t length;
  bool stored;
};

class LogFilePathLengthTest : public AdminFixture,
                              public ::testing::WithParamInterface<PathCase> {};

// A profile value is read into 100 bytes: a longer path would be stored and
// then shown as the default, so it is refused and the dialog stays open.
TEST_P(LogFilePathLengthTest, APathLongerThanAValueCanBeIsRefusedWithAMessage) {
  const PathCase& c = GetParam();
  StoreProfile("scale1");
  Start();
  // Creating a second profile after Start sets up the provider key with the default path, which a
  // refused path must leave intact.
  ASSERT_TRUE(window->profile.CreateProfile("scale2"));  // the provider entry
  registry.writes.clear();
  // "c:\\" is 3 characters and ".log" 4, so 7 are fixed and the rest is padding; for 99 that is 92
  // x's.
  const std::string path = "c:\\" + std::string(c.length - 7, 'x') + ".log";
  ASSERT_EQ(path.size(), c.length);
  bool closedFirstTime = false;
  host.logScripts.push_back([&](LogFileDialog& dialog, FakeView& form) {
    form.text[std::string(ctl::txtLogFile)] = path;
    dialog.btnOk_Click();
    // closed right after OK tells whether the path was accepted; a refused one leaves the dialog
    // open, so Cancel closes it to meet the host's check.
    closedFirstTime = form.closed;
    if (!form.closed) dialog.btnCancel_Click();
  });
  // The queued script runs when this button opens the dialog.
  window->UserClicked(ctl::btnSetLogFile);
  EXPECT_EQ(closedFirstTime, c.stored);
  const std::string shown = view.text[std::string(ctl::lblLogFile)];
  if (c.stored) {
    EXPECT_THAT(dialogs.Shown(), IsEmpty());
    EXPECT_EQ(StoredRaw(ProviderPath(), "LogFile"), path);
    EXPECT_EQ(shown, path);
  } else {
    EXPECT_THAT(BoxTexts(), ElementsAre("Please limit the LogFile path to 99 characters."));
    EXPECT_EQ(dialogs.Shown()[0].title, "Invalid entry");
    // A refused path writes nothing, and the default path set up by the second profile stays.
    EXPECT_THAT(registry.writes, IsEmpty());
    EXPECT_EQ(StoredRaw(ProviderPath(), "LogFile"), "c:\\OposAdmin.log");
    EXPECT_EQ(shown, "c:\\OposAdmin.log");
  }
}

std::string PathCaseName(const ::testing::TestParamInfo<PathCase>& param) {
  // Names each instantiation from PathCase::name, e.g.
  // Lengths/LogFilePathLengthTest.APathLongerThanAValueCanBeIsRefusedWithAMessage/NinetyNine.
  return param.param.name;
}

// 99 is the longest length accepted, 100 the shortest refused, 200 far past the limit.
INSTANTIATE_TEST_SUITE_P(Lengths, LogFilePathLengthTest,
                         ::testing::Values(PathCase{"NinetyNine", 99, true},
                                           PathCase{"OneHundred", 100, false},
                                           PathCase{"TwoHundred", 200, false}),
                         PathCaseName);

}  // namespace
}  // namespace ql::admin::testing
