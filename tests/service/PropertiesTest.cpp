// Every property index in the closed, opened, claimed and enabled states.
#include <gtest/gtest.h>

#include <functional>

#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "tests/service/ServiceFixture.h"

namespace ql::testing {
namespace {

enum class Dev { Closed, Opened, Claimed, Enabled };
const Dev kStates[] = {Dev::Closed, Dev::Opened, Dev::Claimed, Dev::Enabled};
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

class Properties : public ServiceFixture {
 protected:
  Properties() { scale.Control("tare 0.25"); }
  clsQLSCL& In(Dev d) {
    if (d == Dev::Closed) return Make();
    return Ready(d != Dev::Opened, d == Dev::Enabled);
  }
};

// How a read is guarded.
enum class Guard { Open, None, ResultCode, Extended, DeviceEnabled, Tare };

struct ReadCase {
  std::int32_t index;
  Guard guard;
  std::function<std::int32_t(const clsQLSCL&)> value;  // once the guard passes
};

std::int32_t B(bool b) { return b ? -1 : 0; }

TEST_F(Properties, NumericReadsInEveryState) {
  const ReadCase cases[] = {
      {1, Guard::Open, [](const clsQLSCL& s) { return B(s.mbln_Claimed); }},
      {2, Guard::Open, [](const clsQLSCL&) { return -1; }},
      {3, Guard::DeviceEnabled, [](const clsQLSCL& s) { return B(s.mbln_DeviceEnabled); }},
      {4, Guard::Open, [](const clsQLSCL&) { return -1; }},
      {5, Guard::None, [](const clsQLSCL&) { return 0; }},
      {6, Guard::ResultCode, [](const clsQLSCL&) { return 55; }},
      {7, Guard::Extended, [](const clsQLSCL&) { return 66; }},
      {8, Guard::Open, [](const clsQLSCL&) { return 1006000; }},
      {9, Guard::None, [](const clsQLSCL& s) { return s.mlng_State; }},
      {10, Guard::Open, [](const clsQLSCL&) { return -1; }},
      {11, Guard::Open, [](const clsQLSCL&) { return 0; }},
      {12, Guard::Open, [](const clsQLSCL&) { return 1; }},
      {13, Guard::Open, [](const clsQLSCL&) { return 0; }},
      {14, Guard::Open, [](const clsQLSCL&) { return OPOS_PS_UNKNOWN; }},
      {501, Guard::Open, [](const clsQLSCL&) { return OPOS_PR_NONE; }},
      {9001, Guard::Open, [](const clsQLSCL& s) { return s.mlng_MaximumWeight; }},
      {9002, Guard::Open, [](const clsQLSCL& s) { return s.mlng_WeightUnit; }},
      {9003, Guard::Open, [](const clsQLSCL&) { return -1; }},
      {9004, Guard::Open, [](const clsQLSCL&) { return 0; }},
      {9005, Guard::Tare, [](const clsQLSCL&) { return 250; }},
      {9501, Guard::Open, [](const clsQLSCL&) { return -1; }},
      {9502, Guard::Open, [](const clsQLSCL& s) { return B(s.mbln_CapDisplayText); }},
      {9503, Guard::Open, [](const clsQLSCL& s) { return B(s.mbln_CapPriceCalculating); }},
      {9504, Guard::Open, [](const clsQLSCL& s) { return B(s.mbln_CapTareWeight); }},
      {9505, Guard::Open, [](const clsQLSCL&) { return -1; }},
  };
  for (Dev d : kStates) {
    SCOPED_TRACE(Name(d));
    clsQLSCL& s = In(d);
    // Distinct values, so that a property reading the wrong member shows.
    std::int32_t none = 0;
    s.QueueEvent(1, 1, 0, 0, none);
    s.mbln_DataEventEnabled = s.mbln_FreezeEvents = s.mbln_AutoDisable = s.mbln_AsyncMode = true;
    const bool opened = d != Dev::Closed;
    for (const ReadCase& c : cases) {
      SCOPED_TRACE(c.index);
      s.mlng_ResultCode = 55;
      s.mlng_ResultCodeExtended = 66;
      const std::int32_t got = s.GetPropertyNumber(c.index);
      std::int32_t value = 0, rc = OPOS_SUCCESS;
      switch (c.guard) {
        case Guard::Open:
          value = opened ? c.value(s) : 0;
          rc = opened ? OPOS_SUCCESS : OPOS_E_CLOSED;
          break;
        case Guard::None:
          value = c.value(s);
          rc = 55;
          break;
        case Guard::ResultCode:
          value = rc = opened ? 55 : OPOS_E_CLOSED;
          break;
        case Guard::Extended:
          value = opened ? 66 : 0;
          rc = 55;
          break;
        case Guard::DeviceEnabled:
          rc = !opened ? OPOS_E_CLOSED : d == Dev::Opened ? OPOS_E_NOTCLAIMED : OPOS_SUCCESS;
          value = rc == OPOS_SUCCESS ? c.value(s) : 0;
          break;
        case Guard::Tare:
          rc = !opened             ? OPOS_E_CLOSED
               : d == Dev::Opened  ? OPOS_E_NOTCLAIMED
               : d == Dev::Claimed ? OPOS_E_DISABLED
                                   : OPOS_SUCCESS;
          value = rc == OPOS_SUCCESS ? c.value(s) : 0;
          break;
      }
      EXPECT_EQ(got, value);
      EXPECT_EQ(s.mlng_ResultCode, rc);
    }
    for (std::int32_t index : {1000001, 1000002, 1000003, 1000004}) {
      s.mlng_ResultCode = 55;
      const std::string text = s.GetPropertyString(index);
      EXPECT_EQ(s.mlng_ResultCode, opened ? OPOS_SUCCESS : OPOS_E_CLOSED);
      if (!opened) {
        EXPECT_EQ(text, "[Error]");
      }
    }
    if (opened) {
      EXPECT_EQ(s.GetPropertyString(1000003), "Quarlon scale");
      EXPECT_EQ(s.GetPropertyString(1000004).rfind("QLBalanceSvc - OPOS Scale Service Object", 0),
                0u);
      s.CloseService();
    }
  }
  EXPECT_TRUE(dialogs.Shown().empty());
}

struct WriteCase {
  const char* name;
  std::int32_t index, value;
  // The result per state: closed, opened, claimed, enabled.
  std::int32_t rc[4];
  std::function<bool(const clsQLSCL&)> check;  // after a successful write
};

TEST_F(Properties, NumericWritesInEveryState) {
  const WriteCase cases[] = {
      {"DataEventEnabled",
       2,
       5,
       {101, 0, 0, 0},
       [](const clsQLSCL& s) { return s.mbln_DataEventEnabled; }},
      {"FreezeEvents",
       4,
       -1,
       {101, 0, 0, 0},
       [](const clsQLSCL& s) { return s.mbln_FreezeEvents; }},
      {"AutoDisable", 10, 2, {101, 0, 0, 0}, [](const clsQLSCL& s) { return s.mbln_AutoDisable; }},
      {"AsyncMode", 9003, 1, {101, 0, 0, 0}, [](const clsQLSCL& s) { return s.mbln_AsyncMode; }},
      {"BinaryConversion 0",
       11,
       0,
       {101, 0, 0, 0},
       [](const clsQLSCL& s) { return s.mlng_BinaryConversion == 0; }},
      {"BinaryConversion 1", 11, 1, {101, 106, 106, 106}, [](const clsQLSCL&) { return true; }},
      {"PowerNotify 1", 13, 1, {106, 106, 106, 106}, [](const clsQLSCL&) { return true; }},
      {"PowerNotify 0", 13, 0, {106, 106, 106, 106}, [](const clsQLSCL&) { return true; }},
      {"DeviceEnabled",
       3,
       1,
       {101, 103, 0, 0},
       [](const clsQLSCL& s) { return s.mbln_DeviceEnabled; }},
      {"TareWeight 250", 9005, 250, {101, 103, 105, 0}, [](const clsQLSCL&) { return true; }},
      {"TareWeight -1", 9005, -1, {101, 103, 105, 106}, [](const clsQLSCL&) { return true; }},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (Dev d : kStates) {
      SCOPED_TRACE(Name(d));
      clsQLSCL& s = In(d);
      s.mlng_ResultCode = 55;
      s.SetPropertyNumber(c.index, c.value);
      const std::int32_t rc = c.rc[static_cast<int>(d)];
      EXPECT_EQ(s.mlng_ResultCode, rc);
      if (rc == OPOS_SUCCESS) {
        EXPECT_TRUE(c.check(s));
      }
      EXPECT_EQ(s.mlng_PowerNotify, 0);
      EXPECT_EQ(s.mlng_BinaryConversion, 0);
      if (d == Dev::Closed) {
        EXPECT_EQ(s.mlng_ResultCodeExtended, c.index == 3 ? QL_ESCAL_NOTREADY : 0);
      }
      if (d != Dev::Closed) s.CloseService();
    }
  }
  EXPECT_EQ(scale.State().tare, 250) << "only the enabled write reached the scale";
  EXPECT_TRUE(dialogs.Shown().empty());
}

TEST_F(Properties, ReadOnlyAndUnknownIndexesShowABoxAndLeaveResultCode) {
  const std::int32_t readOnly[] = {1,    5,    6,    7,    8,    9,    12,   14,  501,
                                   9001, 9002, 9004, 9501, 9502, 9503, 9504, 9505};
  const std::int32_t unknown[] = {0, 15, 500, 502, 9000, 9006, 9506, -1, 1000001};
  for (Dev d : kStates) {
    SCOPED_TRACE(Name(d));
    clsQLSCL& s = In(d);
    dialogs.Clear();
    std::vector<std::string> expected;
    const std::int32_t state = s.mlng_State;
    for (std::int32_t i : readOnly) {
      s.mlng_ResultCode = 55;
      s.SetPropertyNumber(i, 0);
      EXPECT_EQ(s.mlng_ResultCode, 55) << i;
      expected.push_back("This is a read-only numeric property: " + std::to_string(i));
    }
    for (std::int32_t i : unknown) {
      s.mlng_ResultCode = 55;
      EXPECT_EQ(s.GetPropertyNumber(i), 0);
      s.SetPropertyNumber(i, 1);
      EXPECT_EQ(s.mlng_ResultCode, 55) << i;
      expected.push_back("Invalid numeric property index: " + std::to_string(i));
      expected.push_back("Invalid numeric property index: " + std::to_string(i));
    }
    for (std::int32_t i : {1000001, 1000002, 1000003, 1000004}) {
      s.mlng_ResultCode = 55;
      s.SetPropertyString(i, "x");
      EXPECT_EQ(s.mlng_ResultCode, 55);
      expected.push_back("This is a read-only string property: " + std::to_string(i));
    }
    for (std::int32_t i : {1000000, 1000005, 9001}) {
      s.mlng_ResultCode = 55;
      EXPECT_EQ(s.GetPropertyString(i), "");
      s.SetPropertyString(i, "x");
      EXPECT_EQ(s.mlng_ResultCode, 55);
      expected.push_back("Invalid string property index: " + std::to_string(i));
      expected.push_back("Invalid string property index: " + std::to_string(i));
    }
    EXPECT_EQ(BoxTexts(), expected);
    for (const auto& box : dialogs.Shown()) {
      EXPECT_EQ(box.title, "Quarlon Scale Service Object Error");
      EXPECT_EQ(box.icon, MsgIcon::Exclamation);
      EXPECT_EQ(box.buttons, MsgButtons::Ok);
    }
    EXPECT_EQ(s.mlng_State, state);
    EXPECT_EQ(s.GetPropertyNumber(9), state);
    if (d != Dev::Closed) s.CloseService();
  }
}

}  // namespace
}  // namespace ql::testing
