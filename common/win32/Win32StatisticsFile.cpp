// The statistics store on Windows: <base>.stat holds the totals, <base>.bak
// the copy before them, a byte lock on <base>.lock serialises the writers of
// every process. A commit writes <base>.tmp in full, then moves .stat to
// .bak and .tmp to .stat (MoveFileExW replacing); a crash leaves an intact
// copy behind.
#include <windows.h>

#include <optional>

#include "common/StatisticsStore.h"

namespace ql {

namespace {

std::wstring Wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Narrow(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::string ErrorText(const std::wstring& path, DWORD code) {
  char buf[256] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buf, sizeof buf, nullptr);
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ')) --n;
  return Narrow(path) + ": " + (n > 0 ? std::string(buf, n) : "error " + std::to_string(code));
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool ReadWhole(const std::wstring& path, std::optional<std::string>* out, std::string* why) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) {
      out->reset();
      return true;
    }
    if (why) *why = ErrorText(path, code);
    return false;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buf, sizeof buf, &n, nullptr)) {
      if (why) *why = ErrorText(path, GetLastError());
      CloseHandle(file);
      return false;
    }
    if (n == 0) break;
    text.append(buf, n);
    if (text.size() > (1u << 20)) break;  // no record is this long: damaged
  }
  CloseHandle(file);
  *out = std::move(text);
  return true;
}

bool WriteWhole(const std::wstring& path, const std::string& text, std::string* why) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (why) *why = ErrorText(path, GetLastError());
    return false;
  }
  DWORD written = 0;
  bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size();
  if (!ok && why) *why = ErrorText(path, GetLastError());
  CloseHandle(file);
  return ok;
}

class Win32StatisticsFile final : public StatisticsStore {
 public:
  Win32StatisticsFile(std::wstring base, HANDLE lock) : base_(std::move(base)), lock_(lock) {}
  ~Win32StatisticsFile() override { CloseHandle(lock_); }

  StoreStatus Update(const Change& change, std::string* why) override {
    Lock lock(lock_, LOCKFILE_EXCLUSIVE_LOCK);
    if (!lock.held) {
      if (why) *why = ErrorText(base_ + L".lock", GetLastError());
      return StoreStatus::Failed;
    }
    StatisticsRecord record;
    StoreStatus status = Load(&record, why);
    if (status == StoreStatus::Failed) return status;
    change(record);
    if (record.installationDate.empty()) record.installationDate = StatisticsToday();
    // No FlushFileBuffers: a commit per weighing must stay cheap; the
    // replacing moves order the copies against a crash of the process.
    const std::wstring temp = base_ + L".tmp", current = base_ + L".stat";
    std::string failure;
    if (!WriteWhole(temp, EncodeStatistics(record), &failure)) {
      if (why) *why = failure;
      return StoreStatus::Failed;
    }
    if (!MoveFileExW(current.c_str(), (base_ + L".bak").c_str(), MOVEFILE_REPLACE_EXISTING) &&
        GetLastError() != ERROR_FILE_NOT_FOUND) {
      if (why) *why = ErrorText(current, GetLastError());
      return StoreStatus::Failed;
    }
    if (!MoveFileExW(temp.c_str(), current.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      if (why) *why = ErrorText(current, GetLastError());
      return StoreStatus::Failed;
    }
    return status;
  }

  StoreStatus Read(StatisticsRecord* out, std::string* why) override {
    Lock lock(lock_, 0);  // shared: never between the two moves
    if (!lock.held) {
      if (why) *why = ErrorText(base_ + L".lock", GetLastError());
      return StoreStatus::Failed;
    }
    return Load(out, why);
  }

 private:
  struct Lock {
    Lock(HANDLE file, DWORD flags) : file_(file) {
      held = LockFileEx(file_, flags, 0, 1, 0, &at_) != 0;
    }
    ~Lock() {
      if (held) UnlockFileEx(file_, 0, 1, 0, &at_);
    }
    HANDLE file_;
    OVERLAPPED at_{};
    bool held = false;
  };

  StoreStatus Load(StatisticsRecord* out, std::string* why) {
    std::optional<std::string> current, previous, temporary;
    if (!ReadWhole(base_ + L".stat", &current, why) || !ReadWhole(base_ + L".bak", &previous, why))
      return StoreStatus::Failed;
    if (!current && !ReadWhole(base_ + L".tmp", &temporary, why)) return StoreStatus::Failed;
    return ChooseStatisticsCopy(current ? &*current : nullptr, previous ? &*previous : nullptr,
                                temporary ? &*temporary : nullptr, out, why);
  }

  std::wstring base_;
  HANDLE lock_;
};

// Creates dir and its missing parents (after a drive or share root).
bool MakeDirectories(const std::wstring& dir, std::string* why) {
  for (std::size_t slash = dir.find_first_of(L"\\/", 3);;
       slash = dir.find_first_of(L"\\/", slash + 1)) {
    std::wstring part = dir.substr(0, slash);
    if (!CreateDirectoryW(part.c_str(), nullptr)) {
      DWORD code = GetLastError();
      if (code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED) {
        if (why) *why = ErrorText(part, code);
        return false;
      }
    }
    if (slash == std::wstring::npos) break;
  }
  DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (why) *why = Narrow(dir) + ": not a directory";
    return false;
  }
  return true;
}

}  // namespace

std::string DefaultStatisticsDirectory() {
  wchar_t buf[MAX_PATH] = {};
  DWORD n = GetEnvironmentVariableW(L"ProgramData", buf, MAX_PATH);
  std::wstring root = n > 0 && n < MAX_PATH ? std::wstring(buf, n) : L"C:\\ProgramData";
  return Narrow(root + L"\\Quarlon\\QLBalance\\Statistics");
}

std::unique_ptr<StatisticsStore> OpenStatisticsFile(const std::string& directory,
                                                    std::string_view device, std::string* why) {
  if (directory.empty()) {
    if (why) *why = "no statistics directory";
    return nullptr;
  }
  const std::wstring dir = Wide(directory);
  if (!MakeDirectories(dir, why)) return nullptr;
  const std::wstring base = dir + L"\\" + Wide(StatisticsFileBase(device));
  HANDLE lock = CreateFileW((base + L".lock").c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock == INVALID_HANDLE_VALUE) {
    if (why) *why = ErrorText(base + L".lock", GetLastError());
    return nullptr;
  }
  return std::make_unique<Win32StatisticsFile>(base, lock);
}

}  // namespace ql
