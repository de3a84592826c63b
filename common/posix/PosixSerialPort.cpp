#include "common/posix/PosixSerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ql {
namespace {

// A full kernel output queue drains at line speed; this is long enough for
// a few kilobytes at 1200 baud and short enough not to hang a caller.
constexpr int kWriteStallMs = 5000;

std::string ErrnoText(int err) { return std::strerror(err); }

speed_t SpeedFor(int baud) {
  switch (baud) {
    case 110:
      return B110;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return B0;
  }
}

tcflag_t SizeFor(int dataBits) {
  switch (dataBits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    case 8:
      return CS8;
    default:
      return 0;
  }
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

}  // namespace

std::string DefaultDeviceDirectory() {
  if (const char* dir = std::getenv("QLBALANCE_COMDIR"); dir && *dir) return dir;
  std::string config = EnvOr("XDG_CONFIG_HOME", EnvOr("HOME", ".") + "/.config");
  return config + "/qlbalance/dosdevices";
}

void ApplyCommSettings(int fd, const CommSettings& s) {
  speed_t speed = SpeedFor(s.baud);
  tcflag_t size = SizeFor(s.dataBits);
  if (speed == B0) throw SerialError("baud rate " + std::to_string(s.baud) + " not supported");
  if (size == 0) throw SerialError("data bits " + std::to_string(s.dataBits) + " not supported");
  if (s.stopBits != 1 && s.stopBits != 2) {
    throw SerialError("stop bits " + std::to_string(s.stopBits) + " not supported");
  }
  if (s.parity != 'n' && s.parity != 'e' && s.parity != 'o') {
    throw SerialError(std::string("parity '") + s.parity + "' not supported");
  }

  termios t{};
  if (tcgetattr(fd, &t) != 0) throw SerialError("not a serial device: " + ErrnoText(errno));
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= size | CLOCAL | CREAD;
  if (s.parity != 'n') t.c_cflag |= PARENB;
  if (s.parity == 'o') t.c_cflag |= PARODD;
  if (s.stopBits == 2) t.c_cflag |= CSTOPB;
  // Reads return whatever is there, at once; the caller's pump does the waiting.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) {
    throw SerialError("cannot apply settings: " + ErrnoText(errno));
  }
  if (tcsetattr(fd, TCSANOW, &t) == 0) return;
  // glibc reports EINVAL when the device changed nothing it was asked to.
  // A pty ignores data bits and parity, so the same settings twice end up
  // here; what matters is that the line is raw at the right speed.
  int err = errno;
  termios now{};
  if (err == EINVAL && tcgetattr(fd, &now) == 0 && cfgetospeed(&now) == speed &&
      now.c_iflag == t.c_iflag && now.c_oflag == t.c_oflag && now.c_lflag == t.c_lflag &&
      now.c_cc[VMIN] == 0 && now.c_cc[VTIME] == 0) {
    return;
  }
  throw SerialError("cannot apply settings: " + ErrnoText(err));
}

PosixSerialPort::PosixSerialPort(std::string deviceDirectory)
    : directory_(std::move(deviceDirectory)), settings_(ParseCommSettings(settingsText_)) {}

PosixSerialPort::~PosixSerialPort() { Close(); }

std::string PosixSerialPort::DevicePath(int port) const {
  std::string link = directory_ + "/com" + std::to_string(port);
  // Even a dangling link wins: its device is gone, and an unrelated ttyS
  // must not answer in its place.
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) return link;
  return "/dev/ttyS" + std::to_string(port - 1);
}

void PosixSerialPort::SetCommPort(std::int16_t port) {
  if (port < kMinCommPort || port > kMaxCommPort) {
    throw SerialError("invalid port number " + std::to_string(port));
  }
  // Selecting the open port again is harmless, and is how a caller reopens it.
  if (PortOpen() && port != port_) throw SerialError("port already open");
  port_ = port;
}

void PosixSerialPort::SetSettings(const std::string& text) {
  CommSettings parsed = ParseCommSettings(text);
  // Refuse what the line cannot do before storing it, open or not.
  if (SpeedFor(parsed.baud) == B0) {
    throw SerialError("baud rate " + std::to_string(parsed.baud) + " not supported");
  }
  if (PortOpen() && !lost_) ApplyCommSettings(fd_, parsed);
  settings_ = parsed;
  settingsText_ = text;
}

void PosixSerialPort::SetPortOpen(bool open) {
  if (open) {
    if (PortOpen()) throw SerialError("port already open");
    Open();
  } else {
    Close();
  }
}

void PosixSerialPort::Open() {
  std::string path = DevicePath(port_);
  std::string where = "COM" + std::to_string(port_) + " (" + path + ")";
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw SerialError(where + ": " + ErrnoText(errno));
  // flock keeps out every process that also locks (this port in another
  // instance or program); TIOCEXCL keeps out the rest, except root.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    throw SerialError(where + ": " + (err == EWOULDBLOCK ? "in use" : ErrnoText(err)));
  }
  try {
    ApplyCommSettings(fd, settings_);
  } catch (const SerialError& e) {
    ::close(fd);
    throw SerialError(where + ": " + e.what());
  }
  ioctl(fd, TIOCEXCL);
  // A freshly opened port has heard nothing yet.
  tcflush(fd, TCIOFLUSH);
  fd_ = fd;
  lost_ = false;
}

void PosixSerialPort::Close() {
  if (fd_ < 0) return;
  // The exclusive flag outlives this descriptor when another one is open
  // (a simulator's own end of a pty), so drop it explicitly.
  ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
  lost_ = false;
}

void PosixSerialPort::RequireOpen(const char* what) const {
  if (!PortOpen()) throw SerialError(std::string(what) + ": port not open");
}

int PosixSerialPort::Pending() {
  if (lost_) return 0;
  int n = 0;
  if (ioctl(fd_, FIONREAD, &n) != 0) {
    lost_ = true;
    return 0;
  }
  if (n > 0) return n;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) lost_ = true;
  return 0;
}

int PosixSerialPort::InBufferCount() {
  RequireOpen("InBufferCount");
  return Pending();
}

void PosixSerialPort::ClearInput() {
  RequireOpen("InBufferCount");
  if (!lost_) tcflush(fd_, TCIFLUSH);
}

void PosixSerialPort::ClearOutput() {
  RequireOpen("OutBufferCount");
  if (!lost_) tcflush(fd_, TCOFLUSH);
}

void PosixSerialPort::ClearBuffers() {
  RequireOpen("InBufferCount");
  if (!lost_) tcflush(fd_, TCIOFLUSH);
}

std::string PosixSerialPort::Input() {
  RequireOpen("Input");
  std::string out;
  if (lost_) return out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      // A short read emptied the queue: no second call to hear so.
      if (static_cast<std::size_t>(n) < sizeof buf) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // With VMIN = 0 an empty queue reads as 0; EIO is a hung-up far end.
    if (n < 0 && errno != EAGAIN) lost_ = true;
    break;
  }
  return out;
}

void PosixSerialPort::Output(const std::string& bytes) {
  RequireOpen("Output");
  if (lost_) throw SerialError("Output: the device has gone away");
  // One limit for the whole write: a line that drains a byte now and then
  // must not stretch it without end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteStallMs);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLOUT, 0};
      int r = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
      if (r > 0 && !(p.revents & (POLLHUP | POLLERR | POLLNVAL))) continue;
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) throw SerialError("Output: the line does not drain");
    }
    int err = n == 0 ? EIO : errno;
    lost_ = true;
    throw SerialError("Output: " + ErrnoText(err));
  }
}

std::intptr_t PosixSerialPort::WaitHandle() {
  if (!PortOpen() || lost_) return -1;
  return fd_;
}

std::unique_ptr<SerialPort> CreateSystemSerialPort() { return std::make_unique<PosixSerialPort>(); }

}  // namespace ql
