// A reply that comes after its time-out belongs to an earlier command, and
// nothing in the protocol says so. Whatever the delay and whatever the
// application does next, a read either fails or returns the weight on the
// scale when it was made: never the previous item's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "tests/service/ServiceFixture.h"

namespace ql::testing {
namespace {

enum class ReadKind { Once, Timed, Async, Transaction };

const char* Name(ReadKind k) {
  switch (k) {
    case ReadKind::Once:
      return "ReadWeight(0)";
    case ReadKind::Timed:
      return "ReadWeight(3000)";
    case ReadKind::Async:
      return "asynchronous ReadWeight";
    default:
      return "Get Transaction";
  }
}

struct Reading {
  std::int32_t rc = -1;
  std::int32_t weight = -1;
  std::int32_t unit = 0;
};

class LateReplies : public ServiceFixture {
 protected:
  LateReplies() { port.SetLineOutlivesPort(true); }

  void Set(const std::string& line) { ASSERT_EQ(scale.Control(line).rfind("ok", 0), 0u) << line; }
  // The item whose weight must never come back: 9.999 kg.
  void OldItem() {
    Set("unit kg");
    Set("weight 9.999");
  }
  // The next item, in another unit, so that the old reply is recognisable.
  void NewItem() {
    Set("unit lb");
    Set("weight 1.25");
  }

  Reading Read(ReadKind kind) {
    Reading r;
    switch (kind) {
      case ReadKind::Once:
      case ReadKind::Timed:
        r.rc = so->ReadWeight(r.weight, kind == ReadKind::Once ? 0 : 3000);
        break;
      case ReadKind::Async: {
        so->SetPropertyNumber(pidx::AsyncMode, 1);
        so->SetPropertyNumber(pidx::DataEventEnabled, 1);
        std::int32_t ignored = 0;
        EXPECT_EQ(so->ReadWeight(ignored, 0), OPOS_SUCCESS);
        // The read ends in one event; a few seconds bound every path.
        for (int i = 0; i < 200 && control.Data().empty() && control.Errors().empty(); ++i)
          pump.Advance(50);
        if (!control.Data().empty()) {
          r.rc = OPOS_SUCCESS;
          r.weight = control.Data().back();
        } else if (!control.Errors().empty()) {
          r.rc = control.Errors().back()[0];
        }
        control.ClearData();
        control.ClearErrors();
        so->SetPropertyNumber(pidx::AsyncMode, 0);
        break;
      }
      case ReadKind::Transaction:
        so->DirectIO(QL_DIO_LATCHENABLE, 0, "");
        r.rc = so->DirectIO(QL_DIO_GETTRANSACTION, 0, "");
        // The latched weight is what ReadWeight hands out now.
        if (r.rc == OPOS_SUCCESS) {
          EXPECT_EQ(so->ReadWeight(r.weight, 0), OPOS_SUCCESS);
          EXPECT_EQ(Extended(*so), QL_MFG_VALIDLATCHEDVALUE);
        }
        so->DirectIO(QL_DIO_LATCHDISABLE, 0, "");
        break;
    }
    r.unit = so->get_WeightUnit();
    return r;
  }

  // Reads until one succeeds: none may succeed with anything but the new
  // item, and one of the first few must succeed.
  void ExpectOnlyTheNewItem(ReadKind kind) {
    for (int attempt = 1; attempt <= 5; ++attempt) {
      SCOPED_TRACE("read " + std::to_string(attempt) + " after the late reply");
      const Reading r = Read(kind);
      if (r.rc != OPOS_SUCCESS) continue;
      EXPECT_EQ(r.weight, 1250) << "an earlier weight reported as this read's";
      EXPECT_EQ(r.unit, SCAL_WU_POUND);
      return;
    }
    ADD_FAILURE() << "no read succeeded once the scale answered in time again";
  }
};

TEST_F(LateReplies, AReplyLaterThanItsTimeOutIsNeverANextReadsWeight) {
  const std::uint64_t delays[] = {1100, 1500, 1520, 1600, 2000, 2500, 5000};
  for (ReadKind kind : {ReadKind::Once, ReadKind::Timed, ReadKind::Async, ReadKind::Transaction}) {
    for (std::uint64_t delay : delays) {
      SCOPED_TRACE(std::string(Name(kind)) + ", reply " + std::to_string(delay) + " ms late");
      Ready();
      OldItem();
      Set("once late " + std::to_string(delay));
      // A timed read retries until its time; with the reply later than
      // that, it fails too.
      if (kind != ReadKind::Timed || delay > 3000) {
        EXPECT_NE(Read(kind).rc, OPOS_SUCCESS);
      } else {
        const Reading first = Read(kind);
        if (first.rc == OPOS_SUCCESS) {
          EXPECT_EQ(first.weight, 9999);
        }
      }
      NewItem();
      ExpectOnlyTheNewItem(kind);
      pump.Advance(6000);  // nothing of this case is left on the line
    }
  }
}

// The application's usual recovery: release, claim (the device stays
// enabled) and read again at once. Closing the port does not stop the
// scale's late reply from arriving afterwards.
TEST_F(LateReplies, ReleaseAndClaimDoNotMakeTheLineTrusted) {
  struct Case {
    const char* name;
    const char* afterFailure;  // what the scale does next
  };
  const Case cases[] = {
      {"the scale answers the next command", "fault none"},
      {"the scale is silent for the next command", "once silent"},
  };
  for (const Case& c : cases) {
    for (ReadKind kind : {ReadKind::Once, ReadKind::Async}) {
      SCOPED_TRACE(std::string(c.name) + ", " + Name(kind));
      Ready();
      OldItem();
      Set("once late 1300");
      EXPECT_NE(Read(kind).rc, OPOS_SUCCESS);
      Set(c.afterFailure);
      ASSERT_EQ(so->ReleaseDevice(), OPOS_SUCCESS);
      ASSERT_EQ(so->ClaimDevice(0), OPOS_SUCCESS);
      NewItem();
      ExpectOnlyTheNewItem(kind);
      pump.Advance(6000);
    }
  }
}

// A transaction latched before a release is not the weight after the next
// claim: the read asks the scale.
TEST_F(LateReplies, ReleaseAndClaimDropTheLatchedTransaction) {
  Ready();
  OldItem();
  ASSERT_EQ(so->DirectIO(QL_DIO_LATCHENABLE, 0, ""), OPOS_SUCCESS);
  ASSERT_EQ(so->DirectIO(QL_DIO_GETTRANSACTION, 0, ""), OPOS_SUCCESS);
  ASSERT_EQ(so->ReleaseDevice(), OPOS_SUCCESS);
  ASSERT_EQ(so->ClaimDevice(0), OPOS_SUCCESS);
  so->SetPropertyNumber(pidx::DeviceEnabled, 1);
  NewItem();
  const std::size_t before = port.Written().size();
  std::int32_t weight = -1;
  EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(weight, 1250);
  EXPECT_EQ(Extended(*so), 0);
  EXPECT_EQ(port.Written().back(), "W\r");
  EXPECT_GT(port.Written().size(), before);
}

// Enabling asks for the status: the late weight frame is not its answer.
TEST_F(LateReplies, EnablingAfterALateReplyTakesAStatusFrame) {
  Ready();
  OldItem();
  Set("motion on");
  Set("once late 1300");
  std::int32_t weight = -1;
  EXPECT_NE(so->ReadWeight(weight, 0), OPOS_SUCCESS);
  Set("motion off");
  ASSERT_EQ(so->ReleaseDevice(), OPOS_SUCCESS);
  ASSERT_EQ(so->ClaimDevice(0), OPOS_SUCCESS);
  so->SetPropertyNumber(pidx::DeviceEnabled, 0);
  port.SetResponder([this, frames = 0](const std::string& written) mutable {
    std::vector<ScriptedSerialPort::Chunk> chunks;
    for (auto& e : scale.Receive(written)) chunks.push_back({e.delayMs + 20, e.bytes});
    // The old frame arrives while enabling's status exchange waits.
    if (frames++ == 0) chunks.insert(chunks.begin(), {5, "\n 9.999kg\r\nS01\r\x03"});
    return chunks;
  });
  so->SetPropertyNumber(pidx::DeviceEnabled, 1);
  if (ResultCode(*so) == OPOS_SUCCESS) {
    NewItem();
    ExpectOnlyTheNewItem(ReadKind::Once);
  } else {
    EXPECT_EQ(Extended(*so), QL_ESCAL_RXDBADPACKET) << "the weight frame taken for the status";
    so->SetPropertyNumber(pidx::DeviceEnabled, 1);
    EXPECT_EQ(ResultCode(*so), OPOS_SUCCESS) << "enabling again, on a line now in step";
  }
}

// A buffer that holds two frames is no one command's reply.
TEST_F(LateReplies, TwoFramesInOneBufferAreNotAnAnswer) {
  Ready();
  const std::string old = "\n 9.999kg\r\nS00\r\x03", current = "\n 1.234lb\r\nS00\r\x03";
  int reads = 0;
  port.SetResponder([&](const std::string& written) {
    std::vector<ScriptedSerialPort::Chunk> chunks;
    if (written == "S\r") chunks.push_back({20, "\nS00\r\x03"});
    if (written == "W\r") chunks.push_back({20, ++reads == 1 ? old + current : current});
    return chunks;
  });
  std::int32_t weight = -1;
  EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_E_FAILURE);
  EXPECT_EQ(Extended(*so), QL_ESCAL_RXDBADPACKET);
  EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(weight, 1234);
  EXPECT_EQ(std::vector<std::string>(port.Written().end() - 3, port.Written().end()),
            (std::vector<std::string>{"W\r", "S\r", "W\r"}))
      << "the line is checked before the next command";
}

// The check costs nothing once the line is in step: one probe after the
// exchange that went wrong, then every read is one exchange again.
TEST_F(LateReplies, TheLineCheckIsOffTheNormalPath) {
  Ready();
  NewItem();
  const std::size_t before = port.Written().size();
  std::int32_t weight = -1;
  EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
  Set("once silent");
  EXPECT_NE(so->ReadWeight(weight, 0), OPOS_SUCCESS);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(std::vector<std::string>(port.Written().begin() + before, port.Written().end()),
            (std::vector<std::string>{"W\r", "W\r", "S\r", "W\r", "W\r"}));
}

// A line whose replies never come in step fails the command unsent, within
// a bound, and says which way it failed.
TEST_F(LateReplies, ALineThatNeverComesInStepFailsTheCommandUnsent) {
  Ready();
  struct Case {
    const char* name;
    std::string probeAnswer;
    std::int32_t extended;
  };
  const Case cases[] = {
      {"no answer", "", QL_ESCAL_RXDTIMEOUT},
      // (A weight frame would be taken for the read's late answer.)
      {"an acknowledgement to every status command", "\n\x06\r\x03", QL_ESCAL_RXDBADPACKET},
      {"noise", "~~~~~~~~", QL_ESCAL_RXDBADPACKET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port.SetResponder([&](const std::string& written) {
      std::vector<ScriptedSerialPort::Chunk> chunks;
      if (written == "S\r" && !c.probeAnswer.empty()) chunks.push_back({20, c.probeAnswer});
      return chunks;
    });
    std::int32_t weight = -1;
    EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_E_FAILURE);  // no reply: the line goes suspect
    const std::size_t written = port.Written().size();
    const std::uint64_t start = pump.NowMs();
    EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_E_FAILURE);
    EXPECT_EQ(Extended(*so), c.extended);
    EXPECT_LE(pump.NowMs() - start, kLineResyncMaxMs + kRxTimeoutMs);
    for (std::size_t i = written; i < port.Written().size(); ++i)
      EXPECT_EQ(port.Written()[i], "S\r") << "a command went out on a line out of step";
    AnswerFromScale();
    NewItem();
    ExpectOnlyTheNewItem(ReadKind::Once);
  }
}

// A status frame puts the line in step only with nothing begun behind it:
// the rest of a late frame may follow, and the next command would take it.
TEST_F(LateReplies, AStatusFrameWithAFrameBegunBehindItIsNotInStep) {
  Ready();
  // Out of step either way: a read left owing its answer, or noise, after
  // which the line knows nothing of what is still to come.
  const bool noise[] = {false, true};
  for (const bool afterNoise : noise) {
    SCOPED_TRACE(afterNoise ? "after noise" : "after a read left unanswered");
    int probes = 0;
    port.SetResponder([&](const std::string& written) {
      std::vector<ScriptedSerialPort::Chunk> chunks;
      if (written == "S\r" && ++probes == 1) {
        chunks.push_back({20, "\nS00\r\x03\n 9.9"});
        chunks.push_back({25, "99kg\r\nS00\r\x03"});
      } else if (written == "S\r") {
        chunks.push_back({20, "\nS00\r\x03"});
      }
      if (written == "W\r" && probes > 0) chunks.push_back({40, "\n 1.234lb\r\nS00\r\x03"});
      return chunks;
    });
    std::int32_t weight = -1;
    if (afterNoise) {
      port.Deliver("~~");
      pump.Advance(1);
    } else {
      EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_E_FAILURE);  // no reply: owed
    }
    EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
    EXPECT_EQ(weight, 1234);
    EXPECT_GE(probes, 2) << "the first probe's answer had a frame begun behind it";
    pump.Advance(kLatestReplyMs + 1000);
  }
}

// Half an answer whose command is past its latest time is noise: it must
// not spoil the answer of the next command.
TEST_F(LateReplies, HalfAnAnswerPastItsTimeDoesNotSpoilTheNext) {
  Ready();
  int reads = 0;
  port.SetResponder([&](const std::string& written) {
    std::vector<ScriptedSerialPort::Chunk> chunks;
    if (written == "W\r")
      chunks.push_back({20, ++reads == 1 ? "\n 9.9" : "\n 1.234lb\r\nS00\r\x03"});
    return chunks;
  });
  std::int32_t weight = -1;
  EXPECT_NE(so->ReadWeight(weight, 0), OPOS_SUCCESS);
  pump.Advance(kLatestReplyMs + 100);
  EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(weight, 1234);
  EXPECT_EQ(reads, 2);
}

// "Not recognised" where a command was written says that the scale read
// something else: what it will still send is unknown, so the next command
// goes out only once the line is checked, and a late answer is not its.
TEST_F(LateReplies, NotRecognisedMakesTheLineSuspect) {
  Ready();
  int reads = 0;
  port.SetResponder([&](const std::string& written) {
    std::vector<ScriptedSerialPort::Chunk> chunks;
    if (written == "W\r" && ++reads == 1) {
      chunks.push_back({20, "\n?\r\x03"});
      chunks.push_back({300, "\n 9.999kg\r\nS00\r\x03"});
    } else if (written == "W\r") {
      chunks.push_back({400, "\n 1.234lb\r\nS00\r\x03"});
    } else if (written == "S\r") {
      chunks.push_back({400, "\nS00\r\x03"});
    }
    return chunks;
  });
  std::int32_t weight = -1;
  EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_E_FAILURE);
  EXPECT_EQ(Extended(*so), QL_ESCAL_RXDINVALIDCOMMAND);
  EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
  EXPECT_EQ(weight, 1234);
}

}  // namespace
}  // namespace ql::testing
