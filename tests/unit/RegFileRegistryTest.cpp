/*
 * Exercises RegFileRegistry, a registry kept in a REGEDIT4 text file, both directly and through
 * basWinReg. Each test works in a fresh temporary directory with the file one level further down,
 * so the store must create its directory; many tests write with one instance and read back with a
 * new one on the same path, as another process would. The tests cover escaping, case-blind names
 * in Windows-1252, value types and the root key, replacement that keeps the old file whole and
 * keeps mode, owner and symbolic links, refusal of read-only files, errors reported with path and
 * line, and the key nesting limit.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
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

// Reads the whole file as bytes, with no line-end translation; a missing file gives an empty
// string.
std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Binary mode puts "\r\n" in the test text into the file unchanged.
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
    // The sub directory does not exist yet; tests that write the file themselves create it first.
    path = dir / "sub" / "registry.reg";
  }
  // remove_all also takes any lock, temporary file or link left in the directory.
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
    // This instance is destroyed at the end of the block, before the file text is read.
    RegFileRegistry file(path.string());
    basWinReg reg(file);
    // The name Lane1 is stored as key lane1, so the writes below use the small name.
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
  // In the file a backslash is doubled and the value quoted, as regedit writes it.
  EXPECT_NE(text.find("\"V1\"=\"c:\\\\OposAdmin.log\""), std::string::npos) << text;

  RegFileRegistry again(path.string());  // a second process, in effect
  basWinReg reg(again);
  int i = 0;
  for (const auto& v : awkward) {
    const std::string name = "V" + std::to_string(i++);
    // Read back with the name in capitals; the value with a "|||" comment comes back as just 1500.
    EXPECT_EQ(reg.GetProfileValue("Scale", "LANE1", name, "?"), v.read) << name;
  }
  EXPECT_EQ(reg.GetProfileValue("Scale", "lane1", "Description", "?"),
            "Quarlon Scale OPOS Device Profile, created on 1/2/2026.");
}

TEST_F(RegFile, ReadsKeysAndValuesWrittenInAnotherCase) {
  fs::create_directories(path.parent_path());
  // The hand-written file has CRLF line ends, a comment line, root and path in small letters, and
  // a hex value continued onto the next line with a trailing backslash.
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
  // The listing gives the key name as the file spells it, Front, not lowered.
  EXPECT_EQ(reg.ListProfiles("Scale"), std::vector<std::string>{"Front"});
  EXPECT_EQ(reg.DeviceExists("Scale", "Front"), 1);
  EXPECT_EQ(reg.GetProfileValue("Scale", "FRONT", "SerialPort", "?"), "COM3");
  // Count is a dword, not string text, so the reader gives the default.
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
  // The hex bytes of both lines are joined into one value.
  EXPECT_EQ(data, std::string("\x01\x02\x03"));
  ASSERT_EQ(again.QueryValue(h, "Count", 100, &type, &data), 0);
  EXPECT_EQ(type, ql::kRegDword);
  // dword:0000002a is kept as the four bytes 2a 00 00 00, lowest first.
  EXPECT_EQ(data, std::string("\x2a\0\0\0", 4));
  again.CloseKey(h);
}

// Names are Windows-1252 text; the file compares them as the Windows
// registry does, every capital letter with its small one, so a file moved
// with regedit means the same keys on both sides.
TEST_F(RegFile, KeyAndValueNamesCompareWithoutCaseForEveryLetter) {
  fs::create_directories(path.parent_path());
  WriteFile(path,
            "REGEDIT4\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scale\\\xe9"
            "chelle]\r\n"
            "@=\"QLBalanceSvc.clsQLSCL\"\r\n"
            "\"Pr\xe9"
            "cision\"=\"fine\"\r\n");
  RegFileRegistry file(path.string());
  basWinReg reg(file);
  // Key and value names given in capitals find the entries stored in small letters.
  EXPECT_EQ(reg.GetProfileValue("Scale",
                                "\xc9"
                                "CHELLE",
                                "PR\xc9"
                                "CISION",
                                "?"),
            "fine");
  EXPECT_EQ(reg.CreateProfile("Scale",
                              "\xc9"
                              "CHELLE",
                              2000000, "1/2/2026")
                .outcome,
            basWinReg::CreateOutcome::AlreadyExists);
  // The listing keeps the stored spelling in small letters.
  EXPECT_EQ(reg.ListProfiles("Scale"), std::vector<std::string>{"\xe9"
                                                                "chelle"});
  // A key the file gains later folds the same way once read back.
  ASSERT_EQ(reg.CreateProfile("Scale", "\x8cUVRE", 2000000, "1/2/2026").outcome,
            basWinReg::CreateOutcome::Created);
  RegFileRegistry again(path.string());
  EXPECT_EQ(basWinReg(again).ListProfiles("Scale"), (std::vector<std::string>{"\x9cuvre",
                                                                              "\xe9"
                                                                              "chelle"}));
}

TEST_F(RegFile, SeesChangesMadeByAnotherInstance) {
  // Two instances on one path stand for two processes; each sees what the other stored without
  // being reopened.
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
  // When set, the next write throws before the new file replaces the old one.
  bool crash = false;

 protected:
  // The throw passes up through basWinReg to the caller, as EXPECT_THROW below requires.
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
  // The file on disk is byte for byte what it was before the failed write.
  EXPECT_EQ(ReadFile(path), before);
  file.crash = false;
  // COM1 is what creation wrote; the in-memory copy does not keep COM9.
  EXPECT_EQ(reg.GetProfileValue("Scale", "x", "SerialPort", "?"), "COM1")
      << "memory follows the file, not the lost change";
  int files = 0;
  for (const auto& e : fs::directory_iterator(path.parent_path())) {
    // The lock file beside the registry may stay and is left out of the count.
    if (e.path().string() != path.string() + ".lock") ++files;
  }
  EXPECT_EQ(files, 1) << "no temporary file is left behind";
}

TEST_F(RegFile, AFileThatDoesNotParseIsReportedWithPathAndLineAndKept) {
  fs::create_directories(path.parent_path());
  // Each text breaks one rule, and where is the line mark that must follow the path: an
  // unterminated string, a version 5 header, a value before any key, another root key, bad dword
  // digits, a bad hex byte.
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
      // The constructor does not read the file; listing is the first call that does, so the error
      // comes here.
      reg.ListProfiles("Scale");
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const ql::RegistryStoreError& e) {
      EXPECT_NE(std::string(e.what()).find(path.string() + c.where), std::string::npos) << e.what();
    }
    // A file that failed to parse is left exactly as written.
    EXPECT_EQ(ReadFile(path), c.text) << "the file is never silently replaced";
  }
}

TEST_F(RegFile, DefaultPathFollowsTheEnvironment) {
  // Kept so that the variable can be put back for later tests in this process.
  const char* saved = std::getenv("QLBALANCE_REGISTRY");
  const std::string keep = saved ? saved : "";
  setenv("QLBALANCE_REGISTRY", "/x/y.reg", 1);
  // When QLBALANCE_REGISTRY is set, its text is the path as it stands.
  EXPECT_EQ(RegFileRegistry::DefaultPath(), "/x/y.reg");
  unsetenv("QLBALANCE_REGISTRY");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  // Without it, the file is registry.reg in a qlbalance directory under XDG_CONFIG_HOME.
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
  // The temporary name is the file path, ".tmp." and this process id, so this directory holds
  // exactly the name the write tries to create.
  fs::create_directory(blocker);
  // The write returns code 29 instead of throwing.
  EXPECT_EQ(reg.SetProfileValue("Scale", "x", "SerialPort", "COM9", ""), 29);
  fs::remove(blocker);
  EXPECT_EQ(ReadFile(path), before);
  // Memory keeps the stored value, not the change that failed.
  EXPECT_EQ(reg.GetProfileValue("Scale", "x", "SerialPort", "?"), "COM1");
}

// ---- Value types and the root key ----

std::string Query(ql::Registry& reg, const std::string& key, const std::string& name,
                  std::uint32_t* type) {
  // Opens the key for each read; a missing key or value gives a marker text that no test value
  // equals.
  ql::RegHandle h = 0;
  if (reg.OpenKey(key, &h) != 0) return "<no key>";
  std::string data;
  const long rc = reg.QueryValue(h, name, 1000, type, &data);
  reg.CloseKey(h);
  return rc == 0 ? data : "<no value>";
}

TEST_F(RegFile, ValueTypesOfTenAndAboveKeepTheirTypeThroughRewrites) {
  // Each value with its type and the exact line it must have in the file: types without a named
  // form are written as hex(N) with N in hex, so 10 becomes hex(a) and 0x1234 hex(1234).
  const struct {
    const char* name;
    std::uint32_t type;
    std::string data;
    const char* line;
  } values[] = {
      {"Ten", 10, "\x01\x02", "\"Ten\"=hex(a):01,02\n"},
      {"Qword", 11, std::string("\x2a\0\0\0\0\0\0\0", 8),
       "\"Qword\"=hex(b):2a,00,00,00,00,00,00,00\n"},
      {"Odd", 0x1234, "\xff", "\"Odd\"=hex(1234):ff\n"},
      {"Multi", 7, std::string("a\0b\0\0", 5), "\"Multi\"=hex(7):61,00,62,00,00\n"},
      {"None", 0, "", "\"None\"=hex(0):\n"},
  };
  {
    RegFileRegistry file(path.string());
    // SetRawValue stores any type and raw bytes without going through basWinReg.
    for (const auto& v : values) file.SetRawValue("SOFTWARE\\Types", v.name, v.type, v.data);
  }
  for (const auto& v : values) EXPECT_NE(ReadFile(path).find(v.line), std::string::npos) << v.name;
  // Each round reads the file in a new instance and rewrites it.
  for (int round = 0; round < 3; ++round) {
    RegFileRegistry again(path.string());
    for (const auto& v : values) {
      // 99 is none of the expected types, so a query that leaves the type unset fails.
      std::uint32_t type = 99;
      EXPECT_EQ(Query(again, "SOFTWARE\\Types", v.name, &type), v.data) << v.name << round;
      EXPECT_EQ(type, v.type) << v.name << " in round " << round;
    }
    // A string write makes this instance rewrite the whole file, so the next round reads what a
    // rewrite produced.
    again.SetRawValue("SOFTWARE\\Types", "Round", ql::kRegSz, std::to_string(round) + '\0');
  }
  // After three rewrites every line is still exactly as first written.
  for (const auto& v : values) EXPECT_NE(ReadFile(path).find(v.line), std::string::npos) << v.name;
}

TEST_F(RegFile, ValuesOnTheRootKeySurviveRewrites) {
  fs::create_directories(path.parent_path());
  // The file has a value on HKEY_LOCAL_MACHINE itself, a section with no path below the root.
  WriteFile(path,
            "REGEDIT4\n\n"
            "[HKEY_LOCAL_MACHINE]\n\"Top\"=\"level\"\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"x\"=\"1\"\n");
  {
    RegFileRegistry file(path.string());
    ql::RegHandle root = 0;
    // An empty path opens the root key.
    ASSERT_EQ(file.OpenKey("", &root), 0);
    ASSERT_EQ(file.SetStringValue(root, "Other", "2"), 0);
    file.CloseKey(root);
  }
  // The added root value follows the existing one in the same section.
  EXPECT_NE(ReadFile(path).find("[HKEY_LOCAL_MACHINE]\n\"Top\"=\"level\"\n\"Other\"=\"2\"\n"),
            std::string::npos)
      << ReadFile(path);
  {
    RegFileRegistry again(path.string());
    ql::RegHandle a = 0;
    ASSERT_EQ(again.OpenKey("SOFTWARE\\A", &a), 0);
    // This change is to another key; the root section must still survive the rewrite.
    ASSERT_EQ(again.SetStringValue(a, "x", "3"), 0);
    again.CloseKey(a);
  }
  RegFileRegistry last(path.string());
  std::uint32_t type = 0;
  EXPECT_EQ(Query(last, "", "Top", &type), std::string("level\0", 6));
  EXPECT_EQ(Query(last, "", "Other", &type), std::string("2\0", 2));
  EXPECT_EQ(Query(last, "SOFTWARE\\A", "x", &type), std::string("3\0", 2));
}

// ---- The file's mode, owner and links ----

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Keeps the permission and special bits and drops the file type bits.
  return st.st_mode & 07777;
}

TEST_F(RegFile, ARewriteKeepsTheModeOfTheFile) {
  RegFileRegistry file(path.string());
  basWinReg reg(file);
  ASSERT_EQ(reg.CreateProfile("Scale", "x", 1, "d").outcome, basWinReg::CreateOutcome::Created);
  for (mode_t mode : {0600, 0640, 0664}) {
    // Each round changes the mode and then rewrites; the new file must carry it, e.g. 0640 stays
    // 0640.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(reg.SetProfileValue("Scale", "x", "BaudRate", std::to_string(mode), ""), 0);
    EXPECT_EQ(ModeOf(path), mode);
    EXPECT_EQ(reg.GetProfileValue("Scale", "x", "BaudRate", "?"), std::to_string(mode));
  }
}

TEST_F(RegFile, ARewriteKeepsTheOwnerOfTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  RegFileRegistry file(path.string());
  basWinReg reg(file);
  ASSERT_EQ(reg.CreateProfile("Scale", "x", 1, "d").outcome, basWinReg::CreateOutcome::Created);
  // Gives the file to another user and group; the rewrite must leave them as owners.
  ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
  ASSERT_EQ(reg.SetProfileValue("Scale", "x", "BaudRate", "1200", ""), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
}

TEST_F(RegFile, AReadOnlyFileIsNeverReplacedNotEvenByRoot) {
  RegFileRegistry file(path.string());
  basWinReg reg(file);
  ASSERT_EQ(reg.CreateProfile("Scale", "x", 1, "d").outcome, basWinReg::CreateOutcome::Created);
  // Every call below must be refused with 5, whether or not the test runs as root.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  const std::string before = ReadFile(path);
  struct stat st0 {};
  ASSERT_EQ(::stat(path.c_str(), &st0), 0);

  EXPECT_EQ(reg.SetProfileValue("Scale", "x", "SerialPort", "COM9", ""), 5);
  EXPECT_EQ(reg.GetProfileValue("Scale", "x", "SerialPort", "?"), "COM1");
  // A refused key creation leaves no key in memory either.
  EXPECT_EQ(reg.CreateProfileKey("Scale", "y"), 5);
  EXPECT_FALSE(file.KeyExists(std::string(ql::profile::kClassRoot) + "\\Scale\\y"))
      << "memory keeps no change that was not stored";
  EXPECT_EQ(reg.DeleteProfile("Scale", "x"), 5);
  EXPECT_TRUE(file.KeyExists(std::string(ql::profile::kClassRoot) + "\\Scale\\x"));
  EXPECT_EQ(reg.ListProfiles("Scale"), std::vector<std::string>{"x"});

  struct stat st1 {};
  ASSERT_EQ(::stat(path.c_str(), &st1), 0);
  // The inode is unchanged, so the file was not replaced by a new one.
  EXPECT_EQ(st1.st_ino, st0.st_ino) << "the file was replaced";
  EXPECT_EQ(ModeOf(path), 0444u);
  EXPECT_EQ(ReadFile(path), before);

  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);  // writable again: writes go through
  EXPECT_EQ(reg.SetProfileValue("Scale", "x", "SerialPort", "COM9", ""), 0);
  EXPECT_EQ(reg.GetProfileValue("Scale", "x", "SerialPort", "?"), "COM9");
}

TEST_F(RegFile, AWriteThroughSymbolicLinksReplacesTheFileTheyLeadTo) {
  // sub/registry.reg -> ../real/hop.reg -> /abs/real/profiles.reg
  const fs::path real = dir / "real" / "profiles.reg";
  fs::create_directories(real.parent_path());
  fs::create_directories(path.parent_path());
  // hop.reg leads to the target by absolute path and path leads to hop.reg relatively, so the
  // second link resolves from the link's own directory.
  fs::create_symlink(real, dir / "real" / "hop.reg");
  fs::create_symlink("../real/hop.reg", path);
  {
    RegFileRegistry file(path.string());
    basWinReg reg(file);
    ASSERT_EQ(reg.CreateProfile("Scale", "x", 1, "d").outcome, basWinReg::CreateOutcome::Created)
        << "the link leads nowhere yet: the file is made where it points";
    // The target's mode is set here so the rewrite below can be seen to keep it.
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    ASSERT_EQ(reg.SetProfileValue("Scale", "x", "SerialPort", "COM4", ""), 0);
  }
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_TRUE(fs::is_symlink(dir / "real" / "hop.reg"));
  // The target stays a regular file and both links remain links, so the write replaced the target,
  // not a link.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(real)));
  EXPECT_EQ(ModeOf(real), 0600u);
  EXPECT_NE(ReadFile(real).find("\"SerialPort\"=\"COM4\""), std::string::npos);
  RegFileRegistry direct(real.string());
  EXPECT_EQ(basWinReg(direct).GetProfileValue("Scale", "x", "SerialPort", "?"), "COM4");
  // Only the link stays in sub: nothing, not even a lock file, is made beside it.
  for (const auto& e : fs::directory_iterator(path.parent_path()))
    EXPECT_EQ(e.path(), path) << "nothing is written beside the link";
}

// ---- Depth ----

std::string KeyOfDepth(std::size_t depth) {
  // Builds a key header with depth levels below the root, e.g. depth 2 gives
  // [HKEY_LOCAL_MACHINE\k\k].
  std::string key = "[HKEY_LOCAL_MACHINE";
  for (std::size_t i = 0; i < depth; ++i) key += "\\k";
  return key + "]";
}

TEST_F(RegFile, AKeyNestedTooDeeplyIsAParseErrorNotACrash) {
  fs::create_directories(path.parent_path());
  const std::string text = "REGEDIT4\n\n" + KeyOfDepth(100000) + "\n\"x\"=\"y\"\n";
  WriteFile(path, text);
  RegFileRegistry file(path.string());
  basWinReg reg(file);
  try {
    reg.ListProfiles("Scale");
    ADD_FAILURE() << "no error";
  } catch (const ql::RegistryStoreError& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.rfind(path.string() + ":3: ", 0), 0u) << what;
    EXPECT_NE(what.find("512"), std::string::npos) << what;
  }
  // A write needs the file read first, so it fails with the same error and leaves the file
  // untouched.
  EXPECT_THROW(reg.SetProfileValue("Scale", "x", "SerialPort", "COM9", ""), ql::RegistryStoreError);
  EXPECT_EQ(ReadFile(path), text);
  // Parse on the text alone throws as well, so the limit is kept by the parser itself.
  EXPECT_THROW(RegFileRegistry::Parse(text, "t"), ql::RegistryStoreError);
}

TEST_F(RegFile, KeysAtTheDepthLimitRoundTrip) {
  fs::create_directories(path.parent_path());
  std::string deepest;
  // Builds k\k\...\k with kMaxKeyDepth parts, the path of the deepest key allowed.
  for (std::size_t i = 0; i < RegFileRegistry::kMaxKeyDepth; ++i)
    deepest += (i ? "\\" : "") + std::string("k");
  WriteFile(path, "REGEDIT4\n\n" + KeyOfDepth(RegFileRegistry::kMaxKeyDepth) + "\n\"x\"=\"y\"\n");
  {
    RegFileRegistry file(path.string());
    ql::RegHandle h = 0;
    ASSERT_EQ(file.OpenKey(deepest, &h), 0);
    ASSERT_EQ(file.SetStringValue(h, "z", "w"), 0);
    ql::RegHandle below = 0;
    // Two more levels would pass the limit; the call is refused and the first of them is not made
    // either.
    EXPECT_EQ(file.CreateKey(h, "one\\more", &below), ql::regerr::kInvalidParameter);
    EXPECT_FALSE(file.KeyExists(deepest + "\\one")) << "memory keeps no change that was not stored";
    file.CloseKey(h);
  }
  RegFileRegistry again(path.string());
  std::uint32_t type = 0;
  // The value from the file and the one added at the limit both survive the rewrite.
  EXPECT_EQ(Query(again, deepest, "x", &type), std::string("y\0", 2));
  EXPECT_EQ(Query(again, deepest, "z", &type), std::string("w\0", 2));
}

TEST_F(RegFile, AChangeThatWouldNestKeysTooDeeplyIsRefusedWithoutACrash) {
  RegFileRegistry file(path.string());
  ql::RegHandle root = 0, deep = 0;
  ASSERT_EQ(file.OpenKey("", &root), 0);
  std::string sub = "a";
  // A path of 100000 parts built in memory rather than read from a file.
  for (int i = 1; i < 100000; ++i) sub += "\\a";
  EXPECT_EQ(file.CreateKey(root, sub, &deep), ql::regerr::kInvalidParameter);
  EXPECT_FALSE(file.KeyExists("a"));
  // Nothing was stored, so the file was never even created.
  EXPECT_FALSE(fs::exists(path));
  file.CloseKey(root);
}

TEST_F(RegFile, AFileThatCannotBeReadIsReportedWithItsPath) {
  fs::create_directories(path);  // a directory where the file should be
  RegFileRegistry file(path.string());
  basWinReg reg(file);
  try {
    reg.ListProfiles("Scale");
    ADD_FAILURE() << "no error";
  } catch (const ql::RegistryStoreError& e) {
    // The message starts with the path and ": ", with no line number since nothing was parsed.
    EXPECT_EQ(std::string(e.what()).rfind(path.string() + ": ", 0), 0u) << e.what();
  }
}

}  // namespace
