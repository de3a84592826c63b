// The serial port as the scale link uses it: a small subset of a serial
// communications control. Every failing operation raises SerialError.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace ql {

class SerialError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CommSettings {
  int baud = 9600;
  char parity = 'n';  // 'n', 'o' or 'e'
  int dataBits = 8;
  int stopBits = 1;
};

// Parses "9600,e,7,1"; raises SerialError on anything it cannot use.
CommSettings ParseCommSettings(const std::string& text);

inline constexpr int kMinCommPort = 1;
// Windows numbers ports as it finds them; 256 is as far as its comm API goes.
inline constexpr int kMaxCommPort = 256;

// The number of a port name exactly as Windows writes it ("COM1" to
// "COM256": capitals, no sign, blank or leading zero); 0 for any other text.
std::int16_t PortNumberOfName(const std::string& name);

// How long a scale has to answer a command: the service object's exchanges
// and the raw serial test wait the same.
inline constexpr std::uint32_t kScaleReplyTimeoutMs = 1000;

// " 3" for 3, "-3" for -3: a port number as the communications messages
// ("...failed to open COM: 3") write it.
std::string SignedNumberText(std::int64_t n);

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Port numbers kMinCommPort to kMaxCommPort; others raise, and so does
  // another number while the port is open.
  virtual void SetCommPort(std::int16_t port) = 0;
  virtual std::int16_t CommPort() const = 0;
  // A settings text such as 9600,e,7,1; raises when it cannot be used.
  virtual void SetSettings(const std::string& text) = 0;
  virtual std::string Settings() const = 0;

  virtual bool PortOpen() const = 0;
  // Opening a missing or busy device raises.
  virtual void SetPortOpen(bool open) = 0;

  // Received characters waiting; raises when the port is closed.
  virtual int InBufferCount() = 0;
  // InBufferCount = 0: discards everything received so far.
  virtual void ClearInput() = 0;
  // OutBufferCount = 0: nothing queued earlier is sent after this.
  virtual void ClearOutput() = 0;
  // Both at once; a backend that can do it in one step saves a system call
  // on every exchange.
  virtual void ClearBuffers() {
    ClearInput();
    ClearOutput();
  }
  // Every waiting character, one per byte, in order.
  virtual std::string Input() = 0;
  virtual void Output(const std::string& bytes) = 0;

  // The device went away while open (a USB adapter unplugged, a line hung
  // up): the open port is of no more use, whatever comes back, until it is
  // closed and opened again.
  virtual bool DeviceGone() const { return false; }

  // What a message pump waits on for incoming data: a file descriptor on
  // POSIX, an event HANDLE on Windows; -1 when there is nothing to wait on.
  virtual std::intptr_t WaitHandle() = 0;
};

std::unique_ptr<SerialPort> CreateSystemSerialPort();

}  // namespace ql
