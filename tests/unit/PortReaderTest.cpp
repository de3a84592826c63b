// The read logic of the Windows port against a line whose one-byte watching
// read ends when a case says: as soon as bytes arrive (Windows hands them to
// a pending read at once), only once the thread waits for it (Wine completes
// it in the waiting thread, so the queue count still holds its byte), or
// never. The line fails the test on a read beside a pending watching read,
// on a read that asks for bytes that are not there and on a wait without a
// limit; nothing sleeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/PortReader.h"
#include "common/SerialPort.h"

namespace ql {
namespace {

constexpr std::uint32_t kLimitMs = 1000;
const char kTimedOut[] = "The wait operation timed out.";

enum class Completes { Early, Late, Never };

class FakeLine : public PortReadCalls {
 public:
  Completes mode = Completes::Early;
  bool cancelEnds = true;
  // Each time a count finds nothing while the watch pends, the next of these
  // arrives right after it has answered.
  std::vector<std::string> arriveAfterEmptyCount;
  // A count that finds bytes while the watch pends is followed at once by
  // the watch taking the first of them.
  bool takeAfterCount = false;

  std::string arrived;  // everything that ever arrived, in order
  std::vector<std::uint32_t> waits;
  int reads = 0;
  int cancels = 0;

  void Arrive(const std::string& bytes) {
    line_ += bytes;
    arrived += bytes;
    if (mode == Completes::Early) Take();
  }

  bool WatchPending() const { return watch_ == Watch::Pending; }

  std::string Name() const override { return "COM5"; }

  WatchResult StartWatch() override {
    EXPECT_EQ(watch_, Watch::Idle) << "a second watching read";
    watch_ = Watch::Pending;
    if (mode == Completes::Early) Take();
    if (watch_ == Watch::Ended) return Collect();
    return {};
  }

  WatchResult WatchAfter(std::uint32_t ms) override {
    EXPECT_NE(watch_, Watch::Idle) << "no watching read to wait for";
    if (ms > 0) Waited(ms);
    if (watch_ == Watch::Pending && ms > 0 && mode == Completes::Late) Take();
    if (watch_ == Watch::Ended) return Collect();
    WatchResult pending;
    if (ms > 0) pending.why = kTimedOut;
    return pending;
  }

  void CancelWatch() override {
    ++cancels;
    if (watch_ == Watch::Pending && cancelEnds) End(WatchResult::Empty, 0);
  }

  int Queued() override {
    const int n = static_cast<int>(line_.size());
    if (watch_ == Watch::Pending && n == 0 && !arriveAfterEmptyCount.empty()) {
      line_ += arriveAfterEmptyCount.front();
      arrived += arriveAfterEmptyCount.front();
      arriveAfterEmptyCount.erase(arriveAfterEmptyCount.begin());
    }
    if (watch_ == Watch::Pending && n > 0 && takeAfterCount) Take();
    return n;
  }

  std::string Read(int n, std::uint32_t ms) override {
    ++reads;
    EXPECT_NE(watch_, Watch::Pending) << "a read beside the pending watching read";
    EXPECT_LE(static_cast<std::size_t>(n), line_.size()) << "a read asks for bytes not there";
    Waited(ms);
    const std::string got = line_.substr(0, static_cast<std::size_t>(n));
    line_.erase(0, got.size());
    return got;
  }

  void Purge(bool) override { line_.clear(); }

 private:
  enum class Watch { Idle, Pending, Ended };

  void Waited(std::uint32_t ms) {
    EXPECT_GT(ms, 0u);
    EXPECT_LE(ms, kLimitMs) << "a wait beyond the reply time-out";
    waits.push_back(ms);
  }

  void Take() {
    if (watch_ != Watch::Pending || line_.empty()) return;
    End(WatchResult::Byte, line_[0]);
    line_.erase(0, 1);
  }

  void End(WatchResult::State state, char byte) {
    watch_ = Watch::Ended;
    result_ = WatchResult{state, byte, ""};
  }

  WatchResult Collect() {
    watch_ = Watch::Idle;
    return result_;
  }

  std::string line_;
  Watch watch_ = Watch::Idle;
  WatchResult result_;
};

// What the pump and the serial link do with a port: arm the watch, sleep,
// read what came; the chunks arrive during the sleeps.
std::string Session(FakeLine& line, PortReader& reader, const std::vector<std::string>& chunks) {
  std::string got;
  for (const std::string& chunk : chunks) {
    if (reader.InBufferCount() == 0) reader.Arm();
    line.Arrive(chunk);
    got += reader.Input();
  }
  // Until every arrival the line holds back has come and been read.
  for (int i = 0; i < 20; ++i) {
    reader.Arm();
    const std::string more = reader.Input();
    got += more;
    if (more.empty() && line.arriveAfterEmptyCount.empty() && reader.InBufferCount() == 0) break;
  }
  return got;
}

struct ReadCase {
  const char* name;
  Completes mode;
  std::vector<std::string> arriveAfterEmptyCount;
  bool takeAfterCount = false;
};

class PortReaderReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PortReaderReads, EveryByteOnceInOrderWithOneReadAtATime) {
  const ReadCase& c = GetParam();
  FakeLine line;
  line.mode = c.mode;
  line.arriveAfterEmptyCount = c.arriveAfterEmptyCount;
  line.takeAfterCount = c.takeAfterCount;
  PortReader reader(line, kLimitMs);

  const std::string got = Session(line, reader, {"\nW", "   1.234kg\r", "\nS00\r\x03"});

  EXPECT_EQ(got, line.arrived);
  EXPECT_EQ(reader.InBufferCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    WatchingRead, PortReaderReads,
    ::testing::Values(
        ReadCase{"Early", Completes::Early, {}, false},
        ReadCase{"LateWhenWaitedFor", Completes::Late, {}, false},
        // Bytes come just after a look found none while the watch pends:
        // the loop that counted again used to start a read beside it.
        ReadCase{"LateBytesAfterTheLook", Completes::Late, {"x", "yz", "!", "\r\x03"}, false},
        // The watch takes its byte after the count that included it: a read
        // of that count used to wait for one byte more.
        ReadCase{"LateTakenAfterTheCount", Completes::Late, {"x", "yz"}, true},
        ReadCase{"NeverButCancelled", Completes::Never, {"late"}, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PortReader, CountsTheByteAPendingWatchIsAboutToTakeOnce) {
  for (Completes mode : {Completes::Early, Completes::Late}) {
    FakeLine line;
    line.mode = mode;
    PortReader reader(line, kLimitMs);
    EXPECT_EQ(reader.Arm(), PortReader::Watch::Waiting);
    line.Arrive("abc");
    EXPECT_EQ(reader.InBufferCount(), 3);
    EXPECT_EQ(reader.Arm(), PortReader::Watch::Ready);
    EXPECT_EQ(reader.Input(), "abc");
    EXPECT_EQ(reader.InBufferCount(), 0);
  }
}

TEST(PortReader, AWatchThatNeverEndsIsReportedWithinTheLimitAndNoReadStarts) {
  FakeLine line;
  line.mode = Completes::Never;
  line.cancelEnds = false;
  PortReader reader(line, kLimitMs);
  reader.Arm();
  line.Arrive("\nW");
  try {
    reader.Input();
    ADD_FAILURE() << "no error";
  } catch (const SerialError& e) {
    EXPECT_NE(std::string(e.what()).find(kTimedOut), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("COM5"), std::string::npos) << e.what();
  }
  EXPECT_EQ(line.reads, 0);
  // Once a cancel has failed, later calls look and report without waiting
  // the limit out again.
  const std::size_t waited = line.waits.size();
  EXPECT_THROW(reader.Input(), SerialError);
  EXPECT_THROW(reader.Clear(true), SerialError);
  EXPECT_EQ(line.waits.size(), waited);
  std::string why;
  EXPECT_FALSE(reader.Close(&why));
  EXPECT_EQ(why, kTimedOut);
  EXPECT_EQ(line.waits.size(), waited);
}

struct CloseCase {
  const char* name;
  bool watching;
  bool cancelEnds;
  bool closes;
};

TEST(PortReader, CloseEndsAPendingReadWithinTheLimit) {
  for (const CloseCase& c : {CloseCase{"no watching read", false, true, true},
                             CloseCase{"cancel ends it", true, true, true},
                             CloseCase{"cancel does not end it", true, false, false}}) {
    SCOPED_TRACE(c.name);
    FakeLine line;
    line.mode = Completes::Never;
    line.cancelEnds = c.cancelEnds;
    PortReader reader(line, kLimitMs);
    if (c.watching) reader.Arm();
    std::string why;
    EXPECT_EQ(reader.Close(&why), c.closes);
    EXPECT_EQ(why, c.closes ? "" : kTimedOut);
    EXPECT_EQ(line.cancels, c.watching ? 1 : 0);
    EXPECT_EQ(line.waits, std::vector<std::uint32_t>(c.watching ? 1 : 0, kLimitMs));
    EXPECT_FALSE(reader.Watching());
  }
}

TEST(PortReader, ClearDropsWhatTheWatchTookAndKeepsWhatComesAfter) {
  for (Completes mode : {Completes::Early, Completes::Late}) {
    FakeLine line;
    line.mode = mode;
    PortReader reader(line, kLimitMs);
    reader.Arm();
    line.Arrive("stale");
    reader.Clear(true);
    EXPECT_FALSE(reader.Watching());
    EXPECT_EQ(reader.InBufferCount(), 0);
    reader.Arm();
    line.Arrive("\nfresh\r\x03");
    std::string got = reader.Input();
    got += reader.Input();
    EXPECT_EQ(got, "\nfresh\r\x03");
  }
}

TEST(PortReader, ALineThatFailsEveryReadIsNotWaitedOn) {
  struct Failing : FakeLine {
    WatchResult StartWatch() override { return WatchResult{WatchResult::Failed, 0, "gone"}; }
  } line;
  PortReader reader(line, kLimitMs);
  EXPECT_EQ(reader.Arm(), PortReader::Watch::Unwatchable);
  EXPECT_FALSE(reader.Watching());
}

}  // namespace
}  // namespace ql
