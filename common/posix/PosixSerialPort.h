// The serial port on POSIX systems: a termios device in raw mode.
//
// COMn is found the way Wine finds it: a directory of links com1 .. com256
// names the devices, so a pseudo-terminal or a USB adapter can stand in for
// any port. Without a link, COMn falls back to /dev/ttyS(n-1).
#pragma once

#include <cstdint>
#include <string>

#include "common/SerialPort.h"

namespace ql {

// $QLBALANCE_COMDIR, else $XDG_CONFIG_HOME/qlbalance/dosdevices, else
// $HOME/.config/qlbalance/dosdevices.
std::string DefaultDeviceDirectory();

// Puts an open terminal in raw mode with the given line settings: no echo,
// no translation, no flow control, modem lines ignored, reads never block.
// Raises SerialError when the device refuses them or the baud rate has no
// termios speed.
void ApplyCommSettings(int fd, const CommSettings& settings);

class PosixSerialPort : public SerialPort {
 public:
  explicit PosixSerialPort(std::string deviceDirectory = DefaultDeviceDirectory());
  ~PosixSerialPort() override;
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  void SetCommPort(std::int16_t port) override;
  std::int16_t CommPort() const override { return port_; }
  void SetSettings(const std::string& text) override;
  std::string Settings() const override { return settingsText_; }

  bool PortOpen() const override { return fd_ >= 0; }
  void SetPortOpen(bool open) override;

  int InBufferCount() override;
  void ClearInput() override;
  void ClearOutput() override;
  void ClearBuffers() override;
  std::string Input() override;
  void Output(const std::string& bytes) override;

  // The open descriptor, or -1 when closed or when the far end has gone
  // away (a hung-up terminal polls readable for ever, so it is not offered).
  std::intptr_t WaitHandle() override;

  // The device that port number opens.
  std::string DevicePath(int port) const;
  // The device hung up or failed while open; reads then give nothing and
  // writes raise until the port is closed and opened again.
  bool LinkLost() const { return lost_; }
  bool DeviceGone() const override { return PortOpen() && lost_; }

 private:
  void Open();
  void Close();
  void RequireOpen(const char* what) const;
  // Notices a hang-up; returns the number of bytes waiting.
  int Pending();

  std::string directory_;
  std::int16_t port_ = 1;
  std::string settingsText_ = "9600,n,8,1";
  CommSettings settings_;
  int fd_ = -1;
  bool lost_ = false;
};

}  // namespace ql
