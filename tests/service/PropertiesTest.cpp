// Every property index in the closed, opened, claimed and enabled states.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>

#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "tests/service/ServiceFixture.h"

namespace ql::testing {
namespace {

// The enumerator order is load-bearing: WriteCase::rc is indexed with static_cast<int>(d), so
// Closed must stay slot 0 and Enabled slot 3.
enum class Dev { Closed, Opened, Claimed, Enabled };
// Tests walk the states in this order, closed first and enabled last, so a trace names them in a
// predictable sequence.
const Dev kStates[] = {Dev::Closed, Dev::Opened, Dev::Claimed, Dev::Enabled};
// Gives SCOPED_TRACE a label so a failure reports which state it came from; the empty string after
// the switch is only reached for a value outside the enum.
const char* Name(Dev d) {
  switch (d) {
    case Dev::Closed:
      return "closed";
    case Dev::Opened:
      return "opened";
    case Dev::Claimed:
      return "claimed";
    case Dev::Enabled:
      return "enabled";
  }
  return "";
}

// ResultCode as MarkResults leaves it in each state.
std::int32_t Marked(Dev d) {
  // Each state gets a distinct code, so a property that overwrites or clears ResultCode when it
  // should not shows up as a mismatch against this value.
  switch (d) {
    case Dev::Closed:
      return OPOS_E_CLOSED;
    case Dev::Opened:
      return OPOS_E_NOTCLAIMED;
    case Dev::Claimed:
      return OPOS_E_DISABLED;
    case Dev::Enabled:
      return OPOS_E_NOEXIST;
  }
  return 0;
}

// The scale is told to tare 0.25 before any service object exists, which is why TareWeight later
// reads 250; the "demo" profile is what OpenService opens in the write test.
class Properties : public ServiceFixture {
 protected:
  Properties() {
    scale.Control("tare 0.25");
    AddProfile("demo");
  }
  // Closed gives a fresh object from Make that was never opened; otherwise Ready is asked to claim
  // for every state past Opened and to enable only for Enabled.
  clsQLSCL& In(Dev d) {
    if (d == Dev::Closed) return Make();
    return Ready(d != Dev::Opened, d == Dev::Enabled);
  }
  // As In, with one event queued (enabled for the read, then taken back to
  // the state) and every flag on; events are frozen, so the event stays.
  clsQLSCL& BusyIn(Dev d) {
    if (d == Dev::Closed) return Make();
    // The reading can only be queued while enabled, so the object is readied fully first and then
    // stepped back: disabled for Claimed and Opened, and then also released for Opened.
    clsQLSCL& s = Ready();
    QueueReading("1");
    // Disabling comes before releasing; the release is expected to succeed from the claimed,
    // disabled object.
    if (d != Dev::Enabled) s.SetPropertyNumber(pidx::DeviceEnabled, 0);
    if (d == Dev::Opened) {
      EXPECT_EQ(s.ReleaseDevice(), OPOS_SUCCESS);
    }
    // The flags are written last, once the target state is reached; each 1 later reads back as -1,
    // and FreezeEvents keeps the queued reading from being delivered.
    for (std::int32_t flag :
         {pidx::FreezeEvents, pidx::DataEventEnabled, pidx::AutoDisable, pidx::AsyncMode})
      s.SetPropertyNumber(flag, 1);
    return s;
  }
};

// How a read is guarded.
enum class Guard { Open, None, ResultCode, Extended, DeviceEnabled, Tare };

// value is only consulted when the guard lets the read through; a refused read is expected to
// return 0.
struct ReadCase {
  std::int32_t index;
  Guard guard;
  std::function<std::int32_t(Dev)> value;  // once the guard passes
};

// Booleans read back as -1 for true and 0 for false, so the table writes B(...) rather than a raw
// bool.
std::int32_t B(bool b) { return b ? -1 : 0; }

TEST_F(Properties, NumericReadsInEveryState) {
  // Worked rows: index 1 (Claimed) is -1 in every open state except Opened; index 2
  // (DataEventEnabled) is -1 because BusyIn set it; index 12 (DataCount) is 1 from the one queued
  // reading; index 9005 (TareWeight) is 250 from the 0.25 tare.
  const ReadCase cases[] = {
      {1, Guard::Open, [](Dev d) { return B(d != Dev::Opened); }},
      {2, Guard::Open, [](Dev) { return -1; }},
      {3, Guard::DeviceEnabled, [](Dev d) { return B(d == Dev::Enabled); }},
      {4, Guard::Open, [](Dev) { return -1; }},
      {5, Guard::None, [](Dev) { return 0; }},
      {6, Guard::ResultCode, [](Dev) { return 0; }},  // the mark
      {7, Guard::Extended, [](Dev) { return 0; }},    // the mark
      {8, Guard::Open, [](Dev) { return 1006000; }},
      {9, Guard::None, [](Dev d) { return d == Dev::Closed ? OPOS_S_CLOSED : OPOS_S_IDLE; }},
      {10, Guard::Open, [](Dev) { return -1; }},
      {11, Guard::Open, [](Dev) { return 0; }},
      {12, Guard::Open, [](Dev) { return 1; }},
      {13, Guard::Open, [](Dev) { return 0; }},
      {14, Guard::Open, [](Dev) { return OPOS_PS_UNKNOWN; }},
      {501, Guard::Open, [](Dev) { return OPOS_PR_NONE; }},
      // From the scale's attributes and its weight replies.
      {9001, Guard::Open, [](Dev) { return 30000; }},
      {9002, Guard::Open, [](Dev) { return SCAL_WU_KILOGRAM; }},
      {9003, Guard::Open, [](Dev) { return -1; }},
      {9004, Guard::Open, [](Dev) { return 0; }},
      {9005, Guard::Tare, [](Dev) { return 250; }},
      {9501, Guard::Open, [](Dev) { return -1; }},
      {9502, Guard::Open, [](Dev) { return -1; }},
      {9503, Guard::Open, [](Dev) { return -1; }},
      {9504, Guard::Open, [](Dev) { return -1; }},
      {9505, Guard::Open, [](Dev) { return -1; }},
  };
  for (Dev d : kStates) {
    SCOPED_TRACE(Name(d));
    // Distinct values, so that a property reading the wrong member shows.
    clsQLSCL& s = BusyIn(d);
    const bool opened = d != Dev::Closed;
    const std::int32_t marked = Marked(d);
    for (const ReadCase& c : cases) {
      SCOPED_TRACE(c.index);
      // The mark is reset before each read so the ResultCode check sees only what this read did.
      MarkResults(s);
      const std::int32_t got = s.GetPropertyNumber(c.index);
      std::int32_t value = 0, rc = OPOS_SUCCESS;
      switch (c.guard) {
        // Open-guarded reads fail with OPOS_E_CLOSED and 0 only on a closed object; any open state
        // succeeds.
        case Guard::Open:
          value = opened ? c.value(d) : 0;
          rc = opened ? OPOS_SUCCESS : OPOS_E_CLOSED;
          break;
        // Unguarded reads, such as State, answer even when closed and leave ResultCode at the mark
        // instead of setting it.
        case Guard::None:
          value = c.value(d);
          rc = marked;
          break;
        // Reading ResultCode returns the mark and leaves it; since Marked(Closed) is already
        // OPOS_E_CLOSED, this works out to the mark in all four states.
        case Guard::ResultCode:
          value = rc = opened ? marked : OPOS_E_CLOSED;
          break;
        // Reading ResultCodeExtended leaves ResultCode at the mark and returns
        // QL_MFG_TRANSACTIONLATCHDISABLED once open, 0 while closed.
        case Guard::Extended:
          value = opened ? QL_MFG_TRANSACTIONLATCHDISABLED : 0;
          rc = marked;
          break;
        // DeviceEnabled needs a claim: closed gives OPOS_E_CLOSED, opened gives OPOS_E_NOTCLAIMED,
        // and it reads -1 only in Enabled.
        case Guard::DeviceEnabled:
          rc = !opened ? OPOS_E_CLOSED : d == Dev::Opened ? OPOS_E_NOTCLAIMED : OPOS_SUCCESS;
          value = rc == OPOS_SUCCESS ? c.value(d) : 0;
          break;
        // TareWeight needs the device enabled, so only the enabled state reads 250;
        // claimed-but-disabled gives OPOS_E_DISABLED.
        case Guard::Tare:
          rc = !opened             ? OPOS_E_CLOSED
               : d == Dev::Opened  ? OPOS_E_NOTCLAIMED
               : d == Dev::Claimed ? OPOS_E_DISABLED
                                   : OPOS_SUCCESS;
          value = rc == OPOS_SUCCESS ? c.value(d) : 0;
          break;
      }
      EXPECT_EQ(got, value);
      EXPECT_EQ(ResultCode(s), rc);
    }
    // Only the result code is checked for these four string indexes while open; closed, each
    // returns the text "[Error]".
    for (std::int32_t index : {1000001, 1000002, 1000003, 1000004}) {
      MarkResults(s);
      const std::string text = s.GetPropertyString(index);
      EXPECT_EQ(ResultCode(s), opened ? OPOS_SUCCESS : OPOS_E_CLOSED);
      if (!opened) {
        EXPECT_EQ(text, "[Error]");
      }
    }
    if (opened) {
      EXPECT_EQ(s.GetPropertyString(pidx::DeviceName), "Quarlon scale");
      // The description is matched as a prefix: rfind at position 0 returns 0 only if the string
      // starts with that text.
      EXPECT_EQ(s.GetPropertyString(pidx::ServiceObjectDescription)
                    .rfind("QLBalanceSvc - OPOS Scale Service Object", 0),
                0u);
      s.CloseService();
    }
  }
  // No read in any state may show a message box.
  EXPECT_TRUE(dialogs.Shown().empty());
}

// rc follows the Dev order, so a new state inserted in the enum would shift every row.
struct WriteCase {
  const char* name;
  std::int32_t index, value;
  // The result per state: closed, opened, claimed, enabled.
  std::int32_t rc[4];
  std::function<bool(clsQLSCL&)> check;  // after a successful write
};

TEST_F(Properties, NumericWritesInEveryState) {
  // A non-zero write such as 5 or 2 reads back as -1; BinaryConversion 1 and PowerNotify in either
  // value are refused in every open state, and TareWeight -1 is refused even when enabled.
  const WriteCase cases[] = {
      {"DataEventEnabled",
       2,
       5,
       {101, 0, 0, 0},
       [](clsQLSCL& s) { return s.GetPropertyNumber(pidx::DataEventEnabled) == -1; }},
      {"FreezeEvents",
       4,
       -1,
       {101, 0, 0, 0},
       [](clsQLSCL& s) { return s.GetPropertyNumber(pidx::FreezeEvents) == -1; }},
      {"AutoDisable",
       10,
       2,
       {101, 0, 0, 0},
       [](clsQLSCL& s) { return s.GetPropertyNumber(pidx::AutoDisable) == -1; }},
      {"AsyncMode",
       9003,
       1,
       {101, 0, 0, 0},
       [](clsQLSCL& s) { return s.GetPropertyNumber(pidx::AsyncMode) == -1; }},
      {"BinaryConversion 0",
       11,
       0,
       {101, 0, 0, 0},
       [](clsQLSCL& s) { return s.GetPropertyNumber(pidx::BinaryConversion) == 0; }},
      {"BinaryConversion 1", 11, 1, {101, 106, 106, 106}, [](clsQLSCL&) { return true; }},
      {"PowerNotify 1", 13, 1, {106, 106, 106, 106}, [](clsQLSCL&) { return true; }},
      {"PowerNotify 0", 13, 0, {106, 106, 106, 106}, [](clsQLSCL&) { return true; }},
      {"DeviceEnabled",
       3,
       1,
       {101, 103, 0, 0},
       [](clsQLSCL& s) { return s.GetPropertyNumber(pidx::DeviceEnabled) == -1; }},
      {"TareWeight 250", 9005, 250, {101, 103, 105, 0}, [](clsQLSCL&) { return true; }},
      {"TareWeight -1", 9005, -1, {101, 103, 105, 106}, [](clsQLSCL&) { return true; }},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (Dev d : kStates) {
      SCOPED_TRACE(Name(d));
      // Each case and state starts from a fresh In(d), so one write cannot leak into the next.
      clsQLSCL& s = In(d);
      MarkResults(s);
      s.SetPropertyNumber(c.index, c.value);
      const std::int32_t rc = c.rc[static_cast<int>(d)];
      // Read while closed, ResultCode is always OPOS_E_CLOSED.
      EXPECT_EQ(ResultCode(s), d == Dev::Closed ? OPOS_E_CLOSED : rc);
      if (rc == OPOS_SUCCESS) {
        EXPECT_TRUE(c.check(s));
      }
      // The closed write is opened afterwards to see what it left in ResultCodeExtended:
      // QL_ESCAL_NOTREADY after a DeviceEnabled write, QL_MFG_TRANSACTIONLATCHDISABLED after any
      // other.
      if (d == Dev::Closed) {
        // What the write left in ResultCodeExtended shows once open.
        ASSERT_EQ(s.OpenService("Scale", "demo", &control), OPOS_SUCCESS);
        EXPECT_EQ(Extended(s), c.index == 3 ? QL_ESCAL_NOTREADY : QL_MFG_TRANSACTIONLATCHDISABLED);
      }
      // Every refused BinaryConversion and PowerNotify write must have left the property at 0.
      EXPECT_EQ(s.GetPropertyNumber(pidx::PowerNotify), 0);
      EXPECT_EQ(s.GetPropertyNumber(pidx::BinaryConversion), 0);
      // The closed case was opened above, so every path ends with an open object to close here.
      s.CloseService();
    }
  }
  // Only the enabled TareWeight 250 write may reach the scale; the refused -1 write leaves the
  // tare at 250.
  EXPECT_EQ(scale.State().tare, 250) << "only the enabled write reached the scale";
  EXPECT_TRUE(dialogs.Shown().empty());
}

TEST_F(Properties, ReadOnlyAndUnknownIndexesShowABoxAndLeaveResultCode) {
  const std::int32_t readOnly[] = {1,    5,    6,    7,    8,    9,    12,   14,  501,
                                   9001, 9002, 9004, 9501, 9502, 9503, 9504, 9505};
  // Includes indexes just past each known range, -1, and a string index sent through the numeric
  // path.
  const std::int32_t unknown[] = {0, 15, 500, 502, 9000, 9006, 9506, -1, 1000001};
  for (Dev d : kStates) {
    SCOPED_TRACE(Name(d));
    clsQLSCL& s = In(d);
    // Boxes are cleared per state so expected lists only this state's boxes.
    dialogs.Clear();
    std::vector<std::string> expected;
    // The state is taken first to show none of these refused calls moves it.
    const std::int32_t state = State(s);
    const std::int32_t marked = Marked(d);
    for (std::int32_t i : readOnly) {
      MarkResults(s);
      s.SetPropertyNumber(i, 0);
      EXPECT_EQ(ResultCode(s), marked) << i;
      expected.push_back("This is a read-only numeric property: " + std::to_string(i));
    }
    // An unknown index shows one box for the get, which returns 0, and one for the set, hence two
    // expected entries.
    for (std::int32_t i : unknown) {
      MarkResults(s);
      EXPECT_EQ(s.GetPropertyNumber(i), 0);
      s.SetPropertyNumber(i, 1);
      EXPECT_EQ(ResultCode(s), marked) << i;
      expected.push_back("Invalid numeric property index: " + std::to_string(i));
      expected.push_back("Invalid numeric property index: " + std::to_string(i));
    }
    for (std::int32_t i : {1000001, 1000002, 1000003, 1000004}) {
      MarkResults(s);
      s.SetPropertyString(i, "x");
      EXPECT_EQ(ResultCode(s), marked);
      expected.push_back("This is a read-only string property: " + std::to_string(i));
    }
    // 9001 is a numeric index, so it counts as unknown on the string path; the get returns an
    // empty string and shows a box.
    for (std::int32_t i : {1000000, 1000005, 9001}) {
      MarkResults(s);
      EXPECT_EQ(s.GetPropertyString(i), "");
      s.SetPropertyString(i, "x");
      EXPECT_EQ(ResultCode(s), marked);
      expected.push_back("Invalid string property index: " + std::to_string(i));
      expected.push_back("Invalid string property index: " + std::to_string(i));
    }
    // Both the order and the exact text of every box are compared.
    EXPECT_EQ(BoxTexts(), expected);
    for (const auto& box : dialogs.Shown()) {
      EXPECT_EQ(box.title, "Quarlon Scale Service Object Error");
      EXPECT_EQ(box.icon, MsgIcon::Exclamation);
      EXPECT_EQ(box.buttons, MsgButtons::Ok);
    }
    EXPECT_EQ(State(s), state);
    if (d != Dev::Closed) s.CloseService();
  }
}

// The tests reach properties by these names: the numbers are the OPOS
// indexes that control objects pass, so they are pinned here once.
TEST(PropertyIndexes, AreTheOposNumbers) {
  // Pins each name to its number, so a renumbered pidx constant fails here rather than in a table
  // above.
  const std::pair<std::int32_t, std::int32_t> indexes[] = {
      {pidx::Claimed, 1},
      {pidx::DataEventEnabled, 2},
      {pidx::DeviceEnabled, 3},
      {pidx::FreezeEvents, 4},
      {pidx::OutputID, 5},
      {pidx::ResultCode, 6},
      {pidx::ResultCodeExtended, 7},
      {pidx::ServiceObjectVersion, 8},
      {pidx::State, 9},
      {pidx::AutoDisable, 10},
      {pidx::BinaryConversion, 11},
      {pidx::DataCount, 12},
      {pidx::PowerNotify, 13},
      {pidx::PowerState, 14},
      {pidx::CapPowerReporting, 501},
      {pidx::CheckHealthText, 1000001},
      {pidx::DeviceDescription, 1000002},
      {pidx::DeviceName, 1000003},
      {pidx::ServiceObjectDescription, 1000004},
      {pidx::MaximumWeight, 9001},
      {pidx::WeightUnit, 9002},
      {pidx::AsyncMode, 9003},
      {pidx::MaxDisplayTextChars, 9004},
      {pidx::TareWeight, 9005},
      {pidx::CapDisplay, 9501},
      {pidx::CapDisplayText, 9502},
      {pidx::CapPriceCalculating, 9503},
      {pidx::CapTareWeight, 9504},
      {pidx::CapZeroScale, 9505},
  };
  for (auto [name, number] : indexes) EXPECT_EQ(name, number);
}

}  // namespace
}  // namespace ql::testing
