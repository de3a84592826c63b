#include "common/win32/Win32TraceFile.h"

#include <windows.h>

#include <cstdio>

namespace ql {

namespace {

std::wstring Wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string ErrorText(DWORD code) {
  char buf[256] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buf, sizeof buf, nullptr);
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ')) --n;
  return n > 0 ? std::string(buf, n) : "error " + std::to_string(code);
}

// Other writers may rename the file under us: everyone shares delete.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens path for appending, creating it, only when it is a file on a disk:
// what names a directory or a device is refused before it is opened, and
// anything that still turns out not to be a disk file once open.
HANDLE OpenForAppend(const std::wstring& path, std::string* why) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
    if (why) *why = "not a regular file";
    return INVALID_HANDLE_VALUE;
  }
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (why) *why = ErrorText(GetLastError());
    return file;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(file);
    if (why) *why = "not a regular file";
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

bool SameFile(HANDLE a, const std::wstring& path, ULONGLONG* size) {
  HANDLE b = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (b == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  bool same = GetFileInformationByHandle(a, &ia) && GetFileInformationByHandle(b, &ib) &&
              ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
              ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
  if (same) *size = (static_cast<ULONGLONG>(ib.nFileSizeHigh) << 32) | ib.nFileSizeLow;
  CloseHandle(b);
  return same;
}

class Win32TraceFile final : public TraceFile {
 public:
  Win32TraceFile(std::wstring path, HANDLE file, std::uint64_t limit)
      : path_(std::move(path)), file_(file), limit_(limit) {}
  ~Win32TraceFile() override { CloseHandle(file_); }

  bool Append(std::string_view text, std::string* why) override {
    if (!Rotate(why)) return false;
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u [%lu] ", t.wYear,
                  t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds,
                  static_cast<unsigned long>(GetCurrentProcessId()));
    std::string line = stamp;
    line += text;
    line += "\r\n";
    // FILE_APPEND_DATA alone puts each write at the end in one step.
    DWORD written = 0;
    if (WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
        written == line.size())
      return true;
    if (why) *why = ErrorText(GetLastError());
    return false;
  }

 private:
  // The file at the path is renamed once it has grown past the limit, by
  // whichever writer sees that first; the others follow to the new file.
  bool Rotate(std::string* why) {
    ULONGLONG size = 0;
    bool same = SameFile(file_, path_, &size);
    if (same && size < limit_) return true;
    if (same) {
      // A lock past any real offset serialises the writers that rotate.
      OVERLAPPED at{};
      at.Offset = 0xffffffff;
      at.OffsetHigh = 0x7fffffff;
      LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
      if (SameFile(file_, path_, &size) && size >= limit_)
        MoveFileExW(path_.c_str(), (path_ + L".1").c_str(), MOVEFILE_REPLACE_EXISTING);
      UnlockFileEx(file_, 0, 1, 0, &at);
    }
    HANDLE file = OpenForAppend(path_, why);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file_);
    file_ = file;
    return true;
  }

  std::wstring path_;
  HANDLE file_;
  std::uint64_t limit_;
};

}  // namespace

std::unique_ptr<TraceFile> OpenWin32TraceFile(const std::string& path, std::string* why,
                                              std::uint64_t limit) {
  std::wstring wide = Wide(path);
  std::string reason;
  HANDLE file = OpenForAppend(wide, &reason);
  if (file == INVALID_HANDLE_VALUE) {
    if (why) *why = path + ": " + reason;
    return nullptr;
  }
  return std::make_unique<Win32TraceFile>(std::move(wide), file, limit);
}

}  // namespace ql
