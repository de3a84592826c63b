// The serial port as a Win32 comm device, opened for overlapped I/O so that
// a message pump can sleep until data arrives.
#include <windows.h>

#include <memory>
#include <string>

#include "common/PortReader.h"
#include "common/SerialPort.h"

namespace ql {
namespace {

std::string SystemMessage(DWORD code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = n && text ? std::string(text, n) : std::string();
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  if (s.empty()) s = "error " + std::to_string(code);
  return s;
}

// Data arrival is watched by a one-byte overlapped read that stays pending
// until a byte comes; PortReader decides the rest. (WaitCommEvent would be
// the usual way, but Wine ends it at once as cancelled on a pseudo-terminal,
// whose modem lines it cannot read, so a wait on it would spin.)
//
// Every wait here has a limit: a read the reply time-out, a write the write
// time-out. An operation the system has not ended by then is cancelled; if
// even that does not end it, its buffers are left to the system for good,
// since it may still write into them.

// The reply time-out: no read outlasts the wait it serves.
constexpr DWORD kReadLimitMs = 1000;
constexpr DWORD kWriteTimeoutMs = 5000;

// One overlapped operation with the buffers the system uses until it ends.
struct Overlapped {
  Overlapped() {
    event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!event) throw SerialError("cannot create events");
  }
  ~Overlapped() { CloseHandle(event); }
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;

  // Ready for a new operation: a fresh block, its event reset.
  OVERLAPPED* Start() {
    ov = OVERLAPPED{};
    ov.hEvent = event;
    ResetEvent(event);
    return &ov;
  }

  OVERLAPPED ov{};
  HANDLE event = nullptr;
  std::string buffer;
};

// What Windows answers on a port whose device has gone (a USB adapter
// unplugged), and what Wine answers on a hung-up terminal (EIO).
bool IsDeviceGone(DWORD code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
      return true;
    default:
      return false;
  }
}

bool IsTimeOut(DWORD code) {
  return code == WAIT_TIMEOUT || code == ERROR_TIMEOUT || code == ERROR_SEM_TIMEOUT;
}

class Win32SerialPort : public SerialPort, private PortReadCalls {
 public:
  Win32SerialPort()
      : watch_(std::make_unique<Overlapped>()), transfer_(std::make_unique<Overlapped>()) {
    ready_ = CreateEventA(nullptr, TRUE, TRUE, nullptr);  // always signalled
    if (!ready_) throw SerialError("cannot create events");
  }

  ~Win32SerialPort() override {
    try {
      Close();
    } catch (const SerialError&) {
      // Closed all the same; the stuck read's buffers stay with the system.
    }
    CloseHandle(ready_);
  }

  void SetCommPort(std::int16_t port) override {
    // Re-selecting the open port is harmless and lets a caller reopen it.
    if (IsOpen() && port != port_) throw SerialError("port already open");
    if (port < kMinCommPort || port > kMaxCommPort)
      throw SerialError("invalid port number " + std::to_string(port));
    port_ = port;
  }
  std::int16_t CommPort() const override { return port_; }

  void SetSettings(const std::string& text) override {
    CommSettings parsed = ParseCommSettings(text);
    if (IsOpen()) Apply(parsed);
    settings_ = text;
    parsed_ = parsed;
  }
  std::string Settings() const override { return settings_; }

  bool PortOpen() const override { return IsOpen(); }
  bool DeviceGone() const override { return IsOpen() && gone_; }

  void SetPortOpen(bool open) override {
    if (!open) {
      Close();
      return;
    }
    if (IsOpen()) throw SerialError(Name() + ": port already open");
    // Windows refuses a second opener of a comm port; Wine does not, so a
    // named object marks the port as taken among the programs that use this.
    std::string claimName = "QLBalanceSerialPort" + Name();
    HANDLE claim = CreateMutexA(nullptr, FALSE, claimName.c_str());
    if (claim && GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(claim);
      throw SerialError(Name() + ": " + SystemMessage(ERROR_ACCESS_DENIED));
    }
    std::string path = "\\\\.\\" + Name();
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD code = GetLastError();
      if (claim) CloseHandle(claim);
      throw SerialError(Name() + ": " + SystemMessage(code));
    }
    handle_ = h;
    claim_ = claim;
    gone_ = false;
    try {
      Apply(parsed_);
      // A read returns at once what is waiting, or, when nothing is, waits
      // for the first byte, at most the read limit.
      COMMTIMEOUTS t{};
      t.ReadIntervalTimeout = MAXDWORD;
      t.ReadTotalTimeoutMultiplier = MAXDWORD;
      t.ReadTotalTimeoutConstant = kReadLimitMs;
      t.WriteTotalTimeoutConstant = kWriteTimeoutMs;
      if (!SetCommTimeouts(handle_, &t)) Fail("SetCommTimeouts");
      PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
    } catch (...) {
      Close();
      throw;
    }
  }

  int InBufferCount() override {
    RequireOpen();
    return reader_.InBufferCount();
  }

  void ClearInput() override {
    RequireOpen();
    reader_.Clear(false);
  }

  void ClearOutput() override {
    RequireOpen();
    if (!PurgeComm(handle_, PURGE_TXCLEAR | PURGE_TXABORT)) Fail("PurgeComm");
  }

  void ClearBuffers() override {
    RequireOpen();
    reader_.Clear(true);
  }

  std::string Input() override {
    RequireOpen();
    return reader_.Input();
  }

  void Output(const std::string& bytes) override {
    RequireOpen();
    if (bytes.empty()) return;
    std::string out = bytes;
    DWORD sent = Transfer(true, &out, kWriteTimeoutMs);
    if (sent != bytes.size()) throw SerialError(Name() + ": write timed out");
  }

  std::intptr_t WaitHandle() override {
    if (!IsOpen()) return -1;
    switch (reader_.Arm()) {
      case PortReader::Watch::Waiting:
        return reinterpret_cast<std::intptr_t>(watch_->event);
      case PortReader::Watch::Ready:
        return reinterpret_cast<std::intptr_t>(ready_);
      default:
        return -1;  // not again at once
    }
  }

 private:
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  std::string Name() const override { return "COM" + std::to_string(port_); }

  void RequireOpen() const {
    if (!IsOpen()) throw SerialError(Name() + ": port is not open");
  }

  [[noreturn]] void Fail(const char* what, DWORD code) const {
    if (IsDeviceGone(code)) gone_ = true;
    throw SerialError(Name() + ": " + what + ": " + SystemMessage(code));
  }
  [[noreturn]] void Fail(const char* what) const { Fail(what, GetLastError()); }

  // PortReadCalls: the system calls behind PortReader.
  WatchResult StartWatch() override {
    DWORD got = 0;
    OVERLAPPED* ov = watch_->Start();
    watch_->buffer.assign(1, '\0');
    if (ReadFile(handle_, watch_->buffer.data(), 1, &got, ov)) return Ended(got);
    DWORD code = GetLastError();
    if (code == ERROR_IO_PENDING) return {};
    return Failed(code);
  }

  WatchResult WatchAfter(std::uint32_t ms) override {
    if (ms == 0 && !HasOverlappedIoCompleted(&watch_->ov)) return {};
    if (ms > 0) {
      DWORD w = WaitForSingleObject(watch_->event, ms);
      if (w != WAIT_OBJECT_0) {
        WatchResult pending;
        pending.why = SystemMessage(w == WAIT_TIMEOUT ? WAIT_TIMEOUT : GetLastError());
        return pending;
      }
    }
    DWORD got = 0;
    if (GetOverlappedResult(handle_, &watch_->ov, &got, FALSE)) return Ended(got);
    DWORD code = GetLastError();
    if (code == ERROR_IO_INCOMPLETE) return {};
    // Cancelled, or ended by its own time limit: nothing came.
    if (code == ERROR_OPERATION_ABORTED || IsTimeOut(code)) return Ended(0);
    return Failed(code);
  }

  void CancelWatch() override { CancelIo(handle_); }

  int Queued() override {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(handle_, &errors, &stat)) Fail("ClearCommError");
    return static_cast<int>(stat.cbInQue);
  }

  std::string Read(int n, std::uint32_t ms) override {
    std::string bytes(static_cast<std::size_t>(n), '\0');
    Transfer(false, &bytes, ms);
    return bytes;
  }

  void Purge(bool output) override {
    DWORD flags = PURGE_RXCLEAR | (output ? PURGE_TXCLEAR | PURGE_TXABORT : 0);
    if (!PurgeComm(handle_, flags)) Fail("PurgeComm");
  }

  WatchResult Ended(DWORD got) const {
    WatchResult r;
    r.state = got == 1 ? WatchResult::Byte : WatchResult::Empty;
    r.byte = watch_->buffer.empty() ? '\0' : watch_->buffer[0];
    return r;
  }

  WatchResult Failed(DWORD code) const {
    if (IsDeviceGone(code)) gone_ = true;
    WatchResult r;
    r.state = WatchResult::Failed;
    r.why = SystemMessage(code);
    return r;
  }

  void Apply(const CommSettings& s) {
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommState(handle_, &dcb)) Fail("GetCommState");
    dcb.BaudRate = static_cast<DWORD>(s.baud);
    dcb.ByteSize = static_cast<BYTE>(s.dataBits);
    dcb.Parity = s.parity == 'e' ? EVENPARITY : s.parity == 'o' ? ODDPARITY : NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = s.parity != 'n';
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(handle_, &dcb)) Fail("SetCommState");
  }

  // One overlapped read (of bytes that are there) or write, waited for at
  // most ms; data is what to write, or sized for what to read and then holds
  // what came. It travels in the block's own buffer, which outlives an
  // operation the system never ends.
  DWORD Transfer(bool write, std::string* data, DWORD ms) {
    const char* what = write ? "WriteFile" : "ReadFile";
    Overlapped& io = *transfer_;
    io.buffer = *data;
    OVERLAPPED* ov = io.Start();
    DWORD size = static_cast<DWORD>(io.buffer.size());
    DWORD done = 0;
    BOOL ok = write ? WriteFile(handle_, io.buffer.data(), size, &done, ov)
                    : ReadFile(handle_, io.buffer.data(), size, &done, ov);
    if (!ok) {
      if (GetLastError() != ERROR_IO_PENDING) Fail(what);
      DWORD w = WaitForSingleObject(io.event, ms);
      if (w != WAIT_OBJECT_0) {
        DWORD code = w == WAIT_TIMEOUT ? WAIT_TIMEOUT : GetLastError();
        CancelIo(handle_);
        if (WaitForSingleObject(io.event, ms) != WAIT_OBJECT_0) {
          transfer_.release();  // the system still owns it
          transfer_ = std::make_unique<Overlapped>();
        }
        Fail(what, code);
      }
      if (!GetOverlappedResult(handle_, ov, &done, FALSE)) Fail(what);
    }
    if (!write) data->assign(io.buffer, 0, done);
    return done;
  }

  void Close() {
    if (!IsOpen()) return;
    std::string why;
    bool ended = reader_.Close(&why);
    if (!ended) {
      watch_.release();  // the system still owns it
      watch_ = std::make_unique<Overlapped>();
    }
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (claim_) CloseHandle(claim_);
    claim_ = nullptr;
    if (!ended) throw SerialError(Name() + ": the pending read did not end: " + why);
  }

  std::int16_t port_ = 1;
  std::string settings_ = "9600,n,8,1";
  CommSettings parsed_ = ParseCommSettings(settings_);
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  // An operation on the open port said its device has gone.
  mutable bool gone_ = false;
  HANDLE claim_ = nullptr;
  HANDLE ready_ = nullptr;
  std::unique_ptr<Overlapped> watch_;
  std::unique_ptr<Overlapped> transfer_;
  PortReader reader_{*this, kReadLimitMs};
};

}  // namespace

std::unique_ptr<SerialPort> CreateSystemSerialPort() { return std::make_unique<Win32SerialPort>(); }

}  // namespace ql
