// The statistics file of the Windows build under Wine: its directory under
// %ProgramData%, two processes (this program started twice with --child)
// committing into one file at once, a damaged copy, and device names that
// must stay inside the directory.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/StatisticsStore.h"
#include "service/DeviceStatistics.h"
#include "tests/wine/WineCheck.h"

namespace {

using namespace wine_check;

// Number of weighings each child counts, with a commit after each one.
constexpr int kReads = 300;
constexpr const char* kDevice = "WineStats";

// True when the path exists as either a file or a directory.
bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Opens the statistics store for the device in dir. On failure it records a failed check with the
// reason and returns null. Notices are appended to *notices when it is given and dropped when it
// is not.
std::unique_ptr<ql::DeviceStatistics> Open(const std::string& dir, const std::string& device,
                                           std::vector<std::string>* notices = nullptr) {
  std::string why;
  auto store = ql::OpenStatisticsFile(dir, device, &why);
  CHECK_MSG(store != nullptr, why);
  if (!store) return nullptr;
  return std::make_unique<ql::DeviceStatistics>(std::move(store), [notices](const std::string& s) {
    if (notices) notices->push_back(s);
  });
}

// The child: counts kReads weighings, committing each, as a second
// application on the same scale would.
int Child(const std::string& dir, int which) {
  // Exit codes: 3 when the store does not open, 2 when a commit fails, 0 after all kReads. Child 0
  // counts good reads only; child 1 also counts one timeout per read.
  auto stats = Open(dir, kDevice);
  if (!stats) return 3;
  for (int i = 0; i < kReads; ++i) {
    stats->Count(ql::StatCounter::GoodWeightRead);
    if (which == 1) stats->Count(ql::StatCounter::ReadTimeout);
    if (!stats->Flush()) return 2;
  }
  return 0;
}

// Starts this same executable as "<quoted path> --child which" and closes the thread handle. It
// returns the process handle to wait on, or null when CreateProcessW fails.
HANDLE StartChild(int which) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --child " + std::to_wstring(which);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// The directory must end in the statistics tail, must start with %ProgramData% (rfind at position
// 0 is a prefix test), and must exist once a store has been opened.
void TestDirectory(const std::string& dir) {
  Group("directory");
  const std::string tail = "\\Quarlon\\QLBalance\\Statistics";
  CHECK_MSG(
      dir.size() > tail.size() && dir.compare(dir.size() - tail.size(), tail.size(), tail) == 0,
      dir);
  char programData[MAX_PATH] = {};
  GetEnvironmentVariableA("ProgramData", programData, MAX_PATH);
  CHECK_MSG(dir.rfind(programData, 0) == 0, dir);
  auto stats = Open(dir, kDevice);
  CHECK(Exists(dir));
}

void TestTwoProcesses(const std::string& dir) {
  // Resets the device first so that counts left by earlier runs do not add to the totals below.
  // Reset must return 0.
  Group("two processes");
  {
    auto stats = Open(dir, kDevice);
    if (!stats) return;
    std::int32_t extended = 0;
    CHECK_EQ(stats->Reset("", &extended), 0);
  }
  // Both children run at the same time and commit into the same file. The test waits up to 120 s
  // for both to finish.
  HANDLE children[2] = {StartChild(0), StartChild(1)};
  CHECK(children[0] && children[1]);
  if (!children[0] || !children[1]) return;
  CHECK_EQ(WaitForMultipleObjects(2, children, TRUE, 120000), WAIT_OBJECT_0);
  for (HANDLE child : children) {
    // Preset to 99 so that a failed GetExitCodeProcess cannot pass as exit code 0.
    DWORD code = 99;
    GetExitCodeProcess(child, &code);
    CHECK_EQ(code, 0u);
    CloseHandle(child);
  }
  auto stats = Open(dir, "winestats");  // names compare without case
  if (!stats) return;
  // 2 × 300 = 600 good reads from both children, and 300 timeouts from child 1 alone.
  CHECK_EQ(stats->Total("GoodWeightReadCount"), 2u * kReads);
  CHECK_EQ(stats->Total("ReadTimeoutCount"), static_cast<std::uint64_t>(kReads));
  const std::string base = dir + "\\" + ql::StatisticsFileBase(kDevice);
  CHECK(Exists(base + ".stat"));

  std::string xml;
  ql::StatisticsEquipment equipment;
  equipment.manufacturerName = "Quarlon";
  CHECK_EQ(stats->Retrieve("U_", equipment, &xml), 0);
  // The retrieved XML must carry 600 for GoodWeightReadCount, with exactly this newline and
  // indentation between name and value.
  CHECK_MSG(
      xml.find("<Name>GoodWeightReadCount</Name>\n      <Value>600</Value>") != std::string::npos,
      xml);
  CHECK_MSG(xml.find("<DeviceCategory UPOS=\"Scale\"/>") != std::string::npos, xml);
}

void TestDamagedCopy(const std::string& dir) {
  Group("damaged copy");
  const std::string base = dir + "\\" + ql::StatisticsFileBase(kDevice);
  {
    auto stats = Open(dir, kDevice);
    if (!stats) return;
    stats->Count(ql::StatCounter::CommunicationError, 4);
    CHECK(stats->Flush());
  }
  // Spoil the newest copy, as a write cut short or a bad sector would: the
  // other one (600 good reads, no errors) stands in, and the trace hears why.
  HANDLE file = CreateFileA((base + ".stat").c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  CHECK(file != INVALID_HANDLE_VALUE);
  // Reads at most two slots, then keeps only the bytes actually read.
  std::string bytes(2 * ql::kStatisticsSlotSize, '\0');
  DWORD n = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  bytes.resize(n);
  ql::StatisticsRecord newest;
  int next = 0;
  CHECK(ql::ReadStatisticsSlots(bytes, &newest, &next, nullptr) == ql::StoreStatus::Ok);
  // Confirms that the newest copy is the one holding the 4 errors before damaging it.
  CHECK_EQ(newest.counters["CommunicationErrorCount"], 4u);
  OVERLAPPED at{};
  // Two bytes "##" go 40 bytes into the newest slot. With next = 1 the offset is 40; with next = 0
  // it is kStatisticsSlotSize + 40.
  at.Offset = static_cast<DWORD>((1 - next) * ql::kStatisticsSlotSize + 40);
  DWORD written = 0;
  CHECK(WriteFile(file, "##", 2, &written, &at) && written == 2);
  CloseHandle(file);
  std::vector<std::string> notices;
  auto stats = Open(dir, kDevice, &notices);
  if (!stats) return;
  std::string xml;
  // After reopening, the totals must come from the older copy: 600 good reads and no errors. The
  // first notice must say that the other copy was used.
  CHECK_EQ(stats->Retrieve("", {}, &xml), 0);
  CHECK_EQ(stats->Total("GoodWeightReadCount"), 2u * kReads);
  CHECK_EQ(stats->Total("CommunicationErrorCount"), 0u);
  CHECK_MSG(!notices.empty() && notices[0].find("the other copy was used") != std::string::npos,
            notices.empty() ? "no notice" : notices[0]);
}

// Device names with traversal, a drive path, reserved device names and a slash. Each must give an
// ordinary file, not a device, inside dir, and nothing may appear two levels above it.
void TestUnsafeNames(const std::string& dir) {
  Group("unsafe device names");
  for (const char* device : {"..\\..\\evil", "C:\\Windows\\x", "CON", "com1", "a/b"}) {
    auto stats = Open(dir, device);
    if (!stats) continue;
    stats->Count(ql::StatCounter::GoodWeightRead);
    CHECK_MSG(stats->Flush(), device);
    const std::string path = dir + "\\" + ql::StatisticsFileBase(device) + ".stat";
    CHECK_MSG(Exists(path), path);
    DWORD attributes = GetFileAttributesA(path.c_str());
    CHECK_MSG(attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DEVICE), path);
  }
  CHECK(!Exists(dir + "\\..\\..\\evil.stat"));
}

}  // namespace

// With --child only Child runs, and its result is the exit code. Otherwise the groups run in
// order, and the damaged-copy group relies on the 600 reads left by the two-process group.
int main(int argc, char** argv) {
  const std::string dir = ql::DefaultStatisticsDirectory();
  if (argc >= 3 && std::string(argv[1]) == "--child") return Child(dir, std::atoi(argv[2]));
  std::printf("statistics directory: %s\n", dir.c_str());
  TestDirectory(dir);
  TestTwoProcesses(dir);
  TestDamagedCopy(dir);
  TestUnsafeNames(dir);
  return Summary();
}
