// The raw serial test: selection checks, the claimed port, the exchange and
// its 1000 ms time-out on the virtual clock.
#include <gmock/gmock.h>

#include "FakeView.h"
#include "admin/Controls.h"

namespace ql::admin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Chunks = std::vector<ql::ScriptedSerialPort::Chunk>;

// Fixture for the raw serial test page: the constructor starts the admin window, page() returns
// its scale test page, and tests drive it through window events while reading the fake view, the
// dialog recorder, the scripted port and the virtual-clock pump.
class RawSerialTestPageTest : public AdminFixture {
 protected:
  RawSerialTestPageTest() { Start(); }
  RawSerialTestPage& page() { return window->scaleTest; }
  // COM5, 9600 baud, 7 data bits, even parity, and the function at index.
  void SelectAll(int function = 0) {
    window->UserSelected(ctl::lstScaleTestSerialPort, 4);
    window->UserSelected(ctl::lstScaleTestBaudRate, 3);
    window->UserSelected(ctl::lstScaleTestDataBits, 0);
    window->UserSelected(ctl::lstScaleTestParity, 2);
    window->UserSelected(ctl::lstScaleTestScaleFunction, function);
  }
  void Send() { window->UserClicked(ctl::cmdScaleTestSend); }
  std::string Label() { return view.text[std::string(ctl::lblScaleTestScaleResponse)]; }
  // The label after an exchange through SelectAll's port and settings.
  static std::string FromCom5(const std::string& shown) {
    return "From COM5 at 9600,e,7,1:\n" + shown;
  }
  // The scale answers every write with these chunks.
  void Answer(Chunks chunks) {
    // The responder runs when the page writes its command, so the Send button's state is sampled
    // mid-exchange; each chunk is an arrival time in ms after the write and the text that arrives
    // then.
    port.SetResponder([this, chunks](const std::string&) {
      sendEnabledDuringWait = view.IsEnabled(ctl::cmdScaleTestSend);
      return chunks;
    });
  }
  // Starts true so that a responder that never ran leaves the disabled-during-wait check failing.
  bool sendEnabledDuringWait = true;
};

TEST_F(RawSerialTestPageTest, SendChecksTheSelectionsInOrder) {
  const std::vector<std::pair<std::string_view, const char*>> steps = {
      {ctl::lstScaleTestSerialPort, "Please select a 'serial port' first."},
      {ctl::lstScaleTestBaudRate, "Please select a 'baud rate' first."},
      {ctl::lstScaleTestDataBits, "Please select 'data bits' first."},
      {ctl::lstScaleTestParity, "Please select a 'parity' first."},
      {ctl::lstScaleTestScaleFunction, "Please select a 'scale function' first."},
  };
  // Each pass presses Send with one more list chosen, expects the message for the first unchosen
  // list, then chooses index 0 there; no open count shows the checks stop the exchange before the
  // port.
  for (const auto& [list, message] : steps) {
    dialogs.Clear();
    Send();
    ASSERT_THAT(BoxTexts(), ElementsAre(message));
    EXPECT_EQ(dialogs.Shown()[0].title, "QLBalanceTool");
    EXPECT_EQ(dialogs.Shown()[0].icon, ql::MsgIcon::None);
    window->UserSelected(list, 0);
  }
  EXPECT_EQ(port.OpenCount(), 0);
}

// The raw test starts from the selected profile's port and settings; a
// stored text that no item stands for leaves that list's choice alone, and
// the installer's own choices stay until another profile is selected.
TEST_F(RawSerialTestPageTest, StartsFromTheSelectedProfilesPortAndSettings) {
  // "com3" is lower case and matches no port item, so choosing "odd" keeps COM4 in the port list
  // while its other three values apply.
  StoreProfile(
      "front",
      {{"SerialPort", "COM4"}, {"BaudRate", "19200"}, {"DataBits", "8"}, {"Parity", "Odd"}});
  StoreProfile(
      "odd", {{"SerialPort", "com3"}, {"BaudRate", "2400"}, {"DataBits", "7"}, {"Parity", "Even"}});
  Start();
  auto chosen = [this] {
    window->UserSelected(ctl::SSTab1, static_cast<int>(Page::ScaleTest));
    std::vector<std::string> shown;
    for (std::string_view list : {ctl::lstScaleTestSerialPort, ctl::lstScaleTestBaudRate,
                                  ctl::lstScaleTestDataBits, ctl::lstScaleTestParity})
      shown.push_back(view.Shown(list));
    return shown;
  };
  EXPECT_THAT(chosen(), ElementsAre("COM4", "19200", "8", "Odd"));
  Choose("odd");
  EXPECT_THAT(chosen(), ElementsAre("COM4", "2400", "7", "Even"));
  // Index 0 of the baud list is 1200, as ScaleTestSettings(0, 1, 0) shows.
  window->UserSelected(ctl::lstScaleTestBaudRate, 0);
  EXPECT_THAT(chosen(), ElementsAre("COM4", "1200", "7", "Even"));
  registry.writes.clear();
  Choose("front");
  EXPECT_THAT(chosen(), ElementsAre("COM4", "19200", "8", "Odd"));
  EXPECT_THAT(registry.writes, IsEmpty()) << "choosing writes nothing";
}

TEST_F(RawSerialTestPageTest, AClaimedDeviceKeepsThePortAndSaysHowToFreeIt) {
  SelectAll();
  // A stale label, so the empty label afterwards proves the refusal clears it.
  view.text[std::string(ctl::lblScaleTestScaleResponse)] = "old";
  // The predicate is asked on Send; while it returns true, the page shows the box and never opens
  // the port.
  page().SetDeviceHoldsPort([] { return true; });
  Send();
  EXPECT_THAT(BoxTexts(),
              ElementsAre("Cannot acces the serial port because it is currently in use by the "
                          "Service Object.\nTo run this scale test, you must first click on the "
                          "'ReleaseDevice' button \non the Common tab panel to make the port "
                          "available."));
  EXPECT_EQ(dialogs.Shown()[0].title, "QLBalanceTool");
  EXPECT_EQ(Label(), "");
  EXPECT_EQ(port.OpenCount(), 0);

  page().SetDeviceHoldsPort([] { return false; });  // after ReleaseDevice
  Answer({{10, "\n0\r\x03"}});
  Send();
  EXPECT_EQ(port.OpenCount(), 1);
  EXPECT_EQ(Label(), FromCom5("<LF>0<CR><ETX>"));
}

TEST_F(RawSerialTestPageTest, AWeightReplyIsShownWithItsControlCharactersSpelledOut) {
  SelectAll(0);
  // Halves arrive at 20 and 30 ms and join into "\n1 kg\r\x03"; line feed, space, carriage return
  // and ETX are spelled out, and the wait ends at 30 ms on the ETX, far short of the 1000 ms
  // time-out.
  Answer({{20, "\n1 k"}, {30, "g\r\x03"}});
  Send();
  EXPECT_EQ(Label(), FromCom5("<LF>1<SP>kg<CR><ETX>"));
  EXPECT_THAT(port.Written(), ElementsAre("W\r"));
  EXPECT_EQ(port.CommPort(), 5);
  EXPECT_EQ(port.Settings(), "9600,e,7,1");
  EXPECT_FALSE(port.PortOpen());
  EXPECT_EQ(port.CloseCount(), 1);
  EXPECT_FALSE(sendEnabledDuringWait);
  EXPECT_TRUE(view.IsEnabled(ctl::cmdScaleTestSend));
  EXPECT_EQ(view.focus, ctl::cmdScaleTestSend) << "disabled while focused, it gets the focus back";
  EXPECT_FALSE(page().RxWaiting());
  EXPECT_TRUE(page().RxComplete());
  EXPECT_EQ(pump.NowMs(), 30u);     // ended on the frame, not the timer
  EXPECT_LE(pump.WaitCount(), 3u);  // slept between arrivals
  EXPECT_EQ(pump.ActiveTimerCount(), 0u);
  EXPECT_THAT(dialogs.Shown(), IsEmpty());
}

TEST_F(RawSerialTestPageTest, ASecondSendWhileAReplyIsAwaitedIsRefused) {
  SelectAll(0);
  // The responder runs during the wait, so the nested click finds an exchange in progress; one
  // write, one open and no box show that it is refused without a message.
  port.SetResponder([this](const std::string&) {
    page().cmdScaleTestSend_Click();  // e.g. a click that reached the page during the wait
    return Chunks{{10, "\n0\r\x03"}};
  });
  Send();
  EXPECT_THAT(port.Written(), ElementsAre("W\r"));
  EXPECT_EQ(port.OpenCount(), 1);
  EXPECT_EQ(Label(), FromCom5("<LF>0<CR><ETX>"));
  EXPECT_THAT(dialogs.Shown(), IsEmpty());
}

TEST_F(RawSerialTestPageTest, EachFunctionSendsItsBytesWithACarriageReturn) {
  const char* expected[] = {"W\r",     "S\r", "Z\r", "u\r", "A\r",    "m\r", "C\r",
                            "P1.23\r", "p\r", "s\r", "X\r", "\x05\r", "q\r"};
  ASSERT_EQ(page().lstScaleTestScaleFunction.Count(), 13);
  // A framed reply at 5 ms ends each of the 13 exchanges at once.
  Answer({{5, "\n?\r\x03"}});
  for (int i = 0; i < 13; ++i) {
    SelectAll(i);
    Send();
    EXPECT_EQ(port.Written().back(), expected[i]) << i;
  }
  EXPECT_EQ(page().lstScaleTestScaleFunction.Items()[11], "Scale enquiry:  <ENQ><CR>");
}

TEST_F(RawSerialTestPageTest, AFailedSendOnAnotherPortLeavesNoEarlierReplyStanding) {
  SelectAll(0);
  Answer({{10, "\n1 kg\r\x03"}});
  Send();
  EXPECT_EQ(Label(), FromCom5("<LF>1<SP>kg<CR><ETX>"));
  // Port index 2 is COM3 and baud index 4 is 19200, so the failed open is reported under
  // "19200,e,7,1" with none of the earlier "1 kg" reply.
  port.SetMissingPorts({3});
  window->UserSelected(ctl::lstScaleTestSerialPort, 2);
  window->UserSelected(ctl::lstScaleTestBaudRate, 4);
  dialogs.Clear();
  Send();
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].title, "Communications Error");
  EXPECT_EQ(Label(), "From COM3 at 19200,e,7,1:\nNothing was sent: the port could not be opened.");
  EXPECT_EQ(page().Response().find("kg"), std::string::npos);
}

TEST(ScaleTestSettingsTest, SettingsTextFollowsTheLists) {
  // Arguments are the baud, data-bits and parity list indices; for example (4, 1, 1) gives 19200,
  // 8 and odd, and each of the three results ends in one stop bit.
  EXPECT_EQ(ScaleTestSettings(3, 0, 2), "9600,e,7,1");
  EXPECT_EQ(ScaleTestSettings(0, 1, 0), "1200,n,8,1");
  EXPECT_EQ(ScaleTestSettings(4, 1, 1), "19200,o,8,1");
}

TEST_F(RawSerialTestPageTest, RepliesThatAreLateOrUnframedShowNothingAfterOneSecond) {
  struct Case {
    const char* name;
    Chunks chunks;
  };
  // The first reply completes 200 ms too late, the second has a byte before its line feed, and the
  // third never comes; each must end exactly 1000 ms after Send.
  const Case cases[] = {
      {"completed after 1200 ms", {{100, "\n1 kg"}, {1200, "\r\x03"}}},
      {"not starting with a line feed", {{10, "x\n1 kg\r\x03"}}},
      {"silent scale", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same page and port serve every case, so the stale label checks that the time-out text
    // replaces whatever came before.
    view.text[std::string(ctl::lblScaleTestScaleResponse)] = "old";
    SelectAll();
    Answer(c.chunks);
    std::uint64_t start = pump.NowMs();
    Send();
    EXPECT_EQ(Label(), FromCom5("No reply came from the scale within 1000 ms."));
    EXPECT_EQ(pump.NowMs() - start, 1000u);
    EXPECT_FALSE(page().RxWaiting());
    EXPECT_FALSE(page().RxComplete());
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(pump.ActiveTimerCount(), 0u);
    pump.Advance(2000);  // stale bytes of a closed exchange vanish
  }
  EXPECT_THAT(dialogs.Shown(), IsEmpty());
}

TEST_F(RawSerialTestPageTest, PortFailuresAreReportedAsCommunicationsErrors) {
  struct Case {
    const char* name;
    std::function<void(ql::ScriptedSerialPort&)> fault;
    const char* message;
    const char* label;  // what the reply label shows afterwards: never an older reply
  };
  const Case cases[] = {
      // Each box gives the system's reason after the failed call.
      {"open", [](ql::ScriptedSerialPort& p) { p.SetMissingPorts({5}); },
       "QL_OpenSerialPort failed to open COM: 5\nCOM5 cannot be opened",
       "From COM5 at 1200,n,7,1:\nNothing was sent: the port could not be opened."},
      {"write", [](ql::ScriptedSerialPort& p) { p.SetFailWrite(true); },
       "QL_TransmitToScale failed\nwrite failed",
       "From COM5 at 1200,n,7,1:\nNothing was sent: the port refused the command."},
      {"close", [](ql::ScriptedSerialPort& p) { p.SetFailClose(true); },
       "QL_CloseSerialPort failed to close COM: 5\nCOM5 cannot be closed",
       "From COM5 at 1200,n,7,1:\n<LF>0<CR><ETX>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own port, view and page, so its fault cannot carry over to the fixture's
    // port; only the dialog recorder is shared, hence the Clear.
    ql::ScriptedSerialPort faulty(pump);
    faulty.SetResponder([](const std::string&) { return Chunks{{1, "\n0\r\x03"}}; });
    c.fault(faulty);
    FakeView pageView;
    RawSerialTestPage testPage(app, pageView, faulty, pump);
    for (ListControl* l : {&testPage.lstScaleTestSerialPort, &testPage.lstScaleTestBaudRate,
                           &testPage.lstScaleTestDataBits, &testPage.lstScaleTestParity,
                           &testPage.lstScaleTestScaleFunction}) {
      // Port index 4 with index 0 elsewhere gives COM5 at "1200,n,7,1".
      l->Select(l == &testPage.lstScaleTestSerialPort ? 4 : 0);
    }
    pageView.text[std::string(ctl::lblScaleTestScaleResponse)] = "old";
    dialogs.Clear();
    testPage.cmdScaleTestSend_Click();
    ASSERT_THAT(BoxTexts(), ElementsAre(c.message));
    EXPECT_EQ(dialogs.Shown()[0].title, "Communications Error");
    EXPECT_EQ(dialogs.Shown()[0].icon, ql::MsgIcon::Exclamation);
    // The close case still shows the reply because it arrived before the close failed; the open
    // and write cases replace "old" with why nothing was sent.
    EXPECT_EQ(pageView.text[std::string(ctl::lblScaleTestScaleResponse)], c.label);
    // After each failure, Send is enabled again and holds the focus.
    EXPECT_TRUE(pageView.IsEnabled(ctl::cmdScaleTestSend));
    EXPECT_EQ(pageView.focus, ctl::cmdScaleTestSend);
  }
}

}  // namespace
}  // namespace ql::admin::testing
