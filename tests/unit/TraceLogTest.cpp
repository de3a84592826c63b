/*
 * Checks TraceLog, which writes stamped one-line records through a TraceFile that a
 * TraceFileOpener supplies, together with the helpers ParseTraceLevel, IsDevicePath and
 * MapTracePath. Start takes the opener, a path, a level, a device name and a Notice callback. The
 * callback gets one message whenever the log cannot open or write, after which the log stays off
 * until the next Start. The fixture's opener wraps OpenPosixTraceFile with a size limit, past
 * which the file moves to ".1". One test swaps in a TraceFile whose every Append fails.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/TraceLog.h"
#include "common/posix/PosixTraceFile.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

class TraceFileTest : public ::testing::Test {
 protected:
  TraceFileTest() {
    char pattern[] = "/tmp/ql-trace-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  ~TraceFileTest() override { fs::remove_all(dir_); }

  static std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Captures the limit so each test can choose the size at which the file rotates.
  TraceFileOpener Opener(std::uint64_t limit = kTraceFileLimit) {
    return [limit](const std::string& path, std::string* why) {
      return OpenPosixTraceFile(path, why, limit);
    };
  }

  std::string dir_;
  std::vector<std::string> notices_;
  // Collects every message the log reports, so tests can count them and check their text.
  TraceLog::Notice notice_ = [this](const std::string& text) { notices_.push_back(text); };
};

TEST_F(TraceFileTest, ARecordIsOneStampedLine) {
  TraceLog log;
  const std::string path = dir_ + "/a.log";
  // Level 2 lets the Calls record through and drops the Exchanges one.
  log.Start(Opener(), path, 2, "front1", notice_);
  log.Write(TraceLevel::Calls, "ReadWeight(1000)\r\n= 0");
  log.Write(TraceLevel::Exchanges, "not at this level");
  auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 1u);
  // Each record has a date, a time with milliseconds, the writer's process id in brackets, the
  // device name, then the text. The CR and LF inside the text each show as a space, so the record
  // stays on one line.
  const std::regex form(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(\d+)\] front1: ReadWeight\(1000\)  = 0)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, form)) << lines[0];
  EXPECT_EQ(std::stol(m[1]), static_cast<long>(::getpid()));
  EXPECT_TRUE(notices_.empty());
}

TEST_F(TraceFileTest, LevelsOutsideOneToFourWriteNothing) {
  // Out-of-range levels switch the log off so completely that not even an empty file is created.
  for (int level : {0, -1, 5}) {
    TraceLog log;
    const std::string path = dir_ + "/off" + std::to_string(level) + ".log";
    log.Start(Opener(), path, level, "d", notice_);
    EXPECT_FALSE(log.On(TraceLevel::Errors)) << level;
    log.Write(TraceLevel::Errors, "x");
    EXPECT_FALSE(fs::exists(path)) << level << ": an idle log creates no file";
  }
  // Only the exact texts "1" to "4" give a level; anything else, including "5", "12" or " 2",
  // gives 0.
  const std::pair<const char*, int> stored[] = {{"", 0},  {"0", 0},  {"3", 3}, {"4", 4},
                                                {"5", 0}, {"12", 0}, {"x", 0}, {" 2", 0}};
  for (auto [text, level] : stored) EXPECT_EQ(ParseTraceLevel(text), level) << text;
}

TEST_F(TraceFileTest, PastTheLimitTheFileMovesToDotOne) {
  const std::string path = dir_ + "/r.log";
  TraceLog log;
  // With a 4096-byte limit, each record of about 100 bytes pushes the file past the limit in turn.
  // The full file moves to .1, overwriting the earlier one, so .1 ends just past 4096 bytes and no
  // .2 ever appears.
  log.Start(Opener(4096), path, 1, "d", notice_);
  const std::string text(100, 'x');
  for (int i = 0; i < 100; ++i) log.Write(TraceLevel::Errors, std::to_string(i) + text);
  ASSERT_TRUE(fs::exists(path + ".1"));
  EXPECT_GE(fs::file_size(path + ".1"), 4096u);
  EXPECT_LT(fs::file_size(path + ".1"), 4096u + 200);
  EXPECT_LT(fs::file_size(path), 4096u + 200);
  EXPECT_FALSE(fs::exists(path + ".2"));
  // Nothing lost but the older generations: the newest record is last.
  auto lines = Lines(path);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(": 99x"), std::string::npos);
  EXPECT_TRUE(notices_.empty());
}

TEST_F(TraceFileTest, ALogThatCannotBeOpenedIsReportedOnceAndLeftAlone) {
  std::ofstream(dir_ + "/file") << "a file, not a directory";
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  // A FIFO without a reader would hold the open for ever: ended, not hung.
  ::alarm(30);
  // A missing parent, a path through a file, a directory, a FIFO, /dev/null, Windows device names
  // in any spelling, and bare or prefixed COM1. For each, the test expects one notice naming the
  // path, with the log left off.
  const std::string paths[] = {
      dir_ + "/missing/x.log",
      dir_ + "/file/x.log",
      dir_,
      dir_ + "/fifo",
      "/dev/null",
      dir_ + "/NUL",
      dir_ + "/CON",
      dir_ + "/COM1",
      dir_ + "/com1.log",
      "COM1",
      "\\\\.\\COM1",
      "//./COM1",
  };
  for (const std::string& path : paths) {
    notices_.clear();
    TraceLog log;
    log.Start(Opener(), path, 4, "d", notice_);
    EXPECT_FALSE(log.On(TraceLevel::Errors)) << path;
    log.Write(TraceLevel::Errors, "lost");
    ASSERT_EQ(notices_.size(), 1u) << path;
    EXPECT_NE(notices_[0].find(path), std::string::npos) << notices_[0];
  }
  ::alarm(0);
  // Nothing was created under a device's name.
  for (const char* name : {"NUL", "CON", "COM1", "com1.log"})
    EXPECT_FALSE(fs::exists(dir_ + "/" + name)) << name;
  // Relative to the working directory, where a bare "COM1" would otherwise have created a file.
  EXPECT_FALSE(fs::exists("COM1"));
}

// A regular file that a device, a FIFO or a directory replaces while the log
// is open: the next record is refused, never written there.
TEST_F(TraceFileTest, AFileReplacedByAFifoStopsTheLogWithoutHanging) {
  const std::string path = dir_ + "/swap.log";
  TraceLog log;
  log.Start(Opener(64), path, 1, "d", notice_);
  ASSERT_TRUE(log.On(TraceLevel::Errors));
  // 100 bytes pass the 64-byte limit, so the next Write rotates and reopens the path.
  log.Write(TraceLevel::Errors, std::string(100, 'x'));  // past the limit: the next one reopens
  fs::remove(path + ".1");
  // The live file moves aside and a FIFO takes its name, so the reopen meets something that is not
  // a regular file.
  fs::rename(path, path + ".1");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  ::alarm(30);
  log.Write(TraceLevel::Errors, "lost");
  ::alarm(0);
  EXPECT_FALSE(log.On(TraceLevel::Errors));
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_NE(notices_[0].find("not a regular file"), std::string::npos) << notices_[0];
}

TEST(TracePath, DeviceNamesAreKnownWhateverTheirSpelling) {
  const std::pair<const char*, bool> cases[] = {
      {"NUL", true},
      {"nul", true},
      {"c:\\logs\\NUL", true},
      {"c:/logs/con.txt", true},
      {"AUX.log", true},
      {"PRN", true},
      {"COM1", true},
      {"COM9", true},
      {"com0", true},
      {"LPT3.log", true},
      {"NUL .log", true},
      {"CONIN$", true},
      {"CONOUT$", true},
      {"c:NUL", true},
      {"\\\\.\\COM1", true},
      {"\\\\.\\C:", true},
      {"//./COM12", true},
      {"\\\\?\\GLOBALROOT\\Device\\Serial0", true},
      {"COM\xB9", true},
      {"\\\\?\\C:\\logs\\scale.log", false},
      {"\\\\?\\UNC\\server\\share\\scale.log", false},
      {"\\\\server\\share\\scale.log", false},
      {"COM10", false},
      {"COM12", false},
      {"COMX", false},
      {"CONSOLE.log", false},
      {"NULL", false},
      {"c:\\OposAdmin.log", false},
      {"c:\\nul\\scale.log", false},
      {"/var/log/nulls", false},
      {"", false},
  };
  for (auto [path, device] : cases) EXPECT_EQ(IsDevicePath(path), device) << path;
}

// A file that fails after opening (a full disk, a removed share).
class FailingFile : public TraceFile {
 public:
  // The counter lives in the test, so it still reads correctly after the log has destroyed the
  // file.
  explicit FailingFile(int* appends) : appends_(appends) {}
  bool Append(std::string_view, std::string* why) override {
    ++*appends_;
    *why = "No space left on device";
    return false;
  }
  int* appends_;
};

TEST_F(TraceFileTest, AWriteThatFailsStopsTheLogUntilTheNextStart) {
  int appends = 0;
  TraceFileOpener open = [&](const std::string&, std::string*) {
    return std::make_unique<FailingFile>(&appends);
  };
  TraceLog log;
  log.Start(open, "c:\\OposAdmin.log", 4, "d", notice_);
  for (int i = 0; i < 5; ++i) log.Write(TraceLevel::Errors, "x");
  // Only the first of the five writes reaches the file: after a failure the log stops trying.
  EXPECT_EQ(appends, 1);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_NE(notices_[0].find("No space left"), std::string::npos);
  // A new Start opens afresh, so one more Append is attempted and a second notice is given.
  log.Start(open, "c:\\OposAdmin.log", 4, "d", notice_);
  log.Write(TraceLevel::Errors, "x");
  EXPECT_EQ(appends, 2);
  EXPECT_EQ(notices_.size(), 2u);
}

// A child process and two threads, each with its own TraceLog, append 3000-byte records to one
// path with a 64 KiB limit, so rotation happens while others write. Every line read back must be a
// single writer's mark, repeated whole.
TEST_F(TraceFileTest, WritersAtOnceNeverInterleaveALine) {
  const std::string path = dir_ + "/shared.log";
  constexpr int kRecords = 400;
  // Long records, so that a record written in pieces would show.
  auto writer = [&](char mark) {
    TraceLog log;
    log.Start(Opener(64 * 1024), path, 1, std::string(1, mark), {});
    for (int i = 0; i < kRecords; ++i) log.Write(TraceLevel::Errors, std::string(3000, mark));
  };
  pid_t child = ::fork();
  if (child == 0) {
    writer('c');
    ::_exit(0);
  }
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  int status = 0;
  ::waitpid(child, &status, 0);
  int seen = 0;
  for (const std::string& file : {path, path + ".1"}) {
    for (const std::string& line : Lines(file)) {
      ++seen;
      const std::size_t colon = line.find(": ");
      ASSERT_NE(colon, std::string::npos) << line.substr(0, 80);
      // The device name is the single mark character, so it sits just before ": ".
      const char mark = line[colon - 1];
      EXPECT_EQ(line.substr(colon + 2), std::string(3000, mark)) << line.substr(0, 80);
    }
  }
  // Generations older than .1 are gone, so only whole lines are checked, not their number.
  EXPECT_GT(seen, 0);
}

TEST(TracePath, DriveLetterPathsLiveInTheStateDirectory) {
  ::setenv("XDG_STATE_HOME", "/var/tmp/state", 1);
  const std::pair<const char*, const char*> cases[] = {
      {"c:\\OposAdmin.log", "/var/tmp/state/qlbalance/OposAdmin.log"},
      {"D:\\logs\\scale\\front.log", "/var/tmp/state/qlbalance/front.log"},
      {"c:/logs/x.log", "/var/tmp/state/qlbalance/x.log"},
      {"/tmp/trace.log", "/tmp/trace.log"},
      {"relative.log", "relative.log"},
      {"c:relative.log", "c:relative.log"},
  };
  for (auto [path, mapped] : cases) EXPECT_EQ(MapTracePath(path), mapped) << path;
  ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace ql
