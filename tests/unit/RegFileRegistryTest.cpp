#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/basWinReg.h"
#include "common/posix/RegFileRegistry.h"

namespace {

namespace fs = std::filesystem;
using ql::RegFileRegistry;

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

class RegFile : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qlregXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir / "sub" / "registry.reg";
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  fs::path path;
};

TEST_F(RegFile, RoundTripsAwkwardValuesThroughTheFile) {
  const struct {
    std::string stored, read;
  } awkward[] = {{"say \"hi\"", "say \"hi\""},
                 {"c:\\OposAdmin.log", "c:\\OposAdmin.log"},
                 {"\\\\server\\share\\", "\\\\server\\share\\"},
                 {"1500  ||| Initial MaximumWeight property", "1500"},
                 {"", ""},
                 {"tab\there", "tab\there"},
                 {"caf\xe9", "caf\xe9"}};
  {
    RegFileRegistry file(path.string());
    basWinReg reg(file);
    ASSERT_EQ(reg.CreateProfile("Scale", "Lane1", 2000000, "1/2/2026").outcome,
              basWinReg::CreateOutcome::Created);
    int i = 0;
    for (const auto& v : awkward)
      ASSERT_EQ(reg.SetProfileValue("Scale", "lane1", "V" + std::to_string(i++), v.stored, ""), 0);
  }
  const std::string text = ReadFile(path);
  EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u) << text;
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scale\\lane1]"),
            std::string::npos);
  EXPECT_NE(text.find("@=\"QLBalanceSvc.clsQLSCL\""), std::string::npos);
  EXPECT_NE(text.find("\"V1\"=\"c:\\\\OposAdmin.log\""), std::string::npos) << text;

  RegFileRegistry again(path.string());  // a second process, in effect
  basWinReg reg(again);
  int i = 0;
  for (const auto& v : awkward) {
    const std::string name = "V" + std::to_string(i++);
    EXPECT_EQ(reg.GetProfileValue("Scale", "LANE1", name, "?"), v.read) << name;
  }
  EXPECT_EQ(reg.GetProfileValue("Scale", "lane1", "Description", "?"),
            "Quarlon Scale OPOS Device Profile, created on 1/2/2026.");
}

TEST_F(RegFile, ReadsKeysAndValuesWrittenInAnotherCase) {
  fs::create_directories(path.parent_path());
  WriteFile(path,
            "REGEDIT4\r\n\r\n"
            "; written by hand\r\n"
            "[hkey_local_machine\\software\\oleforretail\\serviceopos\\scale\\Front]\r\n"
            "@=\"QLBalanceSvc.clsQLSCL\"\r\n"
            "\"serialport\"=\"COM3\"\r\n"
            "\"Count\"=dword:0000002a\r\n"
            "\"Blob\"=hex:01,02,\\\r\n"
            "  03\r\n");
  RegFileRegistry file(path.string());
  basWinReg reg(file);
  EXPECT_EQ(reg.ListProfiles("Scale"), std::vector<std::string>{"Front"});
  EXPECT_EQ(reg.DeviceExists("Scale", "Front"), 1);
  EXPECT_EQ(reg.GetProfileValue("Scale", "FRONT", "SerialPort", "?"), "COM3");
  EXPECT_EQ(reg.GetProfileValue("Scale", "front", "Count", "?"), "?") << "not a string value";
  // A change keeps what the hand-written file held.
  ASSERT_EQ(reg.SetProfileValue("Scale", "front", "BaudRate", "9600", ""), 0);
  RegFileRegistry again(path.string());
  std::uint32_t type = 0;
  std::string data;
  ql::RegHandle h = 0;
  ASSERT_EQ(again.OpenKey("SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scale\\Front", &h), 0);
  ASSERT_EQ(again.QueryValue(h, "Blob", 100, &type, &data), 0);
  EXPECT_EQ(type, ql::kRegBinary);
  EXPECT_EQ(data, std::string("\x01\x02\x03"));
  ASSERT_EQ(again.QueryValue(h, "Count", 100, &type, &data), 0);
  EXPECT_EQ(type, ql::kRegDword);
  EXPECT_EQ(data, std::string("\x2a\0\0\0", 4));
  again.CloseKey(h);
}

TEST_F(RegFile, SeesChangesMadeByAnotherInstance) {
  RegFileRegistry a(path.string()), b(path.string());
  basWinReg ra(a), rb(b);
  EXPECT_TRUE(rb.ListProfiles("Scale").empty());
  ASSERT_EQ(ra.CreateProfile("Scale", "x", 1, "d").outcome, basWinReg::CreateOutcome::Created);
  EXPECT_EQ(rb.ListProfiles("Scale"), std::vector<std::string>{"x"});
  ASSERT_EQ(rb.SetProfileValue("Scale", "x", "SerialPort", "COM7", ""), 0);
  EXPECT_EQ(ra.GetProfileValue("Scale", "x", "SerialPort", "?"), "COM7");
  ASSERT_EQ(ra.DeleteProfile("Scale", "x"), 0);
  EXPECT_TRUE(rb.ListProfiles("Scale").empty());
}

// Stands for a crash between writing the new file and putting it in place.
class CrashingRegistry : public RegFileRegistry {
 public:
  using RegFileRegistry::RegFileRegistry;
  bool crash = false;

 protected:
  void BeforeCommit() override {
    if (crash) throw std::runtime_error("power cut");
  }
};

TEST_F(RegFile, AnInterruptedWriteLeavesTheOldFileWhole) {
  CrashingRegistry file(path.string());
  basWinReg reg(file);
  ASSERT_EQ(reg.CreateProfile("Scale", "x", 1, "d").outcome, basWinReg::CreateOutcome::Created);
  const std::string before = ReadFile(path);
  file.crash = true;
  EXPECT_THROW(reg.SetProfileValue("Scale", "x", "SerialPort", "COM9", ""), std::runtime_error);
  EXPECT_EQ(ReadFile(path), before);
  file.crash = false;
  EXPECT_EQ(reg.GetProfileValue("Scale", "x", "SerialPort", "?"), "COM1")
      << "memory follows the file, not the lost change";
  int files = 0;
  for (const auto& e : fs::directory_iterator(path.parent_path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1) << "no temporary file is left behind";
}

TEST_F(RegFile, AFileThatDoesNotParseIsReportedWithPathAndLineAndKept) {
  fs::create_directories(path.parent_path());
  const struct {
    const char* text;
    const char* where;
  } cases[] = {
      {"REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"unterminated\n", ":4:"},
      {"Windows Registry Editor Version 5.00\n", ":1:"},
      {"REGEDIT4\n\"x\"=\"value before key\"\n", ":2:"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n", ":2:"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:xyz\n", ":3:"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=hex:1,2g\n", ":3:"},
  };
  for (const auto& c : cases) {
    WriteFile(path, c.text);
    RegFileRegistry file(path.string());
    basWinReg reg(file);
    try {
      reg.ListProfiles("Scale");
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const ql::RegistryStoreError& e) {
      EXPECT_NE(std::string(e.what()).find(path.string() + c.where), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(ReadFile(path), c.text) << "the file is never silently replaced";
  }
}

TEST_F(RegFile, DefaultPathFollowsTheEnvironment) {
  const char* saved = std::getenv("QLBALANCE_REGISTRY");
  const std::string keep = saved ? saved : "";
  setenv("QLBALANCE_REGISTRY", "/x/y.reg", 1);
  EXPECT_EQ(RegFileRegistry::DefaultPath(), "/x/y.reg");
  unsetenv("QLBALANCE_REGISTRY");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(RegFileRegistry::DefaultPath(), "/cfg/qlbalance/registry.reg");
  if (saved) setenv("QLBALANCE_REGISTRY", keep.c_str(), 1);
}

TEST_F(RegFile, AFailedWriteGivesAnErrorCodeAndChangesNothing) {
  RegFileRegistry file(path.string());
  basWinReg reg(file);
  ASSERT_EQ(reg.CreateProfile("Scale", "x", 1, "d").outcome, basWinReg::CreateOutcome::Created);
  const std::string before = ReadFile(path);
  // A directory where the new file would be written: the write fails even
  // for root, who is not stopped by permissions.
  const fs::path blocker = path.string() + ".tmp." + std::to_string(getpid());
  fs::create_directory(blocker);
  EXPECT_EQ(reg.SetProfileValue("Scale", "x", "SerialPort", "COM9", ""), 29);
  fs::remove(blocker);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(reg.GetProfileValue("Scale", "x", "SerialPort", "?"), "COM1");
}

}  // namespace
