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
      AbandonLineExchanges();
    }
    mobj_MSComm1->SetCommPort(port);
    mobj_MSComm1->SetPortOpen(true);
    mobj_MSComm1->ClearOutput();
    portGone_ = outageBoxShown_ = false;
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
    AbandonLineExchanges();
  }
  // The old device's reply may yet come, now or after the new one answers:
  // the line is suspect until a probe is answered in step.
  lineSuspect_ = true;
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
    AbandonLineExchanges();
    return true;
  } catch (const SerialError& e) {
    ShowCommsError("QL_CloseSerialPort failed to close COM:" + SignedNumberText(port) + "\n" +
                   e.what());
    return false;
  }
}

bool clsQLSCL::QL_TransmitToScale(const std::string& text) {
  mbln_TxFailed = false;
  sentExchange_.reset();
  unsentStatus_ = 0;
  std::string gone;
  if (!ReopenGonePort(&gone)) {
    mbln_TxFailed = true;
    ShowCommsError("QL_TransmitToScale failed\n" + gone);
    return false;
  }
  if (!WaitForLine()) {
    if (lineFailure_.portFailed) {
      mbln_TxFailed = true;
      NoteIfDeviceGone();
      ShowCommsError("QL_TransmitToScale failed\n" + lineFailure_.reason);
      return false;
    }
    // Whatever answered now might answer an earlier command: the command
    // fails as one that got no usable reply, and nothing goes out.
    unsentStatus_ = lineFailure_.status;
    if (Tracing(TraceLevel::Exchanges))
      Trace(TraceLevel::Exchanges, "line not in step after " + std::to_string(kLineResyncMaxMs) +
                                       " ms: \"" + RenderControlChars(text) + "\" not sent");
    return true;
  }
  try {
    mobj_MSComm1->ClearBuffers();
    mobj_MSComm1->Output(text);
  } catch (const SerialError& e) {
    mbln_TxFailed = true;
    NoteIfDeviceGone();
    ShowCommsError(std::string("QL_TransmitToScale failed\n") + e.what());
    return false;
  }
  auto exchange = std::make_shared<LineExchange>();
  exchange->command = text.empty() ? '\0' : text.front();
  if (Tracing(TraceLevel::Exchanges)) {
    exchange->sent = text;
    exchange->sentMs = env_.pump.NowMs();
  }
  lineExchange_ = sentExchange_ = exchange;
  mbln_RxWaiting = true;
  mbln_RxComplete = false;
  // One interval for the whole reply, counted from the command.
  mobj_timRxDTimer->SetEnabled(true);
  return true;
}

bool clsQLSCL::WaitForLine() {
  const std::uint64_t start = env_.pump.NowMs();
  lineFailure_ = {};
  lineFailure_.status = QL_ESCAL_RXDTIMEOUT;
  for (;;) {
    // The exchange on the line ends with its reply or its time-out.
    PollLine();
    if (!lineExchange_) {
      if (!lineSuspect_) return true;
      if (env_.pump.NowMs() - start >= kLineResyncMaxMs || !SendLineProbe()) return false;
    }
    env_.pump.WaitForEvents(mobj_MSComm1);
  }
}

bool clsQLSCL::SendLineProbe() {
  try {
    // What came before the probe cannot answer it.
    lineCarry_ += mobj_MSComm1->Input();
    TakeCarriedFrames();
    mobj_MSComm1->ClearOutput();
    mobj_MSComm1->Output(std::string(1, QL_CMD_STATUS) + QL_CR);
  } catch (const SerialError& e) {
    lineFailure_.portFailed = true;
    lineFailure_.reason = e.what();
    return false;
  }
  auto probe = std::make_shared<LineExchange>();
  probe->command = QL_CMD_STATUS;
  probe->probe = true;
  if (Tracing(TraceLevel::Exchanges)) {
    probe->sent = std::string(1, QL_CMD_STATUS) + QL_CR;
    probe->sentMs = env_.pump.NowMs();
  }
  lineExchange_ = probe;
  mobj_timRxDTimer->SetEnabled(true);
  return true;
}

void clsQLSCL::TakeCarriedFrames() {
  const std::string_view end = QL_FRAME_END;
  for (;;) {
    // A frame begins with <LF>: what comes before one is noise.
    const std::size_t begin = lineCarry_.find(QL_LF);
    if (begin == std::string::npos) {
      lineCarry_.clear();
      return;
    }
    lineCarry_.erase(0, begin);
    const std::size_t at = lineCarry_.find(end);
    if (at == std::string::npos) break;
    const std::string frame = lineCarry_.substr(0, at + end.size());
    lineCarry_.erase(0, at + end.size());
    const bool last = lineCarry_.find(QL_LF) == std::string::npos;
    if (last && IsStatusFrame(frame) && lineExchange_ && lineExchange_->probe) {
      lineCarry_.clear();
      lineSuspect_ = false;
      EndLineExchange();
      return;
    }
    if (Tracing(TraceLevel::Exchanges))
      Trace(TraceLevel::Exchanges, "line check: dropped \"" + RenderControlChars(frame) + "\"");
  }
  // No frame of the protocol is that long: noise.
  if (lineCarry_.size() > kMaxReplyLength) lineCarry_.clear();
}

void clsQLSCL::PollLine() {
  if (!lineExchange_) return;
  std::string arrived;
  try {
    // Input is empty when nothing waits: one call, where asking first made two.
    arrived = mobj_MSComm1->Input();
  } catch (const SerialError& e) {
    // The port went away (closed inside the wait, or the read failed): no
    // reply can come.
    if (Tracing(TraceLevel::Errors)) Trace(TraceLevel::Errors, std::string("read: ") + e.what());
    NoteIfDeviceGone();
    EndLineExchange();
    return;
  }
  if (arrived.empty() && mobj_MSComm1->DeviceGone()) {
    // Nothing more can come from a device that has gone.
    NoteIfDeviceGone();
    EndLineExchange();
    return;
  }
  if (lineExchange_->probe) {
    if (arrived.empty()) return;
    lineExchange_->reply.Append(arrived);  // for the outcome and the trace
    lineCarry_ += arrived;
    TakeCarriedFrames();
    return;
  }
  if (!arrived.empty()) lineExchange_->reply.Append(arrived);
  if (lineExchange_->reply.Ended()) EndLineExchange();
}

void clsQLSCL::EndLineExchange() {
  if (mobj_timRxDTimer) mobj_timRxDTimer->SetEnabled(false);
  std::shared_ptr<LineExchange> exchange = std::move(lineExchange_);
  if (!exchange) return;
  exchange->done = true;
  auto ms = [&] { return std::to_string(env_.pump.NowMs() - exchange->sentMs) + " ms"; };
  if (exchange->probe) {
    if (lineSuspect_)
      lineFailure_.status =
          exchange->reply.Text().empty() ? QL_ESCAL_RXDTIMEOUT : QL_ESCAL_RXDBADPACKET;
    if (Tracing(TraceLevel::Exchanges))
      Trace(TraceLevel::Exchanges, "line check: sent \"" + RenderControlChars(exchange->sent) +
                                       "\", " + (lineSuspect_ ? "no status frame" : "in step") +
                                       " after " + ms());
    return;
  }
  mbln_RxWaiting = false;
  mbln_RxComplete = exchange->reply.Complete();
  if (Tracing(TraceLevel::Exchanges)) {
    const std::string& got = exchange->reply.Text();
    Trace(
        TraceLevel::Exchanges,
        "sent \"" + RenderControlChars(exchange->sent) + "\", " +
            (exchange->reply.Complete() ? "reply \"" + RenderControlChars(got) + "\" after " + ms()
             : got.empty()              ? "no reply after " + ms()
                           : "incomplete reply \"" + RenderControlChars(got) + "\" after " + ms()));
  }
  exchange->status = ClassifyReply(exchange->reply, exchange->command);
  if (exchange->status != 0 && exchange->status != QL_ESCAL_RXDINVALIDCOMMAND) {
    // The rest of this reply, or all of it, may still be on its way, or it
    // was an earlier command's.
    lineSuspect_ = true;
    const std::string& got = exchange->reply.Text();
    const std::size_t last = got.rfind(QL_FRAME_END);
    lineCarry_ = exchange->reply.Overrun() ? std::string()
                 : last == std::string::npos
                     ? got
                     : got.substr(last + std::string_view(QL_FRAME_END).size());
  }
}

void clsQLSCL::AbandonLineExchanges() {
  // An exchange cut short by the port leaves the line suspect: closing the
  // port does not stop the scale's reply.
  if (lineExchange_ && !lineExchange_->probe) lineSuspect_ = true;
  EndLineExchange();
  sentExchange_.reset();
  asyncExchange_.reset();
}

std::string clsQLSCL::QL_ReceiveFromScale() {
  std::shared_ptr<LineExchange> exchange = std::move(sentExchange_);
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
    PollLine();
  }
  if (exchange->reply.Complete()) env_.pump.DoEvents();

  mlng_RxStatus = exchange->status;
  return mlng_RxStatus == 0 ? exchange->reply.Text() : std::string();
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
  EndLineExchange();
}

void clsQLSCL::mobj_timClaimTimer_Timer() {
  mobj_timClaimTimer->SetEnabled(false);
  mbln_ClaimTimedOut = true;
}

}  // namespace ql
