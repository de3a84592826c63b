// The serial link: port configuration, open and close, one command and its
// framed reply.
#include <string>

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

bool clsQLSCL::QL_OpenSerialPort(std::int16_t port) {
  try {
    // A port left open is closed before the number is selected: the
    // control refuses a new number while its port is open.
    if (mobj_MSComm1->PortOpen()) mobj_MSComm1->SetPortOpen(false);
    mobj_MSComm1->SetCommPort(port);
    mobj_MSComm1->SetPortOpen(true);
    mobj_MSComm1->ClearOutput();
    return true;
  } catch (const SerialError&) {
    ShowCommsError("QL_OpenSerialPort failed to open COM:" + SignedNumberText(port));
    return false;
  }
}

bool clsQLSCL::QL_CloseSerialPort() {
  std::int16_t port = 0;
  try {
    port = mobj_MSComm1->CommPort();
    if (mobj_MSComm1->PortOpen()) mobj_MSComm1->SetPortOpen(false);
    return true;
  } catch (const SerialError&) {
    ShowCommsError("QL_CloseSerialPort failed to close COM:" + SignedNumberText(port));
    return false;
  }
}

bool clsQLSCL::QL_TransmitToScale(const std::string& text) {
  mbln_TxFailed = false;
  try {
    mobj_MSComm1->ClearInput();
    mobj_MSComm1->ClearOutput();
    mobj_MSComm1->Output(text);
    return true;
  } catch (const SerialError&) {
    mbln_TxFailed = true;
    ShowCommsError("QL_TransmitToScale failed");
    return false;
  }
}

std::string clsQLSCL::QL_ReceiveFromScale() {
  mbln_RxWaiting = true;
  mbln_RxComplete = false;
  mlng_RxStatus = 0;
  std::string buffer;
  // One interval for the whole reply, counted from here.
  mobj_timRxDTimer->SetEnabled(true);
  while (mbln_RxWaiting && !mbln_RxComplete) {
    try {
      if (mobj_MSComm1->InBufferCount() >= 1) {
        buffer += mobj_MSComm1->Input();
        if (buffer.find(QL_FRAME_END) != std::string::npos) {
          mobj_timRxDTimer->SetEnabled(false);
          mbln_RxWaiting = false;
          mbln_RxComplete = true;
        }
      }
    } catch (const SerialError&) {
      // The port went away (closed inside the wait): no reply can come.
      mbln_RxWaiting = false;
      break;
    }
    // Timers and calls keep running; the thread sleeps while nothing arrives.
    if (mbln_RxComplete)
      env_.pump.DoEvents();
    else if (mbln_RxWaiting)
      env_.pump.WaitForEvents(mobj_MSComm1);
  }
  if (mobj_timRxDTimer) mobj_timRxDTimer->SetEnabled(false);

  if (!mbln_RxComplete) {
    mlng_RxStatus = QL_ESCAL_RXDTIMEOUT;
    return "";
  }
  if (buffer.front() != QL_LF) {
    mlng_RxStatus = QL_ESCAL_RXDBADPACKET;
    return "";
  }
  if (buffer.find(QL_REPLY_UNKNOWN) != std::string::npos &&
      mstr_LastCommand != std::string(1, QL_ENQ)) {
    mlng_RxStatus = QL_ESCAL_RXDINVALIDCOMMAND;
    return "";
  }
  mlng_RxStatus = 0;
  return buffer;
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
}

void clsQLSCL::mobj_timClaimTimer_Timer() {
  mobj_timClaimTimer->SetEnabled(false);
  mbln_ClaimTimedOut = true;
}

}  // namespace ql
