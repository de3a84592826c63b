/*
 * Drives the raw serial test page, which sends one chosen scale command over the page's own serial
 * port and shows and records what comes back. A send click reads the five lists, applies the
 * settings, and checks that the device pages do not hold the port. It then opens the port,
 * transmits the command with a carriage return, and waits in ReceiveReply until a framed reply, a
 * port error or the time-out ends the wait. The flags gbln_RxWaiting, gbln_RxComplete, noReply_,
 * sent_ and lastError_ are shared between the send path, the timer callback and Form_Unload. Each
 * exchange is written to the page's label and to the session report.
 */
#include "admin/RawSerialTestPage.h"

#include <algorithm>

#include "admin/Controls.h"
#include "admin/ProfileMapping.h"
#include "common/ControlChars.h"
#include "common/ScaleReply.h"

namespace ql::admin {

namespace {
// Title of every box raised by CommError.
constexpr const char* kCommErrorTitle = "Communications Error";
}  // namespace

// Built once on first call and returned by reference, so list positions and command texts stay
// aligned for the life of the program.
const std::vector<ScaleFunction>& ScaleFunctions() {
  // Order matters: the function list is filled from this vector, and a selected list index is used
  // directly to index it when sending.
  static const std::vector<ScaleFunction> functions = {
      {"Request weight:  W<CR>", "W"},
      {"Request status:  S<CR>", "S"},
      {"Zero the scale:  Z<CR>", "Z"},
      {"Request units-of-measure:  u<CR>", "u"},
      {"Request attributes:  A<CR>", "A"},
      {"Request max weight:  m<CR>", "m"},
      {"Request max display text chars: C<CR>  (optional)", "C"},
      {"Set unit price (to 1.23): P1.23<CR>", "P1.23"},
      {"Read unit price: p<CR>", "p"},
      {"Read sales price: s<CR>", "s"},
      {"Read transaction: X<CR>", "X"},
      {"Scale enquiry:  <ENQ><CR>", "\x05"},
      {"Unrecognized command:  q<CR>", "q"},
  };
  return functions;
}

// The list positions map to items: baud and data-bits text come from their item lists, and parity
// from a letter table. With baud item "9600", data-bits item "7" and parity index 2, the result is
// "9600,e,7,1".
std::string ScaleTestSettings(int baudIndex, int dataBitsIndex, int parityIndex) {
  // Parity letters by list position: 0 is n, 1 is o, 2 is e.
  static const char kParityLetters[] = {'n', 'o', 'e'};
  // at() throws on a baud or data-bits index outside its list; the stop bits are always 1.
  return BaudRateItems().at(static_cast<std::size_t>(baudIndex)) + "," +
         kParityLetters[parityIndex] + "," +
         DataBitsItems().at(static_cast<std::size_t>(dataBitsIndex)) + ",1";
}

namespace {
// The display texts of ScaleFunctions, in the same order, for the function list.
std::vector<std::string> FunctionItems() {
  std::vector<std::string> items;
  for (const ScaleFunction& f : ScaleFunctions()) items.emplace_back(f.item);
  return items;
}
}  // namespace

// The four setting lists and the function list are filled here; the port names behind the port
// list are filled by RefreshPortList below.
RawSerialTestPage::RawSerialTestPage(AdminApp& app, View& view, ql::SerialPort& port,
                                     ql::MessagePump& pump)
    : lstScaleTestSerialPort(view, ctl::lstScaleTestSerialPort, SerialPortItems()),
      lstScaleTestBaudRate(view, ctl::lstScaleTestBaudRate, BaudRateItems()),
      lstScaleTestDataBits(view, ctl::lstScaleTestDataBits, DataBitsItems()),
      lstScaleTestParity(view, ctl::lstScaleTestParity, ParityItems()),
      lstScaleTestScaleFunction(view, ctl::lstScaleTestScaleFunction, FunctionItems()),
      app_(app),
      view_(view),
      MSComm1(port),
      pump_(pump),
      timCommTimeout(pump.CreateTimer([this] { timCommTimeout_Timer(); })) {
  // One reply wait lasts kScaleReplyTimeoutMs; the timer's callback is timCommTimeout_Timer.
  timCommTimeout->SetInterval(ql::kScaleReplyTimeoutMs);
  // Stays off until ReceiveReply starts a wait.
  timCommTimeout->SetEnabled(false);
  // portNames_ is empty until this refresh, so list items and port names line up only from here
  // on.
  RefreshPortList();
}

// Rebuilds the port list from the ports the registry lists, falling back to SerialPortList's own
// list when the registry call fails. The chosen port is kept by name, not by position.
bool RawSerialTestPage::RefreshPortList() {
  std::vector<int> present;
  const bool listed = app_.Reg().ListSerialPorts(&present);
  PortList ports = SerialPortList(listed ? &present : nullptr);
  // Nothing changes when both the names and the shown items are the same, so an open drop-down is
  // not disturbed.
  if (ports.names == portNames_ && ports.items == lstScaleTestSerialPort.Items()) return false;
  const int chosen = lstScaleTestSerialPort.Index();
  // Remembered before portNames_ is replaced, since the index belongs to the old list.
  const std::string name = chosen >= 0 ? portNames_[static_cast<std::size_t>(chosen)] : "";
  portNames_ = std::move(ports.names);
  lstScaleTestSerialPort.SetItems(std::move(ports.items));
  // A port that is no longer listed gives -1 and is not selected again.
  const int index = PortNameIndex(name);
  if (index >= 0) lstScaleTestSerialPort.Select(index);
  return true;
}

// Select(-1) leaves each list with no choice, so Send refuses until each one is chosen again.
void RawSerialTestPage::ClearSelections() {
  for (ListControl* list : {&lstScaleTestSerialPort, &lstScaleTestBaudRate, &lstScaleTestDataBits,
                            &lstScaleTestParity, &lstScaleTestScaleFunction}) {
    list->Select(-1);
  }
}

// Each list is set on its own: a stored value with no matching item leaves only that list as it
// was.
void RawSerialTestPage::ChooseProfileSettings(const std::string& device) {
  // With no device named there is no profile to read.
  if (device.empty()) return;
  basWinReg& reg = app_.Reg();
  // Each list paired with the index of the stored value; the registry calls default to "" when a
  // value is missing.
  const struct {
    ListControl* list;
    int index;
  } picks[] = {{&lstScaleTestSerialPort, PortNameIndex(reg.GetSerialPort(device, ""))},
               {&lstScaleTestBaudRate, BaudListIndex(reg.GetBaudRate(device, ""))},
               {&lstScaleTestDataBits, DataBitsListIndex(reg.GetDataBits(device, ""))},
               {&lstScaleTestParity, ParityListIndex(reg.GetParity(device, ""))}};
  // The bounds check also guards lists whose mapping yields an index past their item count.
  for (const auto& p : picks)
    if (p.index >= 0 && p.index < p.list->Count()) p.list->Select(p.index);
}

// Same lookup as ChooseProfileSettings, limited to the port list.
void RawSerialTestPage::ChooseProfilePort(const std::string& device) {
  if (device.empty()) return;
  const int index = PortNameIndex(app_.Reg().GetSerialPort(device, ""));
  if (index >= 0) lstScaleTestSerialPort.Select(index);
}

// The list's item for a port name: above COM10 only ports the machine has
// are listed, so a profile on another keeps the list unselected.
int RawSerialTestPage::PortNameIndex(const std::string& name) const {
  // First match wins; a name not in the list, including "", yields -1.
  const auto it = std::find(portNames_.begin(), portNames_.end(), name);
  return it == portNames_.end() ? -1 : static_cast<int>(it - portNames_.begin());
}

// Used where no port is named, such as clearing the label before a send.
void RawSerialTestPage::ShowResponse(const std::string& text) {
  // Response() returns this bare text, without the port and settings prefix added by
  // ShowResponseFrom.
  response_ = text;
  view_.SetText(ctl::lblScaleTestScaleResponse, text);
}

// A reply is only evidence with the port and settings it came through: a
// reply left standing under another port's name misleads.
void RawSerialTestPage::ShowResponseFrom(int port, const std::string& settings,
                                         const std::string& text) {
  // The stored response is the bare text; only the label carries the prefix, such as "From COM3 at
  // 9600,e,7,1:".
  response_ = text;
  view_.SetText(ctl::lblScaleTestScaleResponse,
                "From COM" + std::to_string(port) + " at " + settings + ":\n" + text);
}

// Every port failure on this page is reported through this box with the exclamation icon.
void RawSerialTestPage::CommError(const std::string& text) {
  app_.Box(text, kCommErrorTitle, ql::MsgIcon::Exclamation);
}

// failed picks the Failed or Passed outcome; the test page never records Neither.
void RawSerialTestPage::Record(int port, const std::string& settings, const std::string& command,
                               const std::string& result, const std::string& reason,
                               const std::string& reply, bool failed) {
  // The call reads "Scale Test COM<port>", and the arguments are the settings plus the command
  // with its carriage return spelled out by RenderControlChars.
  app_.report.Add({app_.timeOfDay(), "Scale Test COM" + std::to_string(port),
                   settings + ", " + RenderControlChars(command + "\r"), result, reason, reply,
                   failed ? ReportCall::Outcome::Failed : ReportCall::Outcome::Passed});
}

// Validates the lists, applies the settings, refuses if the device holds the port, then runs one
// exchange and reports it. The port is closed and the button re-enabled on each path that reaches
// the exchange.
void RawSerialTestPage::cmdScaleTestSend_Click() {
  // A click that arrives while a reply is awaited is refused: there is one
  // port and one exchange at a time.
  if (sending_) return;
  // Lists are checked in this order, so the first unselected one names the message shown.
  struct Check {
    ListControl* list;
    const char* message;
  };
  for (const Check& c :
       {Check{&lstScaleTestSerialPort, "Please select a 'serial port' first."},
        Check{&lstScaleTestBaudRate, "Please select a 'baud rate' first."},
        Check{&lstScaleTestDataBits, "Please select 'data bits' first."},
        Check{&lstScaleTestParity, "Please select a 'parity' first."},
        Check{&lstScaleTestScaleFunction, "Please select a 'scale function' first."}}) {
    // -1 means nothing is chosen; the first gap ends the click after its box.
    if (c.list->Index() < 0) {
      app_.Box(c.message);
      return;
    }
  }
  // The list index is used to index portNames_, which RefreshPortList keeps in step with the list
  // items.
  int port =
      ql::PortNumberOfName(portNames_[static_cast<std::size_t>(lstScaleTestSerialPort.Index())]);
  std::string settings = ScaleTestSettings(
      lstScaleTestBaudRate.Index(), lstScaleTestDataBits.Index(), lstScaleTestParity.Index());
  // The function list was filled from ScaleFunctions in the same order, so its index selects the
  // command.
  std::string command =
      ScaleFunctions()[static_cast<std::size_t>(lstScaleTestScaleFunction.Index())].command;

  // Settings are applied before the port is opened, so bad settings stop the click before anything
  // is sent.
  try {
    MSComm1.SetSettings(settings);
  } catch (const ql::SerialError& e) {
    // Settings are refused before any port is touched, so no close is needed on this path.
    ShowResponseFrom(port, settings, "Nothing was sent: the port refused the settings.");
    Record(port, settings, command, "settings refused", e.what(), "", true);
    CommError("QL_OpenSerialPort failed to open COM:" + ql::SignedNumberText(port) + "\n" +
              e.what());
    return;
  }

  // Checked after the settings, and before sending_ is set, so this refusal leaves the button as
  // it was.
  if (DeviceHoldsPort()) {
    ShowResponse("");
    app_.Box(
        "Cannot acces the serial port because it is currently in use by the Service Object.\n"
        "To run this scale test, you must first click on the 'ReleaseDevice' button \n"
        "on the Common tab panel to make the port available.");
    return;
  }

  // Set before the port work: WaitForEvents inside the exchange dispatches messages, and a second
  // click arriving then is refused by the guard above.
  sending_ = true;
  // Cleared so the reason recorded belongs to this exchange only.
  lastError_.clear();
  view_.SetEnabled(ctl::cmdScaleTestSend, false);
  // A failed open has already raised its own box and set lastError_.
  if (OpenTestPort(port)) {
    ShowResponse("");
    // sent_ and noReply_ are set by this call and decide which message and record follow.
    const std::string reply = SendAndReceive(command);
    const std::string noReply =
        "No reply came from the scale within " + std::to_string(ql::kScaleReplyTimeoutMs) + " ms.";
    // The three cases are checked in order: not sent, timed out, then the reply with its control
    // characters made visible.
    ShowResponseFrom(port, settings,
                     !sent_     ? std::string("Nothing was sent: the port refused the command.")
                     : noReply_ ? noReply
                                : RenderControlChars(reply));
    // A reply that is empty without a time-out means the port failed while reading, so lastError_
    // gives the reason.
    if (!sent_) {
      Record(port, settings, command, "not sent", lastError_, "", true);
    } else if (noReply_ || reply.empty()) {
      // A time-out reason wins over lastError_, since a time-out needs no port error.
      Record(port, settings, command, "no reply", noReply_ ? noReply : lastError_, "", true);
    } else {
      // Only this case is recorded as passed.
      Record(port, settings, command, "reply", "", RenderControlChars(reply), false);
    }
  } else {
    // No exchange happened, so no reply text is shown.
    ShowResponseFrom(port, settings, "Nothing was sent: the port could not be opened.");
    Record(port, settings, command, "port not opened", lastError_, "", true);
  }
  // Runs after a failed open too; CloseTestPort closes only a port that is open.
  CloseTestPort(port);
  // Re-enabled on every path past the open, whether the exchange succeeded or not.
  view_.SetEnabled(ctl::cmdScaleTestSend, true);
  // Disabling the button took the focus away from it; the installer's next
  // Enter or Space should send again.
  view_.SetFocus(ctl::cmdScaleTestSend);
  // Cleared last, after focus is restored, so the next click is accepted.
  sending_ = false;
}

// Closes any open port before switching the port number, then opens it and empties the output
// buffer. Any SerialError is kept in lastError_ and shown.
bool RawSerialTestPage::OpenTestPort(int port) {
  try {
    // The port number is changed only while the port is closed.
    if (MSComm1.PortOpen()) MSComm1.SetPortOpen(false);
    MSComm1.SetCommPort(static_cast<std::int16_t>(port));
    MSComm1.SetPortOpen(true);
    // Nothing queued earlier goes out ahead of the command.
    MSComm1.ClearOutput();
    return true;
  } catch (const ql::SerialError& e) {
    lastError_ = e.what();
    CommError("QL_OpenSerialPort failed to open COM:" + ql::SignedNumberText(port) + "\n" +
              e.what());
    return false;
  }
}

// Both buffers are emptied first, so bytes from an earlier exchange are not read as this command's
// reply.
bool RawSerialTestPage::TransmitToScale(const std::string& text) {
  try {
    MSComm1.ClearInput();
    MSComm1.ClearOutput();
    MSComm1.Output(text);
    return true;
  } catch (const ql::SerialError& e) {
    lastError_ = e.what();
    // Returning false sets sent_ to false in SendAndReceive, which skips the wait.
    CommError(std::string("QL_TransmitToScale failed\n") + e.what());
    return false;
  }
}

// Waits for one framed reply, reading whatever has arrived on each pass. The loop ends on a framed
// reply (complete), on a port error, or when timCommTimeout_Timer or Form_Unload clears
// gbln_RxWaiting during WaitForEvents.
std::string RawSerialTestPage::ReceiveReply() {
  // Both flags are set before the timer starts, so a time-out that fires mid-wait sees a wait
  // still running.
  gbln_RxWaiting = true;
  gbln_RxComplete = false;
  timCommTimeout->SetEnabled(true);
  ql::ReplyAssembler reply;
  while (gbln_RxWaiting && !gbln_RxComplete) {
    try {
      // Read even when the reply can no longer become one (no <LF>, or
      // noise): what is read is kept bounded, and the wait still sleeps.
      if (MSComm1.InBufferCount() > 0) reply.Append(MSComm1.Input());
    } catch (const ql::SerialError& e) {
      // The port went away: nothing more can arrive.
      lastError_ = e.what();
      // The timer is stopped so it cannot mark this ended wait as timed out.
      timCommTimeout->SetEnabled(false);
      gbln_RxWaiting = false;
      break;
    }
    // Checked after each read; once framed, the wait ends without sleeping again.
    if (ql::IsFramed(reply)) {
      timCommTimeout->SetEnabled(false);
      gbln_RxWaiting = false;
      // Only this path marks the reply complete, which is the sole case the text is returned.
      gbln_RxComplete = true;
      break;
    }
    // Sleeps until bytes, a message or the time-out arrive; never spins.
    pump_.WaitForEvents(&MSComm1);
  }
  // A partial reply, a time-out or a port error all give "".
  return gbln_RxComplete ? reply.Text() : std::string();
}

// Appends the carriage return each command is sent with, then waits for the reply only if the
// write succeeded.
std::string RawSerialTestPage::SendAndReceive(const std::string& command) {
  // Reset per exchange; only the timer callback sets it again.
  noReply_ = false;
  // sent_ records whether the command reached the port, which the send click uses to tell "not
  // sent" from "no reply".
  sent_ = TransmitToScale(command + "\r");
  if (!sent_) return "";
  return ReceiveReply();
}

// Closing a port that is not open does nothing and counts as success.
bool RawSerialTestPage::CloseTestPort(int port) {
  try {
    // A close failure is shown but leaves the click's result as it was.
    if (MSComm1.PortOpen()) MSComm1.SetPortOpen(false);
    return true;
  } catch (const ql::SerialError& e) {
    CommError("QL_CloseSerialPort failed to close COM:" + ql::SignedNumberText(port) + "\n" +
              e.what());
    return false;
  }
}

// Single-shot: the timer disables itself, and only a wait still running counts as a missing reply.
void RawSerialTestPage::timCommTimeout_Timer() {
  timCommTimeout->SetEnabled(false);
  // A reply still awaited when the time is up never came whole.
  if (gbln_RxWaiting && !gbln_RxComplete) noReply_ = true;
  // Ends the wait loop in ReceiveReply at its next check.
  gbln_RxWaiting = false;
}

// Stops the timer and ends a running wait so the receive loop leaves at its next check.
void RawSerialTestPage::Form_Unload() {
  timCommTimeout->SetEnabled(false);
  gbln_RxWaiting = false;
}

// Routes a selection to the page's list with that name; false tells the caller the list is not on
// this page.
bool RawSerialTestPage::UserSelected(std::string_view list, int index) {
  for (ListControl* l : {&lstScaleTestSerialPort, &lstScaleTestBaudRate, &lstScaleTestDataBits,
                         &lstScaleTestParity, &lstScaleTestScaleFunction}) {
    if (l->Name() == list) {
      l->Select(index);
      return true;
    }
  }
  return false;
}

// Only the Send button is handled here; false passes other controls on.
bool RawSerialTestPage::UserClicked(std::string_view control) {
  if (control != ctl::cmdScaleTestSend) return false;
  cmdScaleTestSend_Click();
  return true;
}

}  // namespace ql::admin
