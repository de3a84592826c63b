// The statistics file on Linux: its text, what a crash or damage leaves
// behind, two processes counting into one file, and device names that must
// not reach outside the directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/StatisticsStore.h"
#include "common/TraceLog.h"
#include "service/DeviceStatistics.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

// Truncates and rewrites the whole file, used to plant content that is not a statistics file.
void Spill(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class StatisticsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place; the store directory lies two levels below it, so
    // opening must create the missing parents.
    char pattern[] = "/tmp/qlstats-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    dir_ = std::string(pattern) + "/nested/statistics";  // created on open
  }
  // Removes from the mkdtemp directory, two parents above dir_, so everything the store created
  // goes with it.
  void TearDown() override { fs::remove_all(fs::path(dir_).parent_path().parent_path()); }

  std::unique_ptr<StatisticsStore> Open(const std::string& device = "Front") {
    std::string why;
    auto store = OpenStatisticsFile(dir_, device, &why);
    EXPECT_TRUE(store) << why;
    return store;
  }
  // The file name the store uses for a device: the directory, StatisticsFileBase of the device,
  // then an extension such as ".stat".
  std::string Path(const char* extension, const std::string& device = "Front") {
    return dir_ + "/" + StatisticsFileBase(device) + extension;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Commits count goods through a fresh store, as one weighing would.
  void Commit(std::uint64_t goods) {
    auto store = Open();
    ASSERT_EQ(store->Update([&](StatisticsRecord& r) { r.counters["Good"] += goods; }, nullptr),
              StoreStatus::Ok);
  }
  // Reads through a fresh store and checks the returned status. Indexing counters creates a
  // missing "Good" entry as 0, so unreadable totals come back as 0.
  std::uint64_t Good(StoreStatus expected, std::string* why = nullptr) {
    StatisticsRecord r;
    std::string reason;
    EXPECT_EQ(Open()->Read(&r, &reason), expected) << reason;
    if (why) *why = reason;
    return r.counters["Good"];
  }

  std::string dir_;
};

// Commit(3) lands in slot 0 as Sequence=1, Good=3. Commit(4) lands in slot 1 as Sequence=2,
// Good=7, since each slot holds the running total and not the increment. Commit(1) then overwrites
// slot 0, giving 8 at sequence 3.
TEST_F(StatisticsFileTest, CommitsAlternateBetweenTwoSlotsThatEachHoldTheTotals) {
  Commit(3);
  Commit(4);
  const std::string bytes = Slurp(Path(".stat"));
  // The file is exactly two fixed-size slots; each slot's text ends at its first NUL.
  ASSERT_EQ(bytes.size(), 2 * kStatisticsSlotSize);
  auto slotText = [&](int i) {
    std::string slot = bytes.substr(i * kStatisticsSlotSize, kStatisticsSlotSize);
    return slot.substr(0, slot.find('\0'));
  };
  // The magic line, then the installation date, which a new file takes from today.
  const std::string head = "QLBalance statistics 1\nInstallationDate=" + StatisticsToday();
  // rfind with position 0 returning 0 is a starts-with test; the value after Check= is not
  // compared.
  EXPECT_EQ(slotText(0).rfind(head + "\nSequence=1\nGood=3\nCheck=", 0), 0u) << slotText(0);
  EXPECT_EQ(slotText(1).rfind(head + "\nSequence=2\nGood=7\nCheck=", 0), 0u) << slotText(1);
  Commit(1);  // over the older copy
  StatisticsRecord r;
  ASSERT_EQ(Open()->Read(&r, nullptr), StoreStatus::Ok);
  EXPECT_EQ(r.counters["Good"], 8u);
  EXPECT_EQ(r.sequence, 3u);
  EXPECT_EQ(r.installationDate, StatisticsToday());
}

TEST_F(StatisticsFileTest, InstallationDateIsKeptFromTheFirstCommit) {
  auto store = Open();
  // The first commit sets the date itself; the later Commit must keep it rather than stamp today.
  store->Update([](StatisticsRecord& r) { r.installationDate = "2020-05-06"; }, nullptr);
  Commit(1);
  StatisticsRecord r;
  ASSERT_EQ(Open()->Read(&r, nullptr), StoreStatus::Ok);
  EXPECT_EQ(r.installationDate, "2020-05-06");
}

// What a crash or outside damage can leave, and what the totals read as
// then: nothing committed is lost while one intact copy exists. The
// commits were 5 (slot 1) and then 7 more (slot 2).
struct DamageCase {
  // One damage scenario: what it does to the .stat file, the status Read must return, and the Good
  // total expected afterwards.
  const char* label;
  void (*damage)(const std::string& path);
  StoreStatus status;
  std::uint64_t good;     // totals read
  const char* reasonHas;  // in the reason given, when recovered
};

// Opens for both reading and writing, so the bytes are overwritten in place instead of the file
// being truncated first.
void Poke(const std::string& path, std::size_t at, const std::string& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class StatisticsDamage : public StatisticsFileTest,
                         public ::testing::WithParamInterface<DamageCase> {};

TEST_P(StatisticsDamage, ReadsTheLastIntactCopyAndCarriesOn) {
  const DamageCase& c = GetParam();
  // Slot 0 now holds 5 and slot 1 holds 12, so the expected totals below are 12, 5 or 0 depending
  // on which copy survives.
  Commit(5);
  Commit(7);
  c.damage(Path(".stat"));
  std::string why;
  EXPECT_EQ(Good(c.status, &why), c.good);
  if (c.status == StoreStatus::Recovered) {
    EXPECT_NE(why.find(c.reasonHas), std::string::npos) << why;
  }
  // Two commits later both slots are whole again.
  for (int i = 0; i < 2; ++i) {
    auto store = Open();
    // Only Failed is refused; the first Update may still report Recovered while one slot is
    // damaged.
    EXPECT_NE(store->Update([](StatisticsRecord& r) { r.counters["Good"] += 1; }, &why),
              StoreStatus::Failed);
  }
  EXPECT_EQ(Good(StoreStatus::Ok), c.good + 2);
}

// A torn write into slot 0 still leaves slot 1's 12. Altering slot 1, or cutting the file 30 bytes
// into it, falls back to slot 0's 5. Both slots altered, or foreign content, restarts from zero.
// The reason names the copy involved.
INSTANTIATE_TEST_SUITE_P(
    Table, StatisticsDamage,
    ::testing::Values(
        DamageCase{"Untouched", [](const std::string&) {}, StoreStatus::Ok, 12, ""},
        // Killed while writing a third commit over the older copy.
        DamageCase{"TornWriteOverTheOlderCopy",
                   [](const std::string& p) { Poke(p, 0, "QLBalance statistics 1\nGood=99"); },
                   StoreStatus::Recovered, 12, "copy 1"},
        DamageCase{"NewestCopyAltered",
                   [](const std::string& p) { Poke(p, kStatisticsSlotSize + 60, "9"); },
                   StoreStatus::Recovered, 5, "copy 2 damaged"},
        DamageCase{"CutInsideTheNewestCopy",
                   [](const std::string& p) { fs::resize_file(p, kStatisticsSlotSize + 30); },
                   StoreStatus::Recovered, 5, "copy 2"},
        DamageCase{"BothAltered",
                   [](const std::string& p) {
                     // The same offset inside both slots, so neither copy passes its check.
                     Poke(p, 60, "9");
                     Poke(p, kStatisticsSlotSize + 60, "9");
                   },
                   StoreStatus::Recovered, 0, "from zero"},
        DamageCase{"NotAStatisticsFile", [](const std::string& p) { Spill(p, "hello\n"); },
                   StoreStatus::Recovered, 0, "not a statistics file"}),
    [](const auto& p) { return std::string(p.param.label); });

// Flipping the lowest bit of any single byte, or cutting the text to any shorter length including
// empty, must make DecodeStatistics return false. So the check covers every byte and the full
// length.
TEST_F(StatisticsFileTest, DecodeRejectsEveryAlteration) {
  StatisticsRecord r;
  r.installationDate = "2026-01-02";
  r.counters = {{"A", 1}, {"B", 22}};
  const std::string good = EncodeStatistics(r);
  StatisticsRecord back;
  ASSERT_TRUE(DecodeStatistics(good, &back, nullptr));
  EXPECT_EQ(back.counters, r.counters);
  // Any one byte changed, and any shorter prefix, fails the check.
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    EXPECT_FALSE(DecodeStatistics(bad, &back, nullptr)) << "byte " << i;
    EXPECT_FALSE(DecodeStatistics(good.substr(0, i), &back, nullptr)) << "length " << i;
  }
}

// Two processes count and commit at the same time into one file, each
// through its own DeviceStatistics, as two applications sharing the scale.
TEST_F(StatisticsFileTest, TwoProcessesCommittingTogetherLoseNothing) {
  constexpr int kReads = 400;
  Open();  // the directory exists before the children race for it
  pid_t children[2];
  for (int k = 0; k < 2; ++k) {
    children[k] = ::fork();
    ASSERT_GE(children[k], 0);
    // Child process: it counts and flushes on every iteration, so commits from the two processes
    // interleave in the file.
    if (children[k] == 0) {
      std::string why;
      DeviceStatistics stats(OpenStatisticsFile(dir_, "Front", &why));
      for (int i = 0; i < kReads; ++i) {
        stats.Count(StatCounter::GoodWeightRead);
        // Child 0 counts at i = 0, 7, …, 399, which is 58 times ((400+6)/7). Child 1 counts at i =
        // 1, 8, …, 393, which is 57 times ((400+5)/7). That makes 115 in all.
        if (i % 7 == k) stats.Count(StatCounter::ReadTimeout);
        // _exit leaves without running the test framework's exit handlers in the child. Exit code
        // 2 fails the parent's WEXITSTATUS check.
        if (!stats.Flush()) ::_exit(2);
      }
      ::_exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string why;
  DeviceStatistics stats(OpenStatisticsFile(dir_, "front", &why));  // names compare without case
  // A StatCounter name with "Count" appended is the key Total looks up, so GoodWeightRead is read
  // back as GoodWeightReadCount.
  EXPECT_EQ(stats.Total("GoodWeightReadCount"), 2u * kReads);
  // Child 0 counts i = 0, 7, ...; child 1 counts i = 1, 8, ...
  EXPECT_EQ(stats.Total("ReadTimeoutCount"), (kReads + 6) / 7 + (kReads + 5) / 7);
}

// No Flush is called: destroying the DeviceStatistics at the end of the block must commit the 3
// counted errors.
TEST_F(StatisticsFileTest, EveryInstanceCommitsWhatItCountedWhenItEnds) {
  {
    std::string why;
    DeviceStatistics stats(OpenStatisticsFile(dir_, "Front", &why));
    stats.Count(StatCounter::CommunicationError, 3);
  }
  std::string why;
  DeviceStatistics again(OpenStatisticsFile(dir_, "Front", &why));
  EXPECT_EQ(again.Total("CommunicationErrorCount"), 3u);
}

// The store keeps running after its file is deleted, and its next commit starts from zero rather
// than from the 5 it last wrote, so the total read back is 1.
TEST_F(StatisticsFileTest, DeletedFileStartsTheTotalsAfreshForEveryProcess) {
  auto counting = Open();  // stays open, as in a running application
  counting->Update([](StatisticsRecord& r) { r.counters["Good"] = 5; }, nullptr);
  fs::remove(Path(".stat"));
  counting->Update([](StatisticsRecord& r) { r.counters["Good"] += 1; }, nullptr);
  EXPECT_EQ(Good(StoreStatus::Ok), 1u);
}

// A path through a regular file must be refused with a non-empty reason; an empty directory string
// must also be refused.
TEST_F(StatisticsFileTest, UnusableDirectoryIsRefusedWithAReason) {
  fs::create_directories(fs::path(dir_).parent_path());
  Spill(fs::path(dir_).parent_path().string() + "/file", "x");
  std::string why;
  EXPECT_FALSE(
      OpenStatisticsFile(fs::path(dir_).parent_path().string() + "/file/sub", "Front", &why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(OpenStatisticsFile("", "Front", &why));
}

// Device names come from the registry: none may leave the directory, name
// a Windows device or collide with another name.
struct NameCase {
  // One device name, and the file base expected for it.
  const char* label;
  std::string device;
  const char* base;  // expected file base, or null to check only the rules
};

class StatisticsFileNames : public StatisticsFileTest,
                            public ::testing::WithParamInterface<NameCase> {};

// Every base must be free of separators, colons and dots, stay within 200 characters once ".stat"
// (5 characters) is added, and not count as a device path with either extension.
TEST_P(StatisticsFileNames, StayInsideTheDirectory) {
  const NameCase& c = GetParam();
  const std::string base = StatisticsFileBase(c.device);
  if (c.base) {
    EXPECT_EQ(base, c.base);
  }
  EXPECT_EQ(base.find_first_of("/\\:."), std::string::npos) << base;
  EXPECT_LE(base.size() + 5, 200u);
  EXPECT_FALSE(IsDevicePath(base + ".stat"));
  EXPECT_FALSE(IsDevicePath(base + ".lock"));
  auto store = Open(c.device);
  ASSERT_TRUE(store);
  ASSERT_NE(store->Update([](StatisticsRecord& r) { r.counters["Good"] = 1; }, nullptr),
            StoreStatus::Failed);
  EXPECT_TRUE(fs::exists(dir_ + "/" + base + ".stat"));
  // Nothing else appeared above or beside the directory.
  std::size_t entries = 0;
  // The parent of dir_ was made for this test, so its single entry must be the statistics
  // directory itself.
  for (const auto& e : fs::directory_iterator(fs::path(dir_).parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// Per the table, a base is "device-" plus the lower-cased name, with dot, slash, backslash, colon,
// percent, space and high bytes percent-encoded in upper-case hex. "%" becomes "%25" before the
// rest is lowered, so "a%2Eb" gives "a%252eb". The prefix keeps reserved names like CON from being
// devices.
INSTANTIATE_TEST_SUITE_P(
    Table, StatisticsFileNames,
    ::testing::Values(NameCase{"Plain", "Front1", "device-front1"},
                      NameCase{"ParentDirectory", "../../etc/passwd",
                               "device-%2E%2E%2F%2E%2E%2Fetc%2Fpasswd"},
                      NameCase{"Backslashes", "..\\..\\x", "device-%2E%2E%5C%2E%2E%5Cx"},
                      NameCase{"DriveLetter", "C:\\Windows", "device-c%3A%5Cwindows"},
                      NameCase{"ReservedCon", "CON", "device-con"},
                      NameCase{"ReservedCom1", "com1", "device-com1"},
                      NameCase{"Dots", "..", "device-%2E%2E"}, NameCase{"Empty", "", "device-"},
                      NameCase{"PercentIsEncodedToo", "a%2Eb", "device-a%252eb"},
                      NameCase{"Spaces", "lane 3", "device-lane%203"},
                      NameCase{"HighBytes", "Caf\xE9", "device-caf%E9"},
                      NameCase{"VeryLong", std::string(300, '/'), nullptr}),
    [](const auto& p) { return std::string(p.param.label); });

// 300 slashes would encode to 900 characters, so long names are shortened. Names that differ only
// in their last character must still get different bases, and names that differ only in case must
// get the same one.
TEST_F(StatisticsFileTest, LongNamesThatShareABeginningStayApart) {
  const std::string a(300, 'x'), b = std::string(299, 'x') + "y";
  EXPECT_NE(StatisticsFileBase(a), StatisticsFileBase(b));
  EXPECT_EQ(StatisticsFileBase(a), StatisticsFileBase(std::string(300, 'X')));
}

// The environment variable replaces the default directory. Without it, the default lies under
// qlbalance/statistics. The previous value is put back for later tests.
TEST_F(StatisticsFileTest, DirectoryComesFromTheEnvironment) {
  const char* saved = std::getenv("QLBALANCE_STATISTICS_DIR");
  std::string keep = saved ? saved : "";
  ::setenv("QLBALANCE_STATISTICS_DIR", dir_.c_str(), 1);
  EXPECT_EQ(DefaultStatisticsDirectory(), dir_);
  ::unsetenv("QLBALANCE_STATISTICS_DIR");
  EXPECT_NE(DefaultStatisticsDirectory().find("qlbalance/statistics"), std::string::npos);
  if (saved) ::setenv("QLBALANCE_STATISTICS_DIR", keep.c_str(), 1);
}

}  // namespace
}  // namespace ql
