/*
 * Checks each code-to-name lookup against codes in its table and codes outside it, which come back
 * as decimal text; a few codes are expected to give empty text. Each case names its lookup, so a
 * failure message and the generated test name both show which function and code were checked.
 */
#include <gtest/gtest.h>

#include "common/CodeNames.h"

namespace {

// lookup is only for messages and test names; fn is the function actually called.
struct NameCase {
  const char* lookup;
  std::string (*fn)(std::int32_t);
  std::int32_t code;
  const char* expected;
};

class CodeNamesTest : public testing::TestWithParam<NameCase> {};

TEST_P(CodeNamesTest, GivesTableNameOrDecimalText) {
  const NameCase& c = GetParam();
  EXPECT_EQ(c.fn(c.code), c.expected) << c.lookup << "(" << c.code << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Tables, CodeNamesTest,
    testing::Values(
        NameCase{"GetResultCodeName", GetResultCodeName, 0, "OPOS_SUCCESS"},
        NameCase{"GetResultCodeName", GetResultCodeName, 114, "OPOS_E_EXTENDED"},
        NameCase{"GetResultCodeName", GetResultCodeName, 100, "100"},
        NameCase{"GetResultCodeName", GetResultCodeName, -1, "-1"},
        NameCase{"GetOpenResultName", GetOpenResultName, 0, "OPOS_SUCCESS"},
        NameCase{"GetOpenResultName", GetOpenResultName, 307, "OPOS_OR_BADVERSION"},
        NameCase{"GetOpenResultName", GetOpenResultName, 308, "308"},
        NameCase{"GetOpenResultName", GetOpenResultName, 450, "OPOS_ORS_SPECIFIC"},
        NameCase{"GetPowerStateName", GetPowerStateName, 2004, "OPOS_PS_OFF_OFFLINE"},
        NameCase{"GetPowerStateName", GetPowerStateName, 0, "0"},
        NameCase{"GetPowerReportingName", GetPowerReportingName, 2, "OPOS_PR_ADVANCED"},
        NameCase{"GetScaleExtendedName", GetScaleExtendedName, 201, "OPOS_ESCAL_OVERWEIGHT"},
        NameCase{"GetScaleExtendedName", GetScaleExtendedName, 0, "0"},
        NameCase{"GetVendorExtendedName", GetVendorExtendedName, 0, "QL_NOERROR"},
        NameCase{"GetVendorExtendedName", GetVendorExtendedName, 10, "QL_ESCAL_READTIMEOUT"},
        NameCase{"GetVendorExtendedName", GetVendorExtendedName, 11, ""},
        NameCase{"GetVendorExtendedName", GetVendorExtendedName, 99, "QL_ESCAL_OTHERERROR"},
        NameCase{"GetVendorExtendedName", GetVendorExtendedName, 12, "12"},
        NameCase{"GetDirectIOResultName", GetDirectIOResultName, 0, ""},
        NameCase{"GetDirectIOResultName", GetDirectIOResultName, 2, "QL_MFG_OPOSPROTO"},
        NameCase{"GetDirectIOResultName", GetDirectIOResultName, 83,
                 "QL_MFG_TRANSACTIONLATCHENABLED"},
        NameCase{"GetDirectIOResultName", GetDirectIOResultName, 99, "QL_MFG_OTHERERROR"},
        NameCase{"GetDirectIOResultName", GetDirectIOResultName, 3, "3"},
        NameCase{"GetStateName", GetStateName, 4, "OPOS_S_ERROR"},
        NameCase{"GetStateName", GetStateName, 5, "5"},
        NameCase{"GetWeightUnitName", GetWeightUnitName, 1, "SCAL_WU_GRAM"},
        NameCase{"GetWeightUnitName", GetWeightUnitName, 0, "0"}),
    // "GetResultCodeName_114", "GetResultCodeName_minus1": stable and readable.
    [](const testing::TestParamInfo<NameCase>& p) {
      // Test names may only hold letters, digits and underscores, so a negative code is written
      // with "minus"; the code is widened to 64 bits before it is negated, so even the lowest
      // 32-bit value stays in range.
      const std::int32_t code = p.param.code;
      return std::string(p.param.lookup) + "_" + (code < 0 ? "minus" : "") +
             std::to_string(code < 0 ? -static_cast<std::int64_t>(code) : code);
    });

}  // namespace
