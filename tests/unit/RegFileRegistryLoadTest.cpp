// The registry file under load: writers in several processes at once, and
// files with very many keys. These run in their own program with a time
// limit (tests/unit/CMakeLists.txt): code that is quadratic in the number of
// keys, or that loses the race, does not finish or fails.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/posix/RegFileRegistry.h"

namespace {

namespace fs = std::filesystem;
using ql::RegFileRegistry;
using ql::RegHandle;

class RegFileLoad : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qlregloadXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir / "registry.reg";
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  fs::path path;
};

std::string Query(ql::Registry& reg, const std::string& key, const std::string& name) {
  RegHandle h = 0;
  if (reg.OpenKey(key, &h) != 0) return "<no key>";
  std::uint32_t type = 0;
  std::string data;
  const long rc = reg.QueryValue(h, name, 1000, &type, &data);
  reg.CloseKey(h);
  return rc == 0 ? data : "<no value>";
}

std::string ValueText(int writer, int i) {
  return "writer " + std::to_string(writer) + " value " + std::to_string(i);
}

// One writer process: its own key, many values and subkeys. Exits with the
// number of calls that did not report success.
[[noreturn]] void Writer(const std::string& file, int writer, int writes, int startFd) {
  char go = 0;
  if (::read(startFd, &go, 1) < 0) ::_exit(100);
  int failures = 0;
  try {
    RegFileRegistry reg(file);
    RegHandle root = 0, own = 0;
    if (reg.OpenKey("", &root) != 0) ::_exit(101);
    if (reg.CreateKey(root, "SOFTWARE\\W" + std::to_string(writer), &own) != 0) ::_exit(102);
    for (int i = 0; i < writes; ++i) {
      if (reg.SetStringValue(own, "V" + std::to_string(i), ValueText(writer, i)) != 0) ++failures;
      if (i % 10 == 0) {
        RegHandle sub = 0;
        if (reg.CreateKey(own, "K" + std::to_string(i), &sub) != 0) ++failures;
        reg.CloseKey(sub);
      }
    }
  } catch (...) {
    ::_exit(103);
  }
  ::_exit(failures > 99 ? 99 : failures);
}

TEST_F(RegFileLoad, WritersInSeveralProcessesLoseNothing) {
  constexpr int kWriters = 3;
  constexpr int kWrites = 80;
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      Writer(path.string(), w, kWrites, start[0]);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);  // all writers start at once
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed calls in writer process " << pid;
  }
  RegFileRegistry reg(path.string());
  int lost = 0;
  for (int w = 0; w < kWriters; ++w) {
    const std::string key = "SOFTWARE\\W" + std::to_string(w);
    for (int i = 0; i < kWrites; ++i) {
      if (Query(reg, key, "V" + std::to_string(i)) != ValueText(w, i) + '\0') ++lost;
      if (i % 10 == 0 && !reg.KeyExists(key + "\\K" + std::to_string(i))) ++lost;
    }
  }
  EXPECT_EQ(lost, 0) << "changes that reported success but are not in the file";
  int leftovers = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path() != path && e.path().string() != path.string() + ".lock") ++leftovers;
  EXPECT_EQ(leftovers, 0) << "temporary files left behind";
}

TEST_F(RegFileLoad, FiftyThousandSiblingKeysAreReadAndWrittenInLinearTime) {
  constexpr int kKeys = 50000;
  const std::string parent = "SOFTWARE\\Scale";
  auto name = [](int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%05d", i % 2 ? "Dev" : "dev", i);
    return std::string(buf);
  };
  {
    std::ofstream f(path, std::ios::binary);
    f << "REGEDIT4\n\n";
    // Out of order, so that the subkeys must be sorted.
    for (int n = 0; n < kKeys; ++n) {
      const int i = static_cast<int>((static_cast<long long>(n) * 7919) % kKeys);
      f << "[HKEY_LOCAL_MACHINE\\" << parent << "\\" << name(i) << "]\n@=\"" << i << "\"\n";
    }
    // The same key again in other letters: one key, the later value wins.
    f << "[HKEY_LOCAL_MACHINE\\" << parent << "\\DEV00002]\n@=\"two\"\n";
  }
  RegFileRegistry reg(path.string());
  RegHandle h = 0;
  ASSERT_EQ(reg.OpenKey(parent, &h), 0);
  std::string first, last, beyond;
  EXPECT_EQ(reg.EnumKey(h, 0, 100, &first), 0);
  EXPECT_EQ(first, name(0));
  EXPECT_EQ(reg.EnumKey(h, 1, 100, &first), 0);
  EXPECT_EQ(first, name(1)) << "subkeys in name order regardless of case";
  EXPECT_EQ(reg.EnumKey(h, kKeys - 1, 100, &last), 0);
  EXPECT_EQ(last, name(kKeys - 1));
  EXPECT_EQ(reg.EnumKey(h, kKeys, 100, &beyond), ql::regerr::kNoMoreItems);
  EXPECT_EQ(Query(reg, parent + "\\DEV00002", ""), std::string("two\0", 4));

  // A change rewrites all of it; another instance reads it back.
  RegHandle added = 0;
  ASSERT_EQ(reg.CreateKey(h, "zz", &added), 0);
  reg.CloseKey(added);
  reg.CloseKey(h);
  RegFileRegistry again(path.string());
  ASSERT_EQ(again.OpenKey(parent, &h), 0);
  EXPECT_EQ(again.EnumKey(h, kKeys, 100, &last), 0);
  EXPECT_EQ(last, "zz");
  again.CloseKey(h);
  EXPECT_EQ(Query(again, parent + "\\DEV49999", ""), std::string("49999\0", 6));
}

TEST_F(RegFileLoad, FiftyThousandValuesInOneKeyAreReadInLinearTime) {
  constexpr int kValues = 50000;
  {
    std::ofstream f(path, std::ios::binary);
    f << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Many]\n";
    for (int i = 0; i < kValues; ++i) f << "\"v" << i << "\"=\"" << i << "\"\n";
    f << "\"V7\"=\"seven\"\n\"v8\"=-\n";  // one replaced, one deleted
  }
  RegFileRegistry reg(path.string());
  EXPECT_EQ(Query(reg, "SOFTWARE\\Many", "v7"), std::string("seven\0", 6));
  EXPECT_EQ(Query(reg, "SOFTWARE\\Many", "v8"), "<no value>");
  EXPECT_EQ(Query(reg, "SOFTWARE\\Many", "v9"), std::string("9\0", 2));
  EXPECT_EQ(Query(reg, "SOFTWARE\\Many", "v49999"), std::string("49999\0", 6));
}

}  // namespace
