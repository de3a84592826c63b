// The administrator's raw serial test on the POSIX port and pump, against the
// scale simulator on a pseudo-terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "admin/AdminApp.h"
#include "admin/Controls.h"
#include "admin/RawSerialTestPage.h"
#include "common/ControlChars.h"
#include "common/MemoryRegistry.h"
#include "common/MessagePump.h"
#include "common/posix/PosixSerialPort.h"
#include "common/testing/RecordingDialogs.h"
#include "tools/SimulatorProcess.h"

namespace ql::admin {
namespace {

using ql::sim::SimulatorProcess;
using ql::sim::TempDir;

// Only the reply label matters here.
class LabelView : public View {
 public:
  // Stores each control's text by name so the test can read back what the page wrote to the reply
  // label.
  void SetText(std::string_view control, const std::string& text) override {
    text_[std::string(control)] = text;
  }
  // operator[] makes an unset control read as an empty string.
  std::string GetText(std::string_view control) override { return text_[std::string(control)]; }
  void SetEnabled(std::string_view, bool) override {}
  void SetVisible(std::string_view, bool) override {}
  void SetFocus(std::string_view) override {}
  void SetItems(std::string_view, const std::vector<std::string>&) override {}
  void SetSelection(std::string_view, int) override {}
  void SetChecked(std::string_view, bool) override {}
  void SelectAllText(std::string_view) override {}
  void SetPanelText(std::string_view, int, const std::string&) override {}
  void Close() override {}
  void Beep() override {}

 private:
  std::map<std::string, std::string> text_;
};

// Each value is the index chosen in the scale-function list; the cases below show what each one
// sends.
enum Function { kWeight = 0, kSetUnitPrice = 7, kTransaction = 10, kEnquiry = 11, kUnknown = 12 };

class PtyRawSerialTestPageTest : public ::testing::Test {
 protected:
  // The simulator's pseudo-terminal is linked as com3 in the temporary directory, where port_
  // looks up COM3.
  PtyRawSerialTestPageTest() : sim_(dir_.Path() + "/com3") {}

  // COM3, 9600 baud, 8 data bits, no parity, and the given function.
  void Send(int function) {
    page_.UserSelected(ctl::lstScaleTestSerialPort, 2);
    page_.UserSelected(ctl::lstScaleTestBaudRate, 3);
    page_.UserSelected(ctl::lstScaleTestDataBits, 1);
    page_.UserSelected(ctl::lstScaleTestParity, 0);
    page_.UserSelected(ctl::lstScaleTestScaleFunction, function);
    // The page opens the port only inside this click, so every send starts from a closed port.
    page_.cmdScaleTestSend_Click();
  }

  // Declared first: sim_ and port_ use its path while being built, and members are built in
  // declaration order.
  TempDir dir_;
  SimulatorProcess sim_;
  MemoryRegistry registry_;
  RecordingDialogs dialogs_;
  AdminApp app_{registry_, dialogs_, ProgramVersion{2, 0, 0, ""}};
  LabelView view_;
  PosixSerialPort port_{dir_.Path()};
  std::unique_ptr<MessagePump> pump_ = CreateSystemMessagePump();
  // Built last because it holds references to app_, view_, port_ and the pump.
  RawSerialTestPage page_{app_, view_, port_, *pump_};
};

TEST_F(PtyRawSerialTestPageTest, RawCommandsShowTheirRepliesSpelledOut) {
  struct Case {
    Function function;
    const char* sent;  // as the simulator logs it
    std::string reply;
  };
  sim_.Set("weight 1.25");
  sim_.Set("unitprice 2");
  // Order matters: the transaction comes after P1.23, so it reports that price and a total of 1.25
  // × 1.23 = 1.5375, shown as 1.54.
  const Case cases[] = {
      {kWeight, "W", "\n 1.250KG\r\nS00\r\x03"},
      {kSetUnitPrice, "P1.23", "\n\x06\r\x03"},
      {kTransaction, "X", "\n 1.250KG\r\nS00\r\n1.23\r\n1.54\r\x03"},
      {kEnquiry, "\\x05", "\nOPOS 1.0\r\x03"},
      {kUnknown, "q", "\n?\r\x03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    Send(c.function);
    EXPECT_EQ(page_.Response(), RenderControlChars(c.reply));
    EXPECT_EQ(view_.GetText(ctl::lblScaleTestScaleResponse),
              "From COM3 at 9600,n,8,1:\n" + RenderControlChars(c.reply));
    // Each "received" reply lists only what came since the previous one, so every case sees just
    // its own command.
    EXPECT_EQ(sim_.Command("received"), std::string("ok ") + c.sent);
    EXPECT_FALSE(port_.PortOpen()) << "the port is the page's only during a send";
  }
  EXPECT_TRUE(dialogs_.Shown().empty());
}

TEST_F(PtyRawSerialTestPageTest, SilentScaleIsSaidToHaveSentNoReply) {
  // A first good exchange shows the line works, so the later empty reply comes from the silence
  // alone.
  Send(kWeight);
  ASSERT_FALSE(page_.Response().empty());
  // "once" affects only the next command.
  sim_.Set("once silent");
  Send(kWeight);
  EXPECT_EQ(page_.Response(), "No reply came from the scale within 1000 ms.");
  EXPECT_FALSE(port_.PortOpen());
}

TEST_F(PtyRawSerialTestPageTest, PortHeldByAnotherProgramIsReported) {
  // A second port object on the same directory holds COM3, so the page's open is turned away.
  PosixSerialPort other(dir_.Path());
  other.SetCommPort(3);
  other.SetPortOpen(true);
  Send(kWeight);
  ASSERT_EQ(dialogs_.Shown().size(), 1u);
  // The system's reason follows the call's own words.
  EXPECT_THAT(dialogs_.Shown()[0].text,
              ::testing::StartsWith("QL_OpenSerialPort failed to open COM: 3\nCOM3 ("));
  EXPECT_THAT(dialogs_.Shown()[0].text, ::testing::EndsWith("): in use"));
  EXPECT_EQ(dialogs_.Shown()[0].title, "Communications Error");
  // Nothing follows "ok" because no command was sent once the open failed.
  EXPECT_EQ(sim_.Command("received"), "ok");
}

}  // namespace
}  // namespace ql::admin
