// The profile editor: showing stored values as they are, storing only the
// installer's choices, and the numeric boxes.
#include <gmock/gmock.h>

#include "FakeView.h"
#include "admin/Controls.h"
#include "admin/ProfileMapping.h"

namespace ql::admin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tests the scale profile editor in four parts: the mapping functions that turn stored registry
// texts into list indexes, check states and labels; showing each stored value without writing
// anything; storing a list choice or box click at once; and how the numeric boxes treat keys,
// pastes and losing focus. Each test stores profiles in the AdminFixture's fake registry with
// StoreProfile and opens the window with Start. It then drives the window through Choose,
// UserSelected, UserClicked and the ProfilePage numeric handlers. It checks the FakeView state,
// registry.writes and the recorded dialogs. The tables run as parameterized suites whose cases
// print and are named by their name field.
TEST(ProfileMappingTest, StoredTextsMapToTheItemsTheServiceObjectReadsThemAs) {
  // Each row pairs a mapping function with a stored text and the list index it must give, where -1
  // means no item stands for the text.
  struct Case {
    int (*map)(const std::string&);
    const char* text;
    int expected;
  };
  // Port texts "COM1" to "COM10" map to 0 to 9, so "COM0", "COM11", "com3" and "1200 " with its
  // trailing blank all give -1. "Space" shares item 0 with "None", and only the capitalized "Odd"
  // and "Even" give 1 and 2. Units take names, short forms or the numbers 1 to 4, one above the
  // index ("4" gives 3), so "0" gives -1. An empty UposVersion gives item 0, the same as "1.6".
  const Case cases[] = {
      {PortListIndex, "COM1", 0},        {PortListIndex, "COM10", 9},
      {PortListIndex, "com3", -1},       {PortListIndex, "COM11", -1},
      {PortListIndex, "COM0", -1},       {PortListIndex, "COMx", -1},
      {PortListIndex, "COM", -1},        {PortListIndex, "5", -1},
      {PortListIndex, "", -1},           {PortListIndex, "COM99999999999", -1},
      {BaudListIndex, "19200", 4},       {BaudListIndex, "38400", -1},
      {BaudListIndex, "1200 ", -1},      {DataBitsListIndex, "8", 1},
      {DataBitsListIndex, "9", -1},      {ParityListIndex, "None", 0},
      {ParityListIndex, "Space", 0},     {ParityListIndex, "SPACE", 0},
      {ParityListIndex, "Odd", 1},       {ParityListIndex, "odd", -1},
      {ParityListIndex, "Even", 2},      {ParityListIndex, "even", -1},
      {ParityListIndex, "Mark", -1},     {ParityListIndex, "", -1},
      {UnitsListIndex, "Grams", 0},      {UnitsListIndex, "gm", 0},
      {UnitsListIndex, "Kilograms", 1},  {UnitsListIndex, "kilograms", 1},
      {UnitsListIndex, "2", 1},          {UnitsListIndex, "Ounces", 2},
      {UnitsListIndex, "OZ", 2},         {UnitsListIndex, "4", 3},
      {UnitsListIndex, "lb", 3},         {UnitsListIndex, "Stones", -1},
      {UnitsListIndex, "0", -1},         {UnitsListIndex, "", -1},
      {UposVersionListIndex, "", 0},     {UposVersionListIndex, "1.6", 0},
      {UposVersionListIndex, "1.14", 1}, {UposVersionListIndex, "1.14 ", -1},
      {UposVersionListIndex, "1.8", -1}, {UposVersionListIndex, "114", -1},
  };
  // One loop covers every row, so the streamed text names the row that failed.
  for (const Case& c : cases) EXPECT_EQ(c.map(c.text), c.expected) << '"' << c.text << '"';
  // Only the exact capitals "YES" tick a box: "yes" and the empty text both leave it cleared.
  EXPECT_TRUE(CheckStateOf("YES"));
  EXPECT_FALSE(CheckStateOf("yes"));
  EXPECT_FALSE(CheckStateOf(""));
  // A text with no list item gets a label that marks it as stored, and an empty text gets "(not
  // set)".
  EXPECT_EQ(StoredItemLabel("38400"), "38400 (stored)");
  EXPECT_EQ(StoredItemLabel(""), "(not set)");
}

// Adds ShownState so that one table can check lists, check boxes and text boxes with a single
// string comparison.
class ProfileEditorTest : public AdminFixture {
 protected:
  // A list's shown item, a check box's state, or a text box's text.
  std::string ShownState(std::string_view control) {
    std::string c(control);
    // The control's kind is found by the FakeView map that already holds it: list items first,
    // then check states, and otherwise the text.
    if (view.items.count(c)) return view.Shown(control);
    // These two words are the ones ViewedValue::shown uses for a check box.
    if (view.checked.count(c)) return view.checked[c] ? "ticked" : "cleared";
    return view.text[c];
  }
};

// One stored value of a profile, as an installer may find it, and how the
// editor shows it.
struct ViewedValue {
  const char* name;
  const char* value;
  const char* stored;  // nullptr: the profile lacks the value
  std::string_view control;
  const char* shown;  // item, "ticked" / "cleared", or the text box's text
};

// A missing list value shows "(not set)", except DataBits, which shows "7", and UposVersion, which
// shows "1.6". A missing number shows "0". In "1500  ||| Initial MaximumWeight property" only the
// 1500 before the comment reaches the box.
const ViewedValue kViewedValues[] = {
    {"BaudRateNoItemFor", "BaudRate", "38400", ctl::lstBaudRate, "38400 (stored)"},
    {"BaudRateOfAnItem", "BaudRate", "19200", ctl::lstBaudRate, "19200"},
    {"BaudRateMissing", "BaudRate", nullptr, ctl::lstBaudRate, "(not set)"},
    {"PortInSmallLetters", "SerialPort", "com3", ctl::lstSerialPort, "com3 (stored)"},
    {"PortPastTheList", "SerialPort", "COM11", ctl::lstSerialPort, "COM11 (stored)"},
    {"PortOfAnItem", "SerialPort", "COM3", ctl::lstSerialPort, "COM3"},
    {"PortMissing", "SerialPort", nullptr, ctl::lstSerialPort, "(not set)"},
    {"DataBitsNoItemFor", "DataBits", "9", ctl::lstDataBits, "9 (stored)"},
    {"DataBitsMissing", "DataBits", nullptr, ctl::lstDataBits, "7"},
    {"ParitySpace", "Parity", "Space", ctl::lstParity, "None"},
    {"ParityInSmallLetters", "Parity", "even", ctl::lstParity, "even (stored)"},
    {"ParityMark", "Parity", "Mark", ctl::lstParity, "Mark (stored)"},
    {"UnitsAsNumber", "Initial_WeightUnits", "4", ctl::lstInitialWeightUnits, "Pounds"},
    {"UnitsAbbreviated", "Initial_WeightUnits", "kg", ctl::lstInitialWeightUnits, "Kilograms"},
    {"UnitsUnknown", "Initial_WeightUnits", "Stones", ctl::lstInitialWeightUnits,
     "Stones (stored)"},
    {"CapDisplayYesInSmallLetters", "Initial_CapDisplay", "yes", ctl::chkInitialCapDisplay,
     "cleared"},
    {"CapDisplayMissing", "Initial_CapDisplay", nullptr, ctl::chkInitialCapDisplay, "cleared"},
    {"CapDisplayTextYes", "Initial_CapDisplayText", "YES", ctl::chkInitialCapDisplayText, "ticked"},
    {"CapPriceCalculatingYes", "Initial_CapPriceCalculating", "YES",
     ctl::chkInitialCapPriceCalculating, "ticked"},
    {"CapTareWeightTrue", "Initial_CapTareWeight", "True", ctl::chkInitialCapTareWeight, "cleared"},
    {"CapZeroScaleNo", "Initial_CapZeroScale", "NO", ctl::chkInitialCapZeroScale, "cleared"},
    {"MaximumWeightWithComment", "Initial_MaximumWeight",
     "1500  ||| Initial MaximumWeight property", ctl::txtInitialMaximumWeight, "1500"},
    {"MaxDisplayTextChars", "Initial_MaxDisplayTextChars", "40", ctl::txtInitialMaxDisplayTextChars,
     "40"},
    {"MaximumWeightMissing", "Initial_MaximumWeight", nullptr, ctl::txtInitialMaximumWeight, "0"},
    {"MaxDisplayTextCharsMissing", "Initial_MaxDisplayTextChars", nullptr,
     ctl::txtInitialMaxDisplayTextChars, "0"},
    // Beyond what the box lets the installer type, yet what the service
    // object uses.
    {"MaximumWeightOverTheBoxesRange", "Initial_MaximumWeight", "250000",
     ctl::txtInitialMaximumWeight, "250000"},
    {"MaxDisplayTextCharsOverTheBoxesRange", "Initial_MaxDisplayTextChars", "999",
     ctl::txtInitialMaxDisplayTextChars, "999"},
    // Absent is the release the service object always presented.
    {"UposVersionMissing", "UposVersion", nullptr, ctl::lstUposVersion, "1.6"},
    {"UposVersion114", "UposVersion", "1.14", ctl::lstUposVersion, "1.14"},
    // Open fails on it: the installer must see it as it is.
    {"UposVersionUnknown", "UposVersion", "1.8", ctl::lstUposVersion, "1.8 (stored)"},
};

// The profile shown before: every list on its first item and every box
// ticked, or every list on its last item and every box cleared.
enum class Before { FirstItems, LastItems };

// Cases print by name, not as bytes.
void PrintTo(const ViewedValue& c, std::ostream* os) { *os << c.name; }
void PrintTo(Before before, std::ostream* os) {
  *os << (before == Before::FirstItems ? "after first items" : "after last items");
}

// Builds a profile whose values sit at one end of each list, so a state left over from it would
// differ from most viewed values. FirstItems puts every list on item 0 with every box "YES", and
// LastItems puts every list on its last item with every box "NO": for example BaudRate "19200" is
// index 4 of five items, and the numbers are 1 or the box limits.
std::vector<std::pair<std::string, std::string>> BeforeValues(Before before) {
  bool first = before == Before::FirstItems;
  std::vector<std::pair<std::string, std::string>> values = {
      {"SerialPort", first ? "COM1" : "COM10"},
      {"BaudRate", first ? "1200" : "19200"},
      {"DataBits", first ? "7" : "8"},
      {"Parity", first ? "None" : "Even"},
      {"Initial_WeightUnits", first ? "Grams" : "Pounds"},
      {"Initial_MaximumWeight", first ? "1" : "100000"},
      {"Initial_MaxDisplayTextChars", first ? "1" : "256"},
      {"UposVersion", first ? "1.6" : "1.14"}};
  // The five capability boxes all take the same value, so they are added in one loop after the
  // list values.
  for (const char* cap :
       {"Initial_CapDisplay", "Initial_CapDisplayText", "Initial_CapPriceCalculating",
        "Initial_CapTareWeight", "Initial_CapZeroScale"}) {
    values.emplace_back(cap, first ? "YES" : "NO");
  }
  return values;
}

// Each parameter pairs one viewed value with one earlier profile, and Combine crosses every row
// with both Before values.
class ViewingAProfileTest : public ProfileEditorTest,
                            public ::testing::WithParamInterface<std::tuple<ViewedValue, Before>> {
};

// A nullptr in stored gives a profile that lacks the value: the name goes in StoreProfile's third
// argument, not in its values.
TEST_P(ViewingAProfileTest, ShowsTheStoredValueAndWritesNothing) {
  const ViewedValue& c = std::get<0>(GetParam());
  StoreProfile("before", BeforeValues(std::get<1>(GetParam())));
  if (c.stored) {
    StoreProfile("viewed", {{c.value, c.stored}});
  } else {
    StoreProfile("viewed", {}, {c.value});
  }
  Start();  // shows "before"
  Choose("viewed");
  EXPECT_EQ(ShownState(c.control), c.shown);
  // Leaving the profile and coming back checks that a second load shows the same state.
  Choose("before");
  Choose("viewed");
  EXPECT_EQ(ShownState(c.control), c.shown);
  // Tabbing through the numeric boxes is looking too.
  for (std::string_view box : {ctl::txtInitialMaximumWeight, ctl::txtInitialMaxDisplayTextChars}) {
    // Gaining and losing focus without typing must store nothing, even when the box shows "0" for
    // a value the profile lacks.
    window->profile.NumericGotFocus(box);
    window->profile.NumericLostFocus(box);
  }
  EXPECT_EQ(ShownState(c.control), c.shown);
  EXPECT_THAT(dialogs.Shown(), IsEmpty());
  EXPECT_THAT(registry.writes, IsEmpty());
  // Stored gives "<no value>" for a value the profile lacks, so this also checks that no value was
  // created.
  EXPECT_EQ(Stored("viewed", c.value), c.stored ? c.stored : "<no value>");
}

// Test names must be unique, so the row name gets a suffix for each Before value.
std::string ViewedValueName(const ::testing::TestParamInfo<ViewingAProfileTest::ParamType>& param) {
  const ViewedValue& c = std::get<0>(param.param);
  bool first = std::get<1>(param.param) == Before::FirstItems;
  return std::string(c.name) + (first ? "_AfterFirstItems" : "_AfterLastItems");
}

INSTANTIATE_TEST_SUITE_P(StoredValues, ViewingAProfileTest,
                         ::testing::Combine(::testing::ValuesIn(kViewedValues),
                                            ::testing::Values(Before::FirstItems,
                                                              Before::LastItems)),
                         ViewedValueName);

// A list showing a stored text that none of its items stands for.
struct OwnItemChoice {
  const char* name;
  std::string_view list;
  // The registry value name that the list edits.
  const char* value;
  // A text that none of the list's own items stands for.
  const char* stored;
  std::size_t items;  // the list's own items; the stored text's item follows
  int other;          // another item to choose
  // The text expected in the registry after choosing `other`.
  const char* otherStored;
};

void PrintTo(const OwnItemChoice& c, std::ostream* os) { *os << c.name; }

class StoredItemTest : public ProfileEditorTest,
                       public ::testing::WithParamInterface<OwnItemChoice> {};

// The stored text gets an extra item appended after the list's own items, at index c.items. For
// BaudRate that is "38400 (stored)" at index 5 after five items: selecting index 5 writes nothing,
// while selecting 0 writes "BaudRate=1200" and leaves five items.
TEST_P(StoredItemTest, ChoosingItAgainStoresNothingAnotherItemStoresThatItem) {
  const OwnItemChoice& c = GetParam();
  StoreProfile("scale1", {{c.value, c.stored}});
  Start();
  auto& items = view.items[std::string(c.list)];
  // This is an ASSERT because the next steps index and take back() from this list.
  ASSERT_EQ(items.size(), c.items + 1);
  EXPECT_EQ(items.back(), std::string(c.stored) + " (stored)");
  // Selecting the appended item chooses again the text that is already stored.
  window->UserSelected(c.list, static_cast<int>(c.items));
  EXPECT_THAT(registry.writes, IsEmpty());
  EXPECT_EQ(Stored("scale1", c.value), c.stored);

  window->UserSelected(c.list, c.other);
  // Exactly one write is expected, recorded as "name=value".
  EXPECT_THAT(registry.writes, ElementsAre(std::string(c.value) + "=" + c.otherStored));
  EXPECT_EQ(Stored("scale1", c.value), c.otherStored);
  // The stored text has gone, and so has its item.
  EXPECT_EQ(items.size(), c.items);
  EXPECT_EQ(view.selection[std::string(c.list)], c.other);

  AdminFixture::Start();  // a fresh window reads the choice back
  // Once reloaded, the chosen text has its own item, so no item is appended again.
  EXPECT_EQ(view.selection[std::string(c.list)], c.other);
  EXPECT_EQ(view.items[std::string(c.list)].size(), c.items);
}

// The counts are each list's own items: ten ports, five baud rates, two data bit counts, three
// parities, four units and two UPOS releases. "com3" gets an item of its own because matching is
// case-sensitive, and choosing index 2 stores "COM3".
const OwnItemChoice kOwnItemChoices[] = {
    {"SerialPort", ctl::lstSerialPort, "SerialPort", "com3", 10, 2, "COM3"},
    {"BaudRate", ctl::lstBaudRate, "BaudRate", "38400", 5, 0, "1200"},
    {"DataBits", ctl::lstDataBits, "DataBits", "9", 2, 1, "8"},
    {"Parity", ctl::lstParity, "Parity", "Mark", 3, 0, "None"},
    {"WeightUnits", ctl::lstInitialWeightUnits, "Initial_WeightUnits", "Stones", 4, 1, "Kilograms"},
    {"UposVersion", ctl::lstUposVersion, "UposVersion", "1.8", 2, 1, "1.14"},
};

std::string OwnItemChoiceName(const ::testing::TestParamInfo<OwnItemChoice>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Lists, StoredItemTest, ::testing::ValuesIn(kOwnItemChoices),
                         OwnItemChoiceName);

// Profile "b" is stored with the fixture's defaults, so its BaudRate has an item. The list goes
// back to only its own items, and loading it writes nothing.
TEST_F(ProfileEditorTest, AnotherProfileDropsTheStoredTextsItem) {
  StoreProfile("a", {{"BaudRate", "38400"}});
  StoreProfile("b");
  Start();
  EXPECT_EQ(view.Shown(ctl::lstBaudRate), "38400 (stored)");
  Choose("b");
  EXPECT_EQ(view.items[std::string(ctl::lstBaudRate)], BaudRateItems());
  EXPECT_EQ(view.Shown(ctl::lstBaudRate), "9600");
  EXPECT_THAT(registry.writes, IsEmpty());
}

// Each choice is checked right after it is made, so a write held back until later would fail.
// Parity and UposVersion are each changed back once to show both directions are written.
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
      {ctl::lstUposVersion, 1, "UposVersion", "1.14"},
      {ctl::lstUposVersion, 0, "UposVersion", "1.6"},
      {ctl::lstUposVersion, 1, "UposVersion", "1.14"},
  };
  for (const Case& c : cases) {
    window->UserSelected(c.list, c.index);
    EXPECT_EQ(Stored("scale1", c.value), c.stored) << c.list;
  }
  // One click flips each box, and the new state is written at once as "YES" or "NO".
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
  EXPECT_EQ(view.Shown(ctl::lstUposVersion), "1.14");
  EXPECT_TRUE(view.checked[std::string(ctl::chkInitialCapTareWeight)]);
  EXPECT_FALSE(view.checked[std::string(ctl::chkInitialCapZeroScale)]);
}

// With no profile loaded, each choice falls back to the page's "no profile" face: first items,
// boxes cleared. Nothing reaches the registry.
TEST_F(ProfileEditorTest, WithoutAProfileChoicesFallBackAndNothingIsStored) {
  Start();
  window->UserSelected(ctl::lstBaudRate, 3);
  window->UserClicked(ctl::chkInitialCapDisplay);
  window->UserSelected(ctl::lstInitialWeightUnits, 2);
  window->UserSelected(ctl::lstUposVersion, 1);
  EXPECT_EQ(view.Shown(ctl::lstBaudRate), "1200");
  EXPECT_EQ(view.Shown(ctl::lstUposVersion), "1.6");
  EXPECT_EQ(view.Shown(ctl::lstInitialWeightUnits), "Grams");
  EXPECT_FALSE(view.checked[std::string(ctl::chkInitialCapDisplay)]);
  // With a profile loaded, leaving an emptied box would store "0", as the test of leaving a box
  // shows.
  view.text[std::string(ctl::txtInitialMaximumWeight)] = "";
  window->profile.NumericLostFocus(ctl::txtInitialMaximumWeight);
  EXPECT_THAT(registry.writes, IsEmpty());
}

// Types the keys one by one at the end of the text, as the box would.
std::string Type(ProfilePage& page, std::string_view box, const std::string& keys,
                 std::string text = "") {
  // The caret is at the end of the text and nothing is selected, and a false return means the box
  // refuses the key, so the text stays as it was.
  for (char key : keys) {
    if (!page.NumericKeyPress(box, key, text, text.size(), 0)) continue;
    // When the key is allowed, the helper applies backspace as the box would: it removes the last
    // character, and does nothing on an empty text.
    if (key == '\b') {
      if (!text.empty()) text.pop_back();
    } else {
      text += key;
    }
  }
  return text;
}

// A digit that would take the value over the box's limit is refused with one message, while
// letters, signs, blanks and periods are dropped silently. Leading zeros are kept while the value
// stays in range. In "2999", "29" is kept, then "299" and "2999" are both refused, which gives two
// messages.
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
    dialogs.Clear();
    EXPECT_EQ(Type(window->profile, c.box, c.keys), c.kept) << c.keys;
    // BoxTexts gives the texts of the dialogs shown, in order.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>(c.messages.begin(), c.messages.end())) << c.keys;
    // Every refusal uses the same title and the exclamation icon.
    for (const auto& box : dialogs.Shown()) {
      EXPECT_EQ(box.title, "Invalid entry");
      EXPECT_EQ(box.icon, ql::MsgIcon::Exclamation);
    }
  }
}

// NumericKeyPress takes the text, the selection start and the selection length, and the key
// replaces the selected span before the range check.
TEST_F(ProfileEditorTest, ADigitReplacesTheSelectedText) {
  Start();
  // "999" wholly selected, as after the box got the focus: 5 replaces it.
  EXPECT_TRUE(
      window->profile.NumericKeyPress(ctl::txtInitialMaxDisplayTextChars, '5', "999", 0, 3));
  // "25" with the caret before the 5: 2 + 9 + 5 = 295 is over 256.
  EXPECT_FALSE(
      window->profile.NumericKeyPress(ctl::txtInitialMaxDisplayTextChars, '9', "25", 1, 0));
  EXPECT_EQ(BoxTexts(),
            std::vector<std::string>{"Please limit numeric value entry to the range 0 - 256"});
  // Gaining focus selects the whole box, so the next digit replaces what is shown.
  window->profile.NumericGotFocus(ctl::txtInitialMaximumWeight);
  EXPECT_EQ(view.selectedAll, ctl::txtInitialMaximumWeight);
}

// An emptied box becomes "0" both in the box and in the registry. Initial_MaximumWeight is written
// with its comment suffix, while Initial_MaxDisplayTextChars is written bare.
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
  // After a reload the box shows 1500 without the suffix that was stored with it.
  AdminFixture::Start();
  EXPECT_EQ(view.text[std::string(ctl::txtInitialMaximumWeight)], "1500");
}

}  // namespace
}  // namespace ql::admin::testing

namespace ql::admin::testing {
namespace {

// One paste into a numeric box; kept is what NumericPaste must return.
struct PasteCase {
  const char* name;
  std::string_view box;
  const char* text;  // in the box, the caret at its end unless selected wholly
  bool selectAll;
  const char* pasted;
  bool kept;
};

class NumericPasteTest : public ProfileEditorTest,
                         public ::testing::WithParamInterface<PasteCase> {};

// A paste goes through the same rule as typed digits; what it would leave in
// the box is a number within the box's range, or the paste is refused.
TEST_P(NumericPasteTest, KeepsOnlyANumberWithinTheRange) {
  const PasteCase& c = GetParam();
  Start();
  const std::string text = c.text;
  // The paste either replaces the whole text or goes in at the caret after the last character.
  const std::size_t start = c.selectAll ? 0 : text.size();
  const std::size_t length = c.selectAll ? text.size() : 0;
  EXPECT_EQ(window->profile.NumericPaste(c.box, c.pasted, text, start, length), c.kept);
  if (c.kept) {
    EXPECT_THAT(dialogs.Shown(), IsEmpty());
  } else {
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].title, "Invalid entry");
    // The message is built from NumericLimit, so it names 100000 or 256 according to the box.
    EXPECT_EQ(dialogs.Shown()[0].text, "Please limit numeric value entry to the range 0 - " +
                                           std::to_string(ProfilePage::NumericLimit(c.box)));
  }
}

std::string PasteName(const ::testing::TestParamInfo<PasteCase>& param) { return param.param.name; }

// "12abc99999" is refused whole, not filtered down to its digits. "7" after "25" would make 257,
// which is over 256. "000256" is kept because its value is 256.
INSTANTIATE_TEST_SUITE_P(
    Pastes, NumericPasteTest,
    ::testing::Values(
        PasteCase{"LettersAmongDigits", ctl::txtInitialMaximumWeight, "", false, "12abc99999",
                  false},
        PasteCase{"ASign", ctl::txtInitialMaximumWeight, "", false, "-5", false},
        PasteCase{"Blanks", ctl::txtInitialMaxDisplayTextChars, "", false, " 25", false},
        PasteCase{"DigitsOverTheLimit", ctl::txtInitialMaxDisplayTextChars, "", false, "257",
                  false},
        PasteCase{"DigitsThatMakeTooMuch", ctl::txtInitialMaxDisplayTextChars, "25", false, "7",
                  false},
        PasteCase{"DigitsWithinTheLimit", ctl::txtInitialMaximumWeight, "", false, "100000", true},
        PasteCase{"DigitsReplacingTheSelection", ctl::txtInitialMaxDisplayTextChars, "999", true,
                  "256", true},
        PasteCase{"LeadingZeros", ctl::txtInitialMaxDisplayTextChars, "", false, "000256", true}),
    PasteName);

// Text that is no number brings one message, no write, and the box shows the stored value again.
TEST_F(ProfileEditorTest, LeavingABoxWithTextThatIsNoNumberStoresNothingAndShowsTheStoredValue) {
  StoreProfile("scale1", {{"Initial_MaximumWeight", "1500"}});
  Start();
  // Clearing the writes left by StoreProfile makes the later checks see only what the window
  // writes.
  registry.writes.clear();
  view.text[std::string(ctl::txtInitialMaximumWeight)] = "12abc99999";
  window->profile.NumericLostFocus(ctl::txtInitialMaximumWeight);
  EXPECT_THAT(BoxTexts(), ElementsAre("Please limit numeric value entry to the range 0 - 100000"));
  EXPECT_THAT(registry.writes, IsEmpty());
  EXPECT_EQ(Stored("scale1", "Initial_MaximumWeight"), "1500");
  EXPECT_EQ(view.text[std::string(ctl::txtInitialMaximumWeight)], "1500");
  // Over the range is refused the same way.
  view.text[std::string(ctl::txtInitialMaxDisplayTextChars)] = "300";
  window->profile.NumericLostFocus(ctl::txtInitialMaxDisplayTextChars);
  EXPECT_EQ(dialogs.Shown().size(), 2u);
  EXPECT_THAT(registry.writes, IsEmpty());
  // This profile lacks the value, so the box goes back to the "0" it showed for it.
  EXPECT_EQ(view.text[std::string(ctl::txtInitialMaxDisplayTextChars)], "0");
}

// The stored 999 is over the box's range, yet a refused entry brings back "999", not a value cut
// down to fit.
TEST_F(ProfileEditorTest, ARefusedEntryShowsTheStoredValueAsItIs) {
  StoreProfile("scale1", {{"Initial_MaxDisplayTextChars", "999"}});
  Start();
  registry.writes.clear();
  view.text[std::string(ctl::txtInitialMaxDisplayTextChars)] = "12abc";
  window->profile.NumericLostFocus(ctl::txtInitialMaxDisplayTextChars);
  EXPECT_THAT(BoxTexts(), ElementsAre("Please limit numeric value entry to the range 0 - 256"));
  EXPECT_EQ(view.text[std::string(ctl::txtInitialMaxDisplayTextChars)], "999");
  EXPECT_THAT(registry.writes, IsEmpty());
  // Leaving it again is no change.
  window->profile.NumericLostFocus(ctl::txtInitialMaxDisplayTextChars);
  // The box now matches what was stored, so leaving it again is no entry: there is no second
  // message and no write.
  EXPECT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_THAT(registry.writes, IsEmpty());
}

// Both values are missing, so both boxes show "0". A "0" typed over that is still the installer's
// choice and is written once per box, in the order the boxes were left.
TEST_F(ProfileEditorTest, WhatTheInstallerTypesIsStoredEvenWhenItReadsAsBefore) {
  StoreProfile("scale1", {}, {"Initial_MaximumWeight", "Initial_MaxDisplayTextChars"});
  Start();
  registry.writes.clear();
  // "0" typed over the "0" shown for a missing value: the installer chose it.
  for (std::string_view box : {ctl::txtInitialMaximumWeight, ctl::txtInitialMaxDisplayTextChars}) {
    window->profile.NumericGotFocus(box);
    // The '0' replaces the whole "0", which is selected from 0 with length 1.
    ASSERT_TRUE(window->profile.NumericKeyPress(box, '0', "0", 0, 1));
    view.text[std::string(box)] = "0";
    window->profile.NumericLostFocus(box);
    // Once stored, leaving it again stores nothing more.
    window->profile.NumericGotFocus(box);
    window->profile.NumericLostFocus(box);
  }
  EXPECT_THAT(registry.writes,
              ElementsAre("Initial_MaximumWeight=0  ||| Initial MaximumWeight property",
                          "Initial_MaxDisplayTextChars=0"));
}

}  // namespace
}  // namespace ql::admin::testing
