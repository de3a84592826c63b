// What tests look at that no call of the interface shows: the line below a
// session, the transaction latch and the asynchronous read's step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/clsQLSCL.h"

namespace ql {

class clsQLSCLTestPeer {
 public:
  explicit clsQLSCLTestPeer(clsQLSCL& so) : so_(so) {}

  // The line without a session: a port opened directly, one command and the
  // status of its reply.
  bool OpenPort(std::int16_t port) { return so_.QL_OpenSerialPort(port); }
  std::string SendCommand(const std::string& command) { return so_.SendCommand(command); }
  std::int32_t RxStatus() const { return so_.mlng_RxStatus; }

  bool Latched() const { return so_.mbln_TransactionLatch; }
  std::int16_t ReadStep() const { return so_.mint_SeqState; }
  // How much of a reply the asynchronous read holds.
  std::size_t AsyncReplyHeld() const { return so_.mstr_AsyncRxBuffer.size(); }

 private:
  clsQLSCL& so_;
};

}  // namespace ql
