// The serial port as a Win32 comm device, opened for overlapped I/O so that
// a pending WaitCommEvent can tell a message pump when data arrives.
#include <windows.h>

#include <string>

#include "common/SerialPort.h"

namespace ql {
namespace {

std::string SystemMessage(DWORD code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = n && text ? std::string(text, n) : std::string();
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  if (s.empty()) s = "error " + std::to_string(code);
  return s;
}

class Win32SerialPort : public SerialPort {
 public:
  Win32SerialPort() {
    readDone_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    writeDone_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    dataEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!readDone_ || !writeDone_ || !dataEvent_) throw SerialError("cannot create events");
  }

  ~Win32SerialPort() override {
    Close();
    CloseHandle(readDone_);
    CloseHandle(writeDone_);
    CloseHandle(dataEvent_);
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

  void SetPortOpen(bool open) override {
    if (!open) {
      Close();
      return;
    }
    if (IsOpen()) throw SerialError("port already open");
    std::string name = "COM" + std::to_string(port_);
    std::string path = "\\\\.\\" + name;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw SerialError(name + ": " + SystemMessage(GetLastError()));
    handle_ = h;
    try {
      Apply(parsed_);
      // Reads return at once with whatever is waiting: reception is polled.
      COMMTIMEOUTS t{};
      t.ReadIntervalTimeout = MAXDWORD;
      t.WriteTotalTimeoutConstant = kWriteTimeoutMs;
      if (!SetCommTimeouts(handle_, &t)) Fail("SetCommTimeouts");
      if (!SetCommMask(handle_, EV_RXCHAR)) Fail("SetCommMask");
      PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
    } catch (...) {
      Close();
      throw;
    }
  }

  int InBufferCount() override {
    RequireOpen();
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(handle_, &errors, &stat)) Fail("ClearCommError");
    return static_cast<int>(stat.cbInQue);
  }

  void ClearInput() override {
    RequireOpen();
    if (!PurgeComm(handle_, PURGE_RXCLEAR)) Fail("PurgeComm");
  }

  void ClearOutput() override {
    RequireOpen();
    if (!PurgeComm(handle_, PURGE_TXCLEAR | PURGE_TXABORT)) Fail("PurgeComm");
  }

  std::string Input() override {
    std::string out;
    for (int n = InBufferCount(); n > 0; n = InBufferCount()) {
      std::string chunk(static_cast<std::size_t>(n), '\0');
      DWORD got = Transfer(false, chunk.data(), static_cast<DWORD>(n));
      if (got == 0) break;
      out.append(chunk.data(), got);
    }
    return out;
  }

  void Output(const std::string& bytes) override {
    RequireOpen();
    if (bytes.empty()) return;
    DWORD sent = Transfer(true, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    if (sent != bytes.size()) throw SerialError(Name() + ": write timed out");
  }

  std::intptr_t WaitHandle() override {
    if (!IsOpen()) return -1;
    if (waitPending_) {
      if (!HasOverlappedIoCompleted(&waitOv_)) return reinterpret_cast<std::intptr_t>(dataEvent_);
      DWORD ignored = 0;
      // The outcome does not matter: the caller asks the port how much is
      // waiting. Wine ends the wait as cancelled on a pseudo-terminal, whose
      // modem lines it cannot read, even when data did arrive.
      GetOverlappedResult(handle_, &waitOv_, &ignored, FALSE);
      waitPending_ = false;
    }
    ResetEvent(dataEvent_);
    waitOv_ = OVERLAPPED{};
    waitOv_.hEvent = dataEvent_;
    events_ = 0;
    if (WaitCommEvent(handle_, &events_, &waitOv_)) {
      SetEvent(dataEvent_);  // already satisfied
    } else if (GetLastError() == ERROR_IO_PENDING) {
      waitPending_ = true;
    } else {
      return -1;
    }
    return reinterpret_cast<std::intptr_t>(dataEvent_);
  }

 private:
  static constexpr DWORD kWriteTimeoutMs = 5000;

  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  std::string Name() const { return "COM" + std::to_string(port_); }

  void RequireOpen() const {
    if (!IsOpen()) throw SerialError(Name() + ": port is not open");
  }

  [[noreturn]] void Fail(const char* what) const {
    DWORD code = GetLastError();
    throw SerialError(Name() + ": " + what + ": " + SystemMessage(code));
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

  // One overlapped read or write, waited for in the OS.
  DWORD Transfer(bool write, char* data, DWORD size) {
    OVERLAPPED ov{};
    ov.hEvent = write ? writeDone_ : readDone_;
    ResetEvent(ov.hEvent);
    DWORD done = 0;
    BOOL ok = write ? WriteFile(handle_, data, size, &done, &ov)
                    : ReadFile(handle_, data, size, &done, &ov);
    if (!ok) {
      if (GetLastError() != ERROR_IO_PENDING) Fail(write ? "WriteFile" : "ReadFile");
      if (!GetOverlappedResult(handle_, &ov, &done, TRUE)) Fail(write ? "WriteFile" : "ReadFile");
    }
    return done;
  }

  void Close() {
    if (!IsOpen()) return;
    if (waitPending_) {
      // Ends the pending WaitCommEvent; its OVERLAPPED must outlive it.
      SetCommMask(handle_, 0);
      CancelIo(handle_);
      DWORD ignored = 0;
      GetOverlappedResult(handle_, &waitOv_, &ignored, TRUE);
      waitPending_ = false;
    }
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    ResetEvent(dataEvent_);
  }

  std::int16_t port_ = 1;
  std::string settings_ = "9600,n,8,1";
  CommSettings parsed_ = ParseCommSettings(settings_);
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE readDone_ = nullptr;
  HANDLE writeDone_ = nullptr;
  HANDLE dataEvent_ = nullptr;
  OVERLAPPED waitOv_{};
  DWORD events_ = 0;
  bool waitPending_ = false;
};

}  // namespace

std::unique_ptr<SerialPort> CreateSystemSerialPort() {
  return std::make_unique<Win32SerialPort>();
}

}  // namespace ql
