// The statistics store on Windows: <base>.stat holds the two slots (see
// common/StatisticsStore.h), a byte lock (LockFileEx) on <base>.lock
// serialises the processes. Both stay open for the store's life.
#include <windows.h>

#include "common/StatisticsStore.h"

namespace ql {

namespace {

// Keeps one device's statistics in two disk files under a directory. OpenStatisticsFile creates
// the directory chain, opens <base>.lock and then <base>.stat, and hands both handles to
// Win32StatisticsFile, which closes them in its destructor. Update holds an exclusive byte lock on
// the lock file while it loads the slots, applies the change and writes the record back into the
// slot that Load reported. Read holds a shared lock and only loads. Load reads both slots from
// offset zero, and ReadStatisticsSlots picks the record and the slot index.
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
  // When the system has no text for the code, the message falls back to the number, e.g. "<path>:
  // error 87".
  return Narrow(path) + ": " + (n > 0 ? std::string(buf, n) : "error " + std::to_string(code));
}

// A file on a disk, opened for reading and writing and created when
// missing; a directory or device at the path is refused.
HANDLE OpenDiskFile(const std::wstring& path, std::string* why) {
  // A missing path gives INVALID_FILE_ATTRIBUTES and goes on to be created; an existing directory
  // or device is rejected before it is opened.
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
    if (why) *why = Narrow(path) + ": not a regular file";
    return INVALID_HANDLE_VALUE;
  }
  // No FILE_SHARE_DELETE: the file cannot be deleted or replaced while a
  // process counts into it, which would send its counts to a file nobody
  // reads.
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (why) *why = ErrorText(path, GetLastError());
    return file;
  }
  // This second check, on the open handle, catches names that attributes cannot reveal, such as
  // pipes or consoles.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    if (why) *why = Narrow(path) + ": not a regular file";
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

class Win32StatisticsFile final : public StatisticsStore {
 public:
  Win32StatisticsFile(std::wstring base, HANDLE data, HANDLE lock)
      : base_(std::move(base)), data_(data), lock_(lock) {}
  ~Win32StatisticsFile() override {
    CloseHandle(data_);
    CloseHandle(lock_);
  }

  StoreStatus Update(const Change& change, std::string* why) override {
    // The lock is held until return, across load, change and write, so two processes cannot
    // interleave a read-modify-write. LockFileEx waits because LOCKFILE_FAIL_IMMEDIATELY is not
    // set.
    Lock lock(lock_, LOCKFILE_EXCLUSIVE_LOCK);
    if (!lock.held) {
      if (why) *why = ErrorText(base_ + L".lock", GetLastError());
      return StoreStatus::Failed;
    }
    StatisticsRecord record;
    int slot = 0;
    StoreStatus status = Load(&record, &slot, why);
    // Any status other than Failed is kept and returned after a successful write.
    if (status == StoreStatus::Failed) return status;
    change(record);
    // The date is filled only when neither the stored record nor change supplied one.
    if (record.installationDate.empty()) record.installationDate = StatisticsToday();
    // Each successful Update raises sequence by one, even when change altered nothing.
    ++record.sequence;
    std::string bytes;
    if (!EncodeStatisticsSlot(record, &bytes)) {
      if (why) *why = "too many counters for a slot";
      return StoreStatus::Failed;
    }
    // One write of the whole slot, no FlushFileBuffers: a commit per
    // weighing must stay cheap, and the other slot keeps the last commit
    // whatever happens to this one.
    OVERLAPPED at{};
    // Slot 0 writes at byte 0 and slot 1 at kStatisticsSlotSize. Only Offset is set, so the
    // product must fit in 32 bits.
    at.Offset = static_cast<DWORD>(slot * kStatisticsSlotSize);
    DWORD written = 0;
    if (!WriteFile(data_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &at) ||
        written != bytes.size()) {
      if (why) *why = ErrorText(base_ + L".stat", GetLastError());
      return StoreStatus::Failed;
    }
    return status;
  }

  StoreStatus Read(StatisticsRecord* out, std::string* why) override {
    // Flags 0 asks for a shared lock, so readers run together but never overlap an Update's
    // exclusive lock.
    Lock lock(lock_, 0);  // shared
    if (!lock.held) {
      if (why) *why = ErrorText(base_ + L".lock", GetLastError());
      return StoreStatus::Failed;
    }
    // Read needs only the record, so the slot index is discarded.
    int slot = 0;
    return Load(out, &slot, why);
  }

 private:
  // Locks byte 0 of the lock file for the object's lifetime. at_ is kept so the unlock uses the
  // same offset. When LockFileEx fails, held stays false and the destructor unlocks nothing.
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

  StoreStatus Load(StatisticsRecord* out, int* slot, std::string* why) {
    char bytes[2 * kStatisticsSlotSize];
    OVERLAPPED at{};
    DWORD n = 0;
    // ERROR_HANDLE_EOF is tolerated: a newly created file reads n = 0, and a short file gives
    // fewer bytes. ReadStatisticsSlots receives exactly n bytes.
    if (!ReadFile(data_, bytes, sizeof bytes, &n, &at) && GetLastError() != ERROR_HANDLE_EOF) {
      if (why) *why = ErrorText(base_ + L".stat", GetLastError());
      return StoreStatus::Failed;
    }
    return ReadStatisticsSlots(std::string_view(bytes, n), out, slot, why);
  }

  std::wstring base_;
  HANDLE data_;
  HANDLE lock_;
};

// Creates dir and its missing parents (after a drive or share root).
bool MakeDirectories(const std::wstring& dir, std::string* why) {
  // The search starts at index 3 to skip a root such as "C:\". For "C:\A\B" it creates "C:\A",
  // then "C:\A\B" when npos is reached.
  for (std::size_t slash = dir.find_first_of(L"\\/", 3);;
       slash = dir.find_first_of(L"\\/", slash + 1)) {
    std::wstring part = dir.substr(0, slash);
    if (!CreateDirectoryW(part.c_str(), nullptr)) {
      DWORD code = GetLastError();
      // Access denied is tolerated because an existing parent may refuse creation; the check after
      // the loop decides.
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
  // GetEnvironmentVariableW returns 0 when the variable is missing and the needed size (>=
  // MAX_PATH) when the value is too long; both cases fall back to the fixed root.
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
  // The lock file is opened first and closed again if the data file fails, so neither handle
  // leaks.
  HANDLE lock = OpenDiskFile(base + L".lock", why);
  if (lock == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE data = OpenDiskFile(base + L".stat", why);
  if (data == INVALID_HANDLE_VALUE) {
    CloseHandle(lock);
    return nullptr;
  }
  // The store now owns both handles and closes them on destruction.
  return std::make_unique<Win32StatisticsFile>(base, data, lock);
}

}  // namespace ql
