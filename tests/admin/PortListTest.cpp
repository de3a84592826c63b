// The port lists of the profile editor and the raw serial test: COM1 to
// COM10, then the ports the machine lists as present, marked, and a stored
// port that is neither shown as it is.
#include <gmock/gmock.h>

#include "FakeView.h"
#include "admin/Controls.h"
#include "admin/ProfileMapping.h"

namespace ql::admin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each value under this key names a device, and its string data names the port.
constexpr const char* kSerialComm = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

class PortListTest : public AdminFixture {
 protected:
  // The machine's ports, as Windows lists them: one value a device.
  void Present(const std::vector<std::pair<std::string, std::string>>& devices) {
    // Adds values to those already there and never removes one; dropping a port means deleting the
    // key.
    for (const auto& [device, name] : devices)
      registry.SetRawValue(kSerialComm, device, ql::kRegSz, name + '\0');
  }
  void FillSerialComm() {
    // Of these names only COM200, COM3 and COM12 reach the lists.
    Present({{"\\Device\\VCP1", "COM200"},
             {"\\Device\\Serial0", "COM3"},
             {"\\Device\\VCP0", "COM12"},
             // Names the service object would not open are not offered.
             {"\\Device\\Odd0", "com7"},
             {"\\Device\\Odd1", "COM300"},
             {"\\Device\\Odd2", "COM012"}});
    // A value whose type is not a string; it must add no port.
    registry.SetRawValue(kSerialComm, "\\Device\\Odd3", ql::kRegDword,
                         std::string("\x0b\0\0\0", 4));
  }
  std::vector<std::string> Items(std::string_view list) { return view.items[std::string(list)]; }
};

// COM1 to COM10 always appear; present ports above 10 follow in numeric order, so COM200, listed
// first in the map, still comes last. COM3 lies within the base range and is marked in place
// rather than added.
const std::vector<std::string> kFilledList = {"COM1",
                                              "COM2",
                                              "COM3 (present)",
                                              "COM4",
                                              "COM5",
                                              "COM6",
                                              "COM7",
                                              "COM8",
                                              "COM9",
                                              "COM10",
                                              "COM12 (present)",
                                              "COM200 (present)"};

TEST_F(PortListTest, TheEditorOffersThePresentPortsAndStoresTheChosenOnesName) {
  FillSerialComm();
  StoreProfile("lane1", {{"SerialPort", "COM12"}});
  Start();
  EXPECT_EQ(Items(ctl::lstSerialPort), kFilledList);
  EXPECT_EQ(view.Shown(ctl::lstSerialPort), "COM12 (present)");
  // Showing a profile writes nothing.
  EXPECT_THAT(registry.writes, IsEmpty());

  // Index 11 is "COM200 (present)"; the stored value is the bare name without the mark.
  window->UserSelected(ctl::lstSerialPort, 11);
  EXPECT_EQ(Stored("lane1", "SerialPort"), "COM200");
  // Index 2 is "COM3 (present)", stored as COM3.
  window->UserSelected(ctl::lstSerialPort, 2);
  EXPECT_EQ(Stored("lane1", "SerialPort"), "COM3");
  AdminFixture::Start();  // a fresh window reads it back
  EXPECT_EQ(view.Shown(ctl::lstSerialPort), "COM3 (present)");
}

TEST_F(PortListTest, AStoredPortShowsWhetherItIsThereAndLookingWritesNothing) {
  struct Case {
    const char* stored;
    const char* shown;
    std::size_t items;  // the list's length: an extra item for a text of its own
  };
  // COM17 and COM256 get "(stored, not present)" and an extra item; lowercase com12, COM012 and
  // COM257 get only "(stored)", even though the machine lists COM12. COM5 is in the base range and
  // is marked in place, keeping 12 items.
  const Case cases[] = {
      {"COM3", "COM3 (present)", 12},
      {"COM200", "COM200 (present)", 12},
      {"COM5", "COM5 (not present)", 12},
      {"COM17", "COM17 (stored, not present)", 13},
      {"COM256", "COM256 (stored, not present)", 13},
      {"com12", "com12 (stored)", 13},
      {"COM012", "COM012 (stored)", 13},
      {"COM257", "COM257 (stored)", 13},
  };
  FillSerialComm();
  // Each profile is named after its case's index in the array, lane0 to lane7.
  auto profile = [&cases](const Case& c) { return "lane" + std::to_string(&c - cases); };
  for (const Case& c : cases) StoreProfile(profile(c), {{"SerialPort", c.stored}});
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Choose(profile(c));
    EXPECT_EQ(view.Shown(ctl::lstSerialPort), c.shown);
    EXPECT_EQ(Items(ctl::lstSerialPort).size(), c.items);
    // Only the profile's own port is called absent.
    for (const std::string& item : Items(ctl::lstSerialPort)) {
      // The item showing the profile's own port is the one that may carry "not present".
      if (item == c.shown) continue;
      EXPECT_EQ(item.find("not present"), std::string::npos) << item;
    }
  }
  // Choosing eight profiles in turn writes nothing.
  EXPECT_THAT(registry.writes, IsEmpty());
}

TEST_F(PortListTest, AMachineThatListsNoPortsMarksNothing) {
  StoreProfile("lane1", {{"SerialPort", "COM5"}});
  StoreProfile("lane2", {{"SerialPort", "COM12"}});
  Start();
  Choose("lane1");
  // With no serial map key, only COM1 to COM10 appear, none of them marked.
  EXPECT_EQ(Items(ctl::lstSerialPort),
            (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
                                      "COM8", "COM9", "COM10"}));
  // Presence is unknown here: COM5 shows bare rather than "(not present)", and COM12 only as
  // "(stored)".
  EXPECT_EQ(view.Shown(ctl::lstSerialPort), "COM5");
  Choose("lane2");
  EXPECT_EQ(view.Shown(ctl::lstSerialPort), "COM12 (stored)");
  EXPECT_EQ(Items(ctl::lstScaleTestSerialPort).size(), 10u);
}

TEST_F(PortListTest, AnAdapterPluggedInLaterShowsWhenAProfileIsShownAgain) {
  StoreProfile("lane1", {{"SerialPort", "COM12"}});
  StoreProfile("lane2");
  Start();
  EXPECT_EQ(view.Shown(ctl::lstSerialPort), "COM12 (stored)");
  // The map changes after Start; the list is rebuilt only when a profile is shown, so another
  // profile is chosen first and then this one again.
  Present({{"\\Device\\VCP0", "COM12"}});
  Choose("lane2");
  Choose("lane1");
  EXPECT_EQ(view.Shown(ctl::lstSerialPort), "COM12 (present)");
}

// An adapter plugged in (or pulled) while the tool runs: the raw test's list
// follows when its page is shown and on "Refresh Device Names", keeps the
// port chosen, and chooses the profile's port once it is there.
TEST_F(PortListTest, TheRawTestRereadsThePortsOnItsPageAndOnRefresh) {
  StoreProfile("lane1", {{"SerialPort", "COM12"}});
  Start();
  const std::vector<std::string> tenPorts(kFilledList.begin(), kFilledList.begin() + 10);
  auto plain = [&tenPorts] {
    std::vector<std::string> items = tenPorts;
    // No map is filled here, so COM3 is listed unmarked.
    items[2] = "COM3";
    return items;
  };
  EXPECT_EQ(Items(ctl::lstScaleTestSerialPort), plain());
  window->UserSelected(ctl::SSTab1, static_cast<int>(Page::ScaleTest));
  // The profile's COM12 is neither listed nor present, so the raw test selects nothing.
  EXPECT_EQ(view.Shown(ctl::lstScaleTestSerialPort), "") << "COM12 is not there";
  window->UserSelected(ctl::SSTab1, static_cast<int>(Page::ScaleProfile));
  Present({{"\\Device\\VCP0", "COM12"}});
  // The adapter is added while another page is shown; showing the test page rereads the ports and
  // selects the profile's COM12.
  window->UserSelected(ctl::SSTab1, static_cast<int>(Page::ScaleTest));
  std::vector<std::string> with12 = plain();
  with12.push_back("COM12 (present)");
  EXPECT_EQ(Items(ctl::lstScaleTestSerialPort), with12);
  EXPECT_EQ(view.Shown(ctl::lstScaleTestSerialPort), "COM12 (present)");
  // While the page is shown: only Refresh Device Names reads them again.
  Present({{"\\Device\\VCP1", "COM200"}});
  EXPECT_EQ(Items(ctl::lstScaleTestSerialPort), with12);
  window->mnuRefreshDeviceNames_Click();
  with12.push_back("COM200 (present)");
  EXPECT_EQ(Items(ctl::lstScaleTestSerialPort), with12);
  EXPECT_EQ(view.Shown(ctl::lstScaleTestSerialPort), "COM12 (present)") << "the choice stays";
  // Index 11 is COM200: ten base ports, then COM12 at 10 and COM200 at 11.
  window->UserSelected(ctl::lstScaleTestSerialPort, 11);
  // The adapter on COM200 is pulled: the machine lists COM12 alone.
  ql::RegHandle map = 0;
  ASSERT_EQ(registry.OpenKey("HARDWARE\\DEVICEMAP", &map), 0);
  // Present only adds values, so COM200 is removed by deleting the whole key and listing COM12
  // again.
  ASSERT_EQ(registry.DeleteKey(map, "SERIALCOMM"), 0);
  registry.CloseKey(map);
  Present({{"\\Device\\VCP0", "COM12"}});
  window->mnuRefreshDeviceNames_Click();
  // Ten base ports plus COM12; the COM200 chosen before is gone, so nothing stays selected.
  EXPECT_EQ(Items(ctl::lstScaleTestSerialPort).size(), 11u);
  EXPECT_EQ(view.Shown(ctl::lstScaleTestSerialPort), "") << "a port pulled is no longer chosen";
  EXPECT_THAT(registry.writes, IsEmpty());
}

TEST_F(PortListTest, TheRawTestOpensThePresentPortItShows) {
  FillSerialComm();
  Start();
  EXPECT_EQ(Items(ctl::lstScaleTestSerialPort), kFilledList);
  // Every send gets the same scripted reply; this test checks only which port was opened.
  port.SetResponder([](const std::string&) {
    return std::vector<ql::ScriptedSerialPort::Chunk>{{1, "\nS00\r\x03"}};
  });
  // Pairs of list index and expected port number: index 4 is COM5, 10 is COM12, 11 is COM200, so
  // the number comes from the shown name, not the index.
  const std::pair<int, int> choices[] = {{4, 5}, {10, 12}, {11, 200}};
  for (auto [index, number] : choices) {
    SCOPED_TRACE(number);
    window->UserSelected(ctl::lstScaleTestSerialPort, index);
    window->UserSelected(ctl::lstScaleTestBaudRate, 3);
    window->UserSelected(ctl::lstScaleTestDataBits, 1);
    window->UserSelected(ctl::lstScaleTestParity, 0);
    window->UserSelected(ctl::lstScaleTestScaleFunction, 1);
    const int opens = port.OpenCount();
    window->UserClicked(ctl::cmdScaleTestSend);
    // The open is counted after the virtual pump has advanced.
    pump.Advance(100);
    EXPECT_EQ(port.OpenCount(), opens + 1);
    EXPECT_EQ(port.CommPort(), number);
  }
  // COM200 is still selected from the last loop, so this Send fails and one message box names the
  // port.
  port.SetMissingPorts({200});
  window->UserClicked(ctl::cmdScaleTestSend);
  EXPECT_THAT(BoxTexts(),
              ElementsAre("QL_OpenSerialPort failed to open COM: 200\nCOM200 cannot be opened"));
}

TEST_F(PortListTest, TheRawTestStartsFromAProfileOnAPresentPortAboveCom10) {
  FillSerialComm();
  StoreProfile("lane1", {{"SerialPort", "COM12"}});
  Start();
  // Showing the test page selects the profile's present port, even though it is above COM10.
  window->UserSelected(ctl::SSTab1, static_cast<int>(Page::ScaleTest));
  EXPECT_EQ(view.Shown(ctl::lstScaleTestSerialPort), "COM12 (present)");
}

}  // namespace
}  // namespace ql::admin::testing
