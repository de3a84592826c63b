// The serial port as a Win32 comm device, opened for overlapped I/O so that
// a message pump can sleep until data arrives.
#include <windows.h>

#include <string>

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
// until a byte comes; the byte it takes is kept and handed out first.
// (WaitCommEvent would be the usual way, but Wine ends it at once as
// cancelled on a pseudo-terminal, whose modem lines it cannot read, so a
// wait on it would spin.)
class Win32SerialPort : public SerialPort {
 public:
  Win32SerialPort() {
    transferDone_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    dataEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!transferDone_ || !dataEvent_) throw SerialError("cannot create events");
  }

  ~Win32SerialPort() override {
    Close();
    CloseHandle(transferDone_);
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
    try {
      Apply(parsed_);
      // A read returns at once what is waiting, or, when nothing is, waits
      // for the first byte (the time limit is the largest allowed).
      COMMTIMEOUTS t{};
      t.ReadIntervalTimeout = MAXDWORD;
      t.ReadTotalTimeoutMultiplier = MAXDWORD;
      t.ReadTotalTimeoutConstant = MAXDWORD - 1;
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
    Harvest(false);
    return static_cast<int>(taken_.size()) + Queued();
  }

  void ClearInput() override {
    RequireOpen();
    Harvest(false);
    taken_.clear();
    if (!PurgeComm(handle_, PURGE_RXCLEAR)) Fail("PurgeComm");
  }

  void ClearOutput() override {
    RequireOpen();
    if (!PurgeComm(handle_, PURGE_TXCLEAR | PURGE_TXABORT)) Fail("PurgeComm");
  }

  void ClearBuffers() override {
    RequireOpen();
    Harvest(false);
    taken_.clear();
    if (!PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_TXABORT)) Fail("PurgeComm");
  }

  std::string Input() override {
    RequireOpen();
    Harvest(false);
    // A byte that arrived is first taken by the watching read; it must be
    // collected before anything read after it.
    if (waitPending_ && Queued() > 0) Harvest(true);
    std::string out;
    out.swap(taken_);
    for (int n = Queued(); n > 0; n = Queued()) {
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
    if (Harvest(false) == HarvestResult::Failed) return -1;  // not again at once
    if (waitPending_ || !taken_.empty()) {
      if (!taken_.empty()) SetEvent(dataEvent_);
      return reinterpret_cast<std::intptr_t>(dataEvent_);
    }
    ResetEvent(dataEvent_);
    waitOv_ = OVERLAPPED{};
    waitOv_.hEvent = dataEvent_;
    DWORD got = 0;
    if (ReadFile(handle_, &waitByte_, 1, &got, &waitOv_)) {
      if (got == 1) taken_.push_back(waitByte_);
      SetEvent(dataEvent_);
    } else if (GetLastError() == ERROR_IO_PENDING) {
      waitPending_ = true;
    } else {
      return -1;  // a line that fails every read is not waited on
    }
    return reinterpret_cast<std::intptr_t>(dataEvent_);
  }

 private:
  static constexpr DWORD kWriteTimeoutMs = 5000;
  enum class HarvestResult { Nothing, Byte, Failed };

  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  std::string Name() const { return "COM" + std::to_string(port_); }

  void RequireOpen() const {
    if (!IsOpen()) throw SerialError(Name() + ": port is not open");
  }

  [[noreturn]] void Fail(const char* what) const {
    DWORD code = GetLastError();
    throw SerialError(Name() + ": " + what + ": " + SystemMessage(code));
  }

  int Queued() {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(handle_, &errors, &stat)) Fail("ClearCommError");
    return static_cast<int>(stat.cbInQue);
  }

  // Collects the watching read once it has ended (or waits for it to end).
  HarvestResult Harvest(bool wait) {
    if (!waitPending_) return HarvestResult::Nothing;
    if (!wait && !HasOverlappedIoCompleted(&waitOv_)) return HarvestResult::Nothing;
    DWORD got = 0;
    BOOL ok = GetOverlappedResult(handle_, &waitOv_, &got, wait ? TRUE : FALSE);
    if (!ok && GetLastError() == ERROR_IO_INCOMPLETE) return HarvestResult::Nothing;
    waitPending_ = false;
    if (ok && got == 1) {
      taken_.push_back(waitByte_);
      return HarvestResult::Byte;
    }
    return ok ? HarvestResult::Nothing : HarvestResult::Failed;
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
    ov.hEvent = transferDone_;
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
      // The pending read's OVERLAPPED must outlive it.
      CancelIo(handle_);
      DWORD ignored = 0;
      GetOverlappedResult(handle_, &waitOv_, &ignored, TRUE);
      waitPending_ = false;
    }
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (claim_) CloseHandle(claim_);
    claim_ = nullptr;
    taken_.clear();
    ResetEvent(dataEvent_);
  }

  std::int16_t port_ = 1;
  std::string settings_ = "9600,n,8,1";
  CommSettings parsed_ = ParseCommSettings(settings_);
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE claim_ = nullptr;
  HANDLE transferDone_ = nullptr;
  HANDLE dataEvent_ = nullptr;
  OVERLAPPED waitOv_{};
  char waitByte_ = 0;
  bool waitPending_ = false;
  std::string taken_;  // bytes the watching read took, not yet handed out
};

}  // namespace

std::unique_ptr<SerialPort> CreateSystemSerialPort() { return std::make_unique<Win32SerialPort>(); }

}  // namespace ql
