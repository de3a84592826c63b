// The profile editor: loading with fallbacks, storing on change, the rule
// that only a real change is a change, and the numeric boxes.
#include <gmock/gmock.h>

#include "FakeView.h"
#include "admin/Controls.h"
#include "admin/ProfileMapping.h"

namespace ql::admin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ProfileMappingTest, StoredTextsMapToListPositionsWithTheirFallbacks) {
  struct Case {
    int (*map)(const std::string&);
    const char* text;
    int expected;
  };
  const Case cases[] = {
      {PortListIndex, "COM1", 0},       {PortListIndex, "com3", 2},
      {PortListIndex, "COM10", 9},      {PortListIndex, "COM11", 0},
      {PortListIndex, "COM0", 0},       {PortListIndex, "COMx", 0},
      {PortListIndex, "COM", 0},        {PortListIndex, "5", 0},
      {PortListIndex, "", 0},           {PortListIndex, "COM99999999999", 0},
      {BaudListIndex, "19200", 4},      {BaudListIndex, "38400", 3},
      {BaudListIndex, "1200 ", 3},      {DataBitsListIndex, "8", 1},
      {DataBitsListIndex, "9", 0},      {ParityListIndex, "None", 0},
      {ParityListIndex, "Space", 0},    {ParityListIndex, "SPACE", 0},
      {ParityListIndex, "odd", 1},      {ParityListIndex, "Even", 2},
      {ParityListIndex, "Mark", 2},     {UnitsListIndex, "Kilograms", 1},
      {UnitsListIndex, "kilograms", 3}, {UnitsListIndex, "4", 3},
      {UnitsListIndex, "Grams", 0},     {UnitsListIndex, "Ounces", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(c.map(c.text), c.expected) << '"' << c.text << '"';
  EXPECT_TRUE(CheckStateOf("YES"));
  EXPECT_FALSE(CheckStateOf("yes"));
  EXPECT_FALSE(CheckStateOf(""));
}

class ProfileEditorTest : public AdminFixture {};

TEST_F(ProfileEditorTest, OddStoredTextsShowTheirFallbackItems) {
  StoreProfile("odd", {{"SerialPort", "com3"},
                       {"BaudRate", "38400"},
                       {"Parity", "space"},
                       {"Initial_WeightUnits", "Pounds"},
                       {"Initial_CapDisplay", "yes"}});
  Start();
  EXPECT_EQ(view.Shown(ctl::lstSerialPort), "COM3");
  EXPECT_EQ(view.Shown(ctl::lstBaudRate), "9600");
  EXPECT_EQ(view.Shown(ctl::lstParity), "None");
  EXPECT_EQ(view.Shown(ctl::lstInitialWeightUnits), "Pounds");
  EXPECT_FALSE(view.checked[std::string(ctl::chkInitialCapDisplay)]);
}

TEST_F(ProfileEditorTest, EveryChoiceIsStoredAtOnceAndShownAgainOnLoad) {
  StoreProfile("scale1");
  Start();
  struct Case {
    std::string_view list;
    int index;
    const char* value;
    const char* stored;
  };
  const Case cases[] = {
      {ctl::lstSerialPort, 4, "SerialPort", "COM5"},
      {ctl::lstBaudRate, 4, "BaudRate", "19200"},
      {ctl::lstDataBits, 1, "DataBits", "8"},
      {ctl::lstParity, 1, "Parity", "Odd"},
      {ctl::lstParity, 0, "Parity", "None"},
      {ctl::lstInitialWeightUnits, 1, "Initial_WeightUnits", "Kilograms"},
  };
  for (const Case& c : cases) {
    window->UserSelected(c.list, c.index);
    EXPECT_EQ(Stored("scale1", c.value), c.stored) << c.list;
  }
  window->UserClicked(ctl::chkInitialCapTareWeight);
  window->UserClicked(ctl::chkInitialCapZeroScale);
  EXPECT_EQ(Stored("scale1", "Initial_CapTareWeight"), "YES");
  EXPECT_EQ(Stored("scale1", "Initial_CapZeroScale"), "NO");

  AdminFixture::Start();  // a fresh window reads them back
  EXPECT_EQ(view.Shown(ctl::lstSerialPort), "COM5");
  EXPECT_EQ(view.Shown(ctl::lstBaudRate), "19200");
  EXPECT_EQ(view.Shown(ctl::lstDataBits), "8");
  EXPECT_EQ(view.Shown(ctl::lstParity), "None");
  EXPECT_EQ(view.Shown(ctl::lstInitialWeightUnits), "Kilograms");
  EXPECT_TRUE(view.checked[std::string(ctl::chkInitialCapTareWeight)]);
  EXPECT_FALSE(view.checked[std::string(ctl::chkInitialCapZeroScale)]);
}

TEST_F(ProfileEditorTest, LoadingWritesOnlyTheControlsWhoseShownValueChanges) {
  StoreProfile("a");
  StoreProfile("b");  // the same values as a
  StoreProfile("c", {{"BaudRate", "38400"}, {"DataBits", "8"}, {"Initial_CapDisplay", "NO"}});
  Start();
  registry.writes.clear();
  Choose("b");
  EXPECT_THAT(registry.writes, IsEmpty());
  Choose("c");
  // 38400 shows as 9600, which was already shown: no change, nothing stored.
  EXPECT_THAT(registry.writes, ElementsAre("DataBits=8", "Initial_CapDisplay=NO"));
  EXPECT_EQ(Stored("c", "BaudRate"), "38400");
}

TEST_F(ProfileEditorTest, WithoutAProfileChoicesFallBackAndNothingIsStored) {
  Start();
  window->UserSelected(ctl::lstBaudRate, 3);
  window->UserClicked(ctl::chkInitialCapDisplay);
  window->UserSelected(ctl::lstInitialWeightUnits, 2);
  EXPECT_EQ(view.Shown(ctl::lstBaudRate), "1200");
  EXPECT_EQ(view.Shown(ctl::lstInitialWeightUnits), "Grams");
  EXPECT_FALSE(view.checked[std::string(ctl::chkInitialCapDisplay)]);
  view.text[std::string(ctl::txtInitialMaximumWeight)] = "";
  window->profile.NumericLostFocus(ctl::txtInitialMaximumWeight);
  EXPECT_THAT(registry.writes, IsEmpty());
}

// Types the keys one by one at the end of the text, as the box would.
std::string Type(ProfilePage& page, std::string_view box, const std::string& keys,
                 std::string text = "") {
  for (char key : keys) {
    if (!page.NumericKeyPress(box, key, text, text.size(), 0)) continue;
    if (key == '\b') {
      if (!text.empty()) text.pop_back();
    } else {
      text += key;
    }
  }
  return text;
}

TEST_F(ProfileEditorTest, NumericBoxesKeepDigitsUpToTheirLimit) {
  Start();
  struct Case {
    std::string_view box;
    const char* keys;
    const char* kept;
    std::vector<std::string> messages;
  };
  const std::string weightMsg = "Please limit numeric value entry to the range 0 - 100000";
  const std::string charsMsg = "Please limit numeric value entry to the range 0 - 256";
  const Case cases[] = {
      {ctl::txtInitialMaximumWeight, "100001", "10000", {weightMsg}},
      {ctl::txtInitialMaximumWeight, "100000", "100000", {}},
      {ctl::txtInitialMaxDisplayTextChars, "257", "25", {charsMsg}},
      {ctl::txtInitialMaxDisplayTextChars, "256", "256", {}},
      {ctl::txtInitialMaxDisplayTextChars, "2a-5 .\b6", "26", {}},
      {ctl::txtInitialMaxDisplayTextChars, "0000256", "0000256", {}},
      {ctl::txtInitialMaxDisplayTextChars, "2999", "29", {charsMsg, charsMsg}},
  };
  for (const Case& c : cases) {
    dialogs.shown.clear();
    EXPECT_EQ(Type(window->profile, c.box, c.keys), c.kept) << c.keys;
    EXPECT_EQ(BoxTexts(), std::vector<std::string>(c.messages.begin(), c.messages.end())) << c.keys;
    for (const auto& box : dialogs.shown) {
      EXPECT_EQ(box.title, "Invalid entry");
      EXPECT_EQ(box.icon, ql::MsgIcon::Exclamation);
    }
  }
}

TEST_F(ProfileEditorTest, ADigitReplacesTheSelectedText) {
  Start();
  // "999" wholly selected, as after the box got the focus: 5 replaces it.
  EXPECT_TRUE(
      window->profile.NumericKeyPress(ctl::txtInitialMaxDisplayTextChars, '5', "999", 0, 3));
  // "25" with the caret before the 5: 2 + 9 + 5 = 295 is over 256.
  EXPECT_FALSE(
      window->profile.NumericKeyPress(ctl::txtInitialMaxDisplayTextChars, '9', "25", 1, 0));
  window->profile.NumericGotFocus(ctl::txtInitialMaximumWeight);
  EXPECT_EQ(view.selectedAll, ctl::txtInitialMaximumWeight);
}

TEST_F(ProfileEditorTest, LeavingABoxStoresItsTextAndAnEmptyBoxAsZero) {
  StoreProfile("scale1");
  Start();
  view.text[std::string(ctl::txtInitialMaximumWeight)] = "";
  window->profile.NumericLostFocus(ctl::txtInitialMaximumWeight);
  EXPECT_EQ(view.text[std::string(ctl::txtInitialMaximumWeight)], "0");
  EXPECT_EQ(Stored("scale1", "Initial_MaximumWeight"), "0  ||| Initial MaximumWeight property");
  view.text[std::string(ctl::txtInitialMaxDisplayTextChars)] = "40";
  window->profile.NumericLostFocus(ctl::txtInitialMaxDisplayTextChars);
  EXPECT_EQ(Stored("scale1", "Initial_MaxDisplayTextChars"), "40");
  // The comment never reaches the box.
  view.text[std::string(ctl::txtInitialMaximumWeight)] = "1500";
  window->profile.NumericLostFocus(ctl::txtInitialMaximumWeight);
  AdminFixture::Start();
  EXPECT_EQ(view.text[std::string(ctl::txtInitialMaximumWeight)], "1500");
}

}  // namespace
}  // namespace ql::admin::testing
