// The window's control object: which one is in use, and a control-object
// call that fails as a call.
#include <gmock/gmock.h>

#include "FakeView.h"
#include "admin/Controls.h"

namespace ql::admin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The built-in control object whose automation fails where the test says.
class FailingControl : public ql::ScaleControl {
 public:
  // Keeps a pointer to a flag owned by the test, so the test can see when the window destroys this
  // control object; the flag must outlive the object.
  FailingControl(ql::Registry& registry, const ql::ServiceObjectFactory& factory, bool* released)
      : ScaleControl(registry, factory), released_(released) {}
  // Setting the flag here is the only sign the test gets that Form_Unload really let go of the
  // object.
  ~FailingControl() override { *released_ = true; }
  // Every call throws an AutomationError carrying the call's name, a numeric code and a text, so
  // whatever the window reads first during Start fails as a call would.
  std::int32_t ControlObjectVersion() override {
    throw ql::AutomationError("ControlObjectVersion", static_cast<long>(0x80020006UL),
                              "Unknown name");
  }

 private:
  bool* released_;
};

// Reads back the text the fake view holds for a control, looked up by its name.
class ControlObjectTest : public AdminFixture {
 protected:
  std::string Text(std::string_view control) { return view.text[std::string(control)]; }
};

// One way the window may come to its control object: whether a standard one is handed to
// ChooseControlObject, the reason given when it is not, and the notice text lblCONotice must then
// show.
struct ChoiceCase {
  const char* name;
  bool standardAvailable;
  const char* whyNot;
  const char* notice;
};

class ControlObjectChoiceTest : public ControlObjectTest,
                                public ::testing::WithParamInterface<ChoiceCase> {};

// controlObjects is called from Start; the counter shows the built-in factory is called only when
// no standard object is passed: 0 times with one, once without.
TEST_P(ControlObjectChoiceTest, TheFrameSaysOnceWhichControlObjectIsInUse) {
  const ChoiceCase& c = GetParam();
  int builtInsMade = 0;
  controlObjects = [&] {
    // ChooseControlObject gets this lambda rather than an object, so a built-in one is made only
    // if the choice falls to it.
    auto builtIn = [&]() -> std::unique_ptr<ql::OPOSScale> {
      ++builtInsMade;
      return std::make_unique<ql::ScaleControl>(registry, factory);
    };
    std::unique_ptr<ql::OPOSScale> standard;
    // With standardAvailable false the pointer stays null; that is how "none installed" and
    // "installed one fails" reach the chooser.
    if (c.standardAvailable) standard = std::make_unique<ql::ScaleControl>(registry, factory);
    return ChooseControlObject(std::move(standard), c.whyNot, builtIn);
  };
  Start();
  EXPECT_EQ(builtInsMade, c.standardAvailable ? 0 : 1);
  EXPECT_EQ(Text(ctl::lblCONotice), c.notice);
  // The other device pages say it too: a test passed through the built-in
  // one proves nothing of what a point-of-sale program loads.
  for (int page : {1, 3})
    EXPECT_EQ(Text(ctl::lblBuiltInNote[page]),
              c.standardAvailable ? ""
                                  : "The built-in control object is in use: point-of-sale "
                                    "programs need the standard OPOS Scale control object "
                                    "(OPOS.Scale) installed.")
        << page;
  // Both branches build a ScaleControl, so the description and the version "1006000" are the same
  // in every case.
  EXPECT_EQ(Text(ctl::lblCODescription), ql::ScaleControl::kControlObjectDescription);
  EXPECT_EQ(Text(ctl::lblCOVersion), "1006000");
  EXPECT_EQ(Text(ctl::lblState), "OPOS_S_CLOSED");
  // The choice is told on labels only, never in a message box.
  EXPECT_THAT(dialogs.Shown(), IsEmpty());
}

// Names each instantiated case after its name field, as in
// Choices/ControlObjectChoiceTest.TheFrameSaysOnce.../NoneInstalled.
std::string ChoiceName(const ::testing::TestParamInfo<ChoiceCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Choices, ControlObjectChoiceTest,
    ::testing::Values(
        ChoiceCase{"StandardOneInstalled", true, "", ""},
        ChoiceCase{"NoneInstalled", false, "",
                   "No OPOS Scale control object (OPOS.Scale) is installed: the built-in "
                   "control object is in use. Point-of-sale programs need the standard one "
                   "installed."},
        ChoiceCase{"InstalledOneFails", false, "Class not registered",
                   "The installed OPOS Scale control object (OPOS.Scale) could not be started "
                   "(Class not registered): the built-in control object is in use. "
                   "Point-of-sale programs need the standard one installed."}),
    ChoiceName);

TEST_F(ControlObjectTest, AFailedAutomationCallIsOneBoxAndTheWindowCarriesOn) {
  // A stored profile lets the test check that loading went on past the failed call.
  StoreProfile("alpha");
  bool released = false;
  controlObjects = [&] {
    // An empty reason with a non-null object makes the failing object the one in use.
    return ControlObjectChoice{std::make_unique<FailingControl>(registry, factory, &released), ""};
  };
  MainWindow& w = Start();
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  // The box text joins the call's name, "failed:", the error's text and its code in hex in
  // brackets.
  EXPECT_EQ(dialogs.Shown()[0].text, "ControlObjectVersion failed: Unknown name [0x80020006]");
  EXPECT_EQ(dialogs.Shown()[0].title, "OPOS Scale Control Object Error");
  EXPECT_EQ(dialogs.Shown()[0].icon, ql::MsgIcon::Exclamation);
  // The handler ended at the failure; the rest of the window is loaded.
  EXPECT_EQ(Text(ctl::lblCODescription), "");
  EXPECT_THAT(w.profile.lstProfiles.Items(), ElementsAre("alpha"));
  EXPECT_EQ(view.Shown(ctl::lstProfiles), "alpha");
  // The failed call leaves the object in place and closed.
  ASSERT_NE(w.OPOSScale1, nullptr);
  EXPECT_EQ(w.OPOSScale1->State(), OPOS_S_CLOSED);
  // Unloading destroys the object (the flag is set) and clears the window's pointer.
  w.Form_Unload();
  EXPECT_TRUE(released);
  EXPECT_EQ(w.OPOSScale1, nullptr);
}

}  // namespace
}  // namespace ql::admin::testing
