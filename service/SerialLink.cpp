// The serial link: port configuration, open and close, one command and its
// framed reply.
#include <string>

#include "common/ControlChars.h"
#include "common/Opos_h.h"
#include "common/QLCommands.h"
#include "common/QlScal_h.h"
#include "service/clsQLSCL.h"

namespace ql {

std::string SignedNumberText(std::int64_t n) {
  return n < 0 ? std::to_string(n) : " " + std::to_string(n);
}

std::int16_t clsQLSCL::PortNameToNumber(const std::string& name) {
  for (std::int16_t n = 1; n <= 10; ++n)
    if (name == "COM" + std::to_string(n)) return n;
  return 0;
}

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
    return true;
  } catch (const SerialError& e) {
    if (failure) *failure = e.what();
    return false;
  }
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
  WaitForLine();
  try {
    mobj_MSComm1->ClearBuffers();
    mobj_MSComm1->Output(text);
  } catch (const SerialError& e) {
    mbln_TxFailed = true;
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

void clsQLSCL::WaitForLine() {
  const std::uint64_t start = env_.pump.NowMs();
  for (;;) {
    // The exchange on the line ends with its reply or its time-out.
    PollLine();
    if (!lineExchange_) {
      if (lineSuspect_) SettleLine();
      if (!lineSuspect_ || env_.pump.NowMs() - start >= kLineSettleMaxMs) return;
    }
    env_.pump.WaitForEvents(mobj_MSComm1);
  }
}

void clsQLSCL::PollLine() {
  if (!lineExchange_) return;
  try {
    // Input is empty when nothing waits: one call, where asking first made two.
    const std::string arrived = mobj_MSComm1->Input();
    if (!arrived.empty()) lineExchange_->reply.Append(arrived);
  } catch (const SerialError&) {
    // The port went away (closed inside the wait): no reply can come.
    EndLineExchange();
    return;
  }
  if (lineExchange_->reply.Ended()) EndLineExchange();
}

void clsQLSCL::EndLineExchange() {
  if (mobj_timRxDTimer) mobj_timRxDTimer->SetEnabled(false);
  std::shared_ptr<LineExchange> exchange = std::move(lineExchange_);
  if (!exchange) return;
  exchange->done = true;
  mbln_RxWaiting = false;
  mbln_RxComplete = exchange->reply.Complete();
  if (Tracing(TraceLevel::Exchanges)) {
    const std::string ms = std::to_string(env_.pump.NowMs() - exchange->sentMs) + " ms";
    const std::string& got = exchange->reply.Text();
    Trace(TraceLevel::Exchanges,
          "sent \"" + RenderControlChars(exchange->sent) + "\", " +
              (exchange->reply.Complete() ? "reply \"" + RenderControlChars(got) + "\" after " + ms
               : got.empty()              ? "no reply after " + ms
                             : "incomplete reply \"" + RenderControlChars(got) + "\" after " + ms));
  }
  if (!exchange->reply.Complete()) {
    // The rest of this reply, or all of it, may still be on its way.
    lineSuspect_ = true;
    lineQuietSinceMs_ = env_.pump.NowMs();
    ArmLineSettleTimer();
  }
}

void clsQLSCL::SettleLine() {
  if (!lineSuspect_ || lineExchange_) return;
  try {
    if (mobj_MSComm1->InBufferCount() >= 1) {
      mobj_MSComm1->ClearInput();
      lineQuietSinceMs_ = env_.pump.NowMs();
    }
  } catch (const SerialError&) {
    lineSuspect_ = false;  // a closed port brings nothing
  }
  if (env_.pump.NowMs() - lineQuietSinceMs_ >= kLineQuietMs) lineSuspect_ = false;
  ArmLineSettleTimer();
}

void clsQLSCL::ArmLineSettleTimer() {
  if (!lineSettleTimer_) lineSettleTimer_ = env_.pump.CreateTimer([this] { SettleLine(); });
  if (!lineSuspect_) {
    lineSettleTimer_->SetEnabled(false);
    return;
  }
  // Due when the line would have been quiet long enough; data that comes
  // first wakes a waiting exchange anyway.
  const std::uint64_t quiet = env_.pump.NowMs() - lineQuietSinceMs_;
  lineSettleTimer_->SetInterval(
      static_cast<std::uint32_t>(quiet >= kLineQuietMs ? 1 : kLineQuietMs - quiet));
  lineSettleTimer_->SetEnabled(true);
}

void clsQLSCL::AbandonLineExchanges() {
  EndLineExchange();
  sentExchange_.reset();
  asyncExchange_.reset();
  lineSuspect_ = false;
  if (lineSettleTimer_) lineSettleTimer_->SetEnabled(false);
}

std::string clsQLSCL::QL_ReceiveFromScale() {
  std::shared_ptr<LineExchange> exchange = std::move(sentExchange_);
  mlng_RxStatus = 0;
  if (!exchange) {
    mlng_RxStatus = QL_ESCAL_RXDTIMEOUT;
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

  mlng_RxStatus = ClassifyReply(exchange->reply, exchange->command);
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
