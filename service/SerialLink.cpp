// The serial link: port configuration, open and close, one command and its
// framed reply.
#include <string>

#include "common/ControlChars.h"
#include "common/Opos_h.h"
#include "common/QLCommands.h"
#include "common/QlScal_h.h"
#include "service/clsQLSCL.h"

namespace ql {

std::int16_t clsQLSCL::PortNameToNumber(const std::string& name) { return PortNumberOfName(name); }

std::string clsQLSCL::BuildCommSettings(const std::string& baud, const std::string& parity,
                                        const std::string& dataBits, const std::string& stopBits) {
  std::string letter;
  if (parity == "Even")
    letter = "e";
  else if (parity == "Odd")
    letter = "o";
  else if (profile::IsNoParityWord(parity))
    letter = "n";
  return baud + "," + letter + "," + dataBits + "," + stopBits;
}

bool clsQLSCL::YesToBoolean(const std::string& text) { return text == "YES"; }

bool clsQLSCL::SetCommPort(std::int16_t port) {
  try {
    mobj_MSComm1->SetCommPort(port);
    return true;
  } catch (const SerialError&) {
    return false;
  }
}

bool clsQLSCL::SetCommSettings(const std::string& settings) {
  try {
    mobj_MSComm1->SetSettings(settings);
    return true;
  } catch (const SerialError&) {
    return false;
  }
}

void clsQLSCL::ShowCommsError(const std::string& text) {
  if (portGone_) {
    if (outageBoxShown_) {
      if (Tracing(TraceLevel::Errors))
        Trace(TraceLevel::Errors, "no box, the device is still gone: " + text);
      return;
    }
    outageBoxShown_ = true;
  }
  MessageBoxRequest box;
  box.text = text;
  box.title = kCommsErrorTitle;
  box.icon = MsgIcon::Exclamation;
  box.buttons = MsgButtons::Ok;
  env_.dialogs.MessageBox(box);
}

bool clsQLSCL::OpenSerialPort(std::int16_t port, std::string* failure) {
  try {
    // A port left open is closed before the number is selected: the
    // control refuses a new number while its port is open.
    if (mobj_MSComm1->PortOpen()) {
      mobj_MSComm1->SetPortOpen(false);
      line_.Closed();
    }
    mobj_MSComm1->SetCommPort(port);
    mobj_MSComm1->SetPortOpen(true);
    mobj_MSComm1->ClearOutput();
    portGone_ = outageBoxShown_ = false;
    // An earlier instance's or program's answers may still come.
    line_.Opened();
    return true;
  } catch (const SerialError& e) {
    if (failure) *failure = e.what();
    return false;
  }
}

void clsQLSCL::NoteIfDeviceGone() {
  if (portGone_ || !mobj_MSComm1 || !mobj_MSComm1->DeviceGone()) return;
  portGone_ = true;
  if (Tracing(TraceLevel::Errors))
    Trace(TraceLevel::Errors, "COM" + std::to_string(mint_CommPort) +
                                  ": the device has gone away; the next call opens the port again");
}

bool clsQLSCL::ReopenGonePort(std::string* reason) {
  NoteIfDeviceGone();
  if (!portGone_) return true;
  const bool reopened = OpenSerialPort(mint_CommPort, reason);
  if (Tracing(TraceLevel::Errors))
    Trace(TraceLevel::Errors, "COM" + std::to_string(mint_CommPort) +
                                  (reopened ? ": opened again after the device went away"
                                            : ": still gone: " + *reason));
  if (!reopened) {
    // Whatever the port still holds is the dead one's: nothing to wait on.
    try {
      if (mobj_MSComm1->PortOpen()) mobj_MSComm1->SetPortOpen(false);
    } catch (const SerialError&) {
    }
    line_.Closed();
  }
  // Reopened, the line is suspect: the old device's reply may yet come.
  return reopened;
}

std::string OpenPortFailureText(std::int16_t port, const std::string& reason) {
  std::string text = "QL_OpenSerialPort failed to open COM:" + SignedNumberText(port);
  return reason.empty() ? text : text + "\n" + reason;
}

bool clsQLSCL::QL_OpenSerialPort(std::int16_t port) {
  std::string reason;
  if (OpenSerialPort(port, &reason)) return true;
  ShowCommsError(OpenPortFailureText(port, reason));
  return false;
}

bool clsQLSCL::QL_CloseSerialPort() {
  std::int16_t port = 0;
  try {
    port = mobj_MSComm1->CommPort();
    if (mobj_MSComm1->PortOpen()) mobj_MSComm1->SetPortOpen(false);
    // A closed port carries no reply.
    line_.Closed();
    return true;
  } catch (const SerialError& e) {
    ShowCommsError("QL_CloseSerialPort failed to close COM:" + SignedNumberText(port) + "\n" +
                   e.what());
    return false;
  }
}

bool clsQLSCL::QL_TransmitToScale(const std::string& text, const std::function<bool()>& wanted) {
  mbln_TxFailed = false;
  sentExchange_.reset();
  unsentStatus_ = 0;
  std::string gone;
  if (!ReopenGonePort(&gone)) {
    mbln_TxFailed = true;
    ShowCommsError("QL_TransmitToScale failed\n" + gone);
    return false;
  }
  // A release or close while the line is busy ends the command quietly:
  // the caller says why.
  auto stillWanted = [&] {
    return mobj_MSComm1 && mobj_MSComm1->PortOpen() && (!wanted || wanted());
  };
  std::string reason;
  std::int32_t status = 0;
  ++callExchanges_;
  switch (line_.Send(text, stillWanted, &sentExchange_, &status, &reason)) {
    case ScaleLine::Sent::Yes:
      mbln_RxWaiting = true;
      mbln_RxComplete = false;
      return true;
    case ScaleLine::Sent::NotInStep:
      // Whatever answered might answer an earlier command: the command fails
      // as one that got no usable reply, and nothing goes out.
      unsentStatus_ = status;
      return true;
    case ScaleLine::Sent::NotWanted:
      unsentStatus_ = QL_ESCAL_RXDTIMEOUT;
      return true;
    case ScaleLine::Sent::PortFailed:
      break;
  }
  mbln_TxFailed = true;
  NoteIfDeviceGone();
  ShowCommsError("QL_TransmitToScale failed\n" + reason);
  return false;
}

std::string clsQLSCL::QL_ReceiveFromScale() {
  std::shared_ptr<ScaleLine::Exchange> exchange = std::move(sentExchange_);
  mlng_RxStatus = 0;
  if (!exchange) {
    mlng_RxStatus = unsentStatus_ ? unsentStatus_ : QL_ESCAL_RXDTIMEOUT;
    return "";
  }
  // Timers and calls keep running; the thread sleeps while nothing arrives.
  // A reply cannot be there the moment its command has gone out, so the
  // first look at the line comes after the first wait.
  while (!exchange->done) {
    env_.pump.WaitForEvents(mobj_MSComm1);
    line_.Poll();
  }
  mbln_RxWaiting = false;
  mbln_RxComplete = exchange->status == 0;
  if (mbln_RxComplete) env_.pump.DoEvents();
  mlng_RxStatus = exchange->status;
  return mlng_RxStatus == 0 ? exchange->reply : std::string();
}

std::string clsQLSCL::SendCommand(const std::string& command) {
  mlng_State = OPOS_S_BUSY;
  mstr_LastCommand = command.substr(0, 1);
  std::string reply;
  if (QL_TransmitToScale(command + QL_CR)) reply = QL_ReceiveFromScale();
  mlng_State = OPOS_S_IDLE;
  return reply;
}

void clsQLSCL::mobj_timRxDTimer_Timer() {
  mobj_timRxDTimer->SetEnabled(false);
  mbln_RxWaiting = false;
  line_.ReplyTimedOut();
}

void clsQLSCL::mobj_timClaimTimer_Timer() {
  mobj_timClaimTimer->SetEnabled(false);
  mbln_ClaimTimedOut = true;
}

}  // namespace ql
